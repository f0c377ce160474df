/*
 * Decodes MP3 bytes into 16-bit samples and streams them to ALSA, one thread per running playback.
 * Opening a sound decodes it and stores the clip under its alias; playing opens an output stream
 * and hands it, with a share of the clip, to a new thread that closes the stream when it ends. The
 * map of voices is touched only under the mutex, while a playback thread sees just its stream, its
 * clip and its stop flag. A voice must be halted, which joins its thread, before its clip is
 * replaced or its entry goes.
 */
#include "platform/desktop/mp3_player.hpp"

#include <alsa/asoundlib.h>
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/files.hpp"

namespace dax::platform {
namespace {

// The sounds are a few seconds long; anything far larger is not one of them.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{8} << 20;
// 33,554,432 samples take 64 MiB, or about 380 seconds of stereo at 44,100 Hz.
constexpr std::size_t kMaxSamples = std::size_t{32} << 20;

constexpr unsigned kOutputLatencyUs = 100'000;
constexpr snd_pcm_uframes_t kChunkFrames = 1024;
constexpr int kWaitMs = 50;
// About two seconds without progress: the output is stuck, give the sound up.
constexpr int kMaxStalls = 40;

struct Mpg123Delete {
  void operator()(mpg123_handle* handle) const { mpg123_delete(handle); }
};

// Clears the decoder's default output formats, then allows signed 16-bit mono and stereo at every
// rate it supports, so that the samples match both PcmClip and the ALSA format set in play.
bool accept_only_s16(mpg123_handle* handle) {
  if (mpg123_format_none(handle) != MPG123_OK) return false;
  const long* rates = nullptr;
  std::size_t count = 0;
  mpg123_rates(&rates, &count);
  for (std::size_t i = 0; i < count; ++i) {
    if (mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK) return false;
  }
  return true;
}

// ALSA reports its failures on standard error by default; a missing sound
// card must stay silent.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// The handler is global to the process, so it is installed once however many players are made.
void install_quiet_alsa_errors() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(quiet_alsa_errors); });
}

// Writes the frames without blocking for good: false when stopped, or when the
// output fails or makes no progress for a while.
bool write_frames(snd_pcm_t* pcm, const std::int16_t* data, snd_pcm_uframes_t frames, int channels,
                  const std::atomic<bool>& stop) {
  snd_pcm_uframes_t done = 0;
  int stalls = 0;
  while (done < frames) {
    if (stop.load()) return false;
    // Small chunks let the stop flag be read often: 1024 frames last about 23 ms at 44,100 Hz.
    const snd_pcm_uframes_t chunk = std::min(frames - done, kChunkFrames);
    const snd_pcm_sframes_t written =
        snd_pcm_writei(pcm, data + done * static_cast<snd_pcm_uframes_t>(channels), chunk);
    if (written > 0) {
      done += static_cast<snd_pcm_uframes_t>(written);
      stalls = 0;
      continue;
    }
    // Every attempt that writes nothing counts, recovered errors included, and any progress starts
    // the count again; the 41st in a row gives up.
    if (++stalls > kMaxStalls) return false;
    if (written == 0 || written == -EAGAIN) {
      // The stream is non-blocking, so a full buffer is waited for here, at most 50 ms before the
      // stop flag is read again. A timeout returns 0 and simply leads to another try.
      const int ready = snd_pcm_wait(pcm, kWaitMs);
      if (ready < 0 && snd_pcm_recover(pcm, ready, 1) < 0) return false;
    } else if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
      // Recovery has handled what it can, such as an underrun or a suspend; any other error ends
      // the playback.
      return false;
    }
  }
  return true;
}

// The playback thread's body: the clip, then a buffer of silence so that its
// tail leaves the buffer before the stream is dropped.
void stream_clip(snd_pcm_t* pcm, std::shared_ptr<const PcmClip> clip, snd_pcm_uframes_t buffer_frames,
                 const std::atomic<bool>& stop) {
  const auto channels = static_cast<snd_pcm_uframes_t>(clip->channels);
  // ALSA counts frames, one sample for each channel: 6 stereo samples are 3 frames. The decoder
  // refuses a clip without channels, so this never divides by zero.
  const snd_pcm_uframes_t frames = clip->samples.size() / channels;
  if (write_frames(pcm, clip->samples.data(), frames, clip->channels, stop)) {
    // Once a whole buffer of silence has been accepted, the buffer has no room left for frames of
    // the clip, so they have all been played.
    const std::vector<std::int16_t> silence(buffer_frames * channels, 0);
    write_frames(pcm, silence.data(), buffer_frames, clip->channels, stop);
  }
  // Dropping discards what is still queued, so a stopped sound ends at once instead of playing out
  // its buffer.
  snd_pcm_drop(pcm);
  snd_pcm_close(pcm);
}

}  // namespace

std::optional<PcmClip> decode_mp3(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  int status = MPG123_OK;
  std::unique_ptr<mpg123_handle, Mpg123Delete> handle(mpg123_new(nullptr, &status));
  if (!handle) return std::nullopt;
  mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  if (!accept_only_s16(handle.get())) return std::nullopt;
  // In feed mode the decoder reads from memory. All the input is given at once, so a later request
  // for more means that the end was reached.
  if (mpg123_open_feed(handle.get()) != MPG123_OK) return std::nullopt;
  if (mpg123_feed(handle.get(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != MPG123_OK) {
    return std::nullopt;
  }

  PcmClip clip;
  std::vector<unsigned char> block(16384);
  int empty_reads = 0;  // a decoder that answers OK with nothing must not loop for ever
  for (;;) {
    std::size_t got = 0;
    const int result = mpg123_read(handle.get(), block.data(), block.size(), &got);
    // A format notice may come without samples, so a few empty reads are normal; the 65th in a row
    // fails the decoding.
    empty_reads = got > 0 ? 0 : empty_reads + 1;
    if (empty_reads > 64) return std::nullopt;
    if (result == MPG123_NEW_FORMAT) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK) return std::nullopt;
      // One format per sound: a stream that changes it midway is not one.
      if (clip.channels != 0 && (rate != clip.rate || channels != clip.channels)) return std::nullopt;
      if (encoding != MPG123_ENC_SIGNED_16 || channels < 1 || channels > 2) return std::nullopt;
      clip.rate = rate;
      clip.channels = channels;
    } else if (result != MPG123_OK && result != MPG123_NEED_MORE && result != MPG123_DONE) {
      return std::nullopt;
    }
    if (got > 0) {
      // Samples that come before any format notice cannot be interpreted.
      if (clip.channels == 0) return std::nullopt;
      const std::size_t samples = got / sizeof(std::int16_t);
      // Checked before the vector grows, so a small file that expands enormously cannot take more
      // memory than the limit.
      if (clip.samples.size() + samples > kMaxSamples) return std::nullopt;
      const std::size_t at = clip.samples.size();
      clip.samples.resize(at + samples);
      std::memcpy(clip.samples.data() + at, block.data(), samples * sizeof(std::int16_t));
    }
    if (result == MPG123_NEED_MORE || result == MPG123_DONE) break;
  }
  const auto channels = static_cast<std::size_t>(clip.channels);
  if (clip.channels == 0 || clip.samples.empty()) return std::nullopt;
  // 7 stereo samples become 6; a mono clip keeps them all.
  clip.samples.resize(clip.samples.size() / channels * channels);  // whole frames only
  return clip;
}

Mp3Player::Mp3Player(std::string device) : device_(std::move(device)) { install_quiet_alsa_errors(); }

// Joining under the lock cannot deadlock, since playback threads never take it. Without the join,
// destroying a running thread object would terminate the process.
Mp3Player::~Mp3Player() {
  std::lock_guard lock(mutex_);
  for (auto& [alias, voice] : voices_) halt(voice);
}

// The caller holds the mutex. The thread reads the stop flag by reference, so the playback is
// freed only after the join. A playback that ended by itself is still joinable and passes through
// here too.
void Mp3Player::halt(Voice& voice) {
  if (!voice.playback) return;
  voice.playback->stop.store(true);
  if (voice.playback->thread.joinable()) voice.playback->thread.join();
  voice.playback.reset();
}

// Reading and decoding happen before the lock is taken, so a slow file does not hold up other
// sounds, and a failure leaves what the alias already held untouched.
unsigned Mp3Player::open(const std::string& alias, const std::string& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxFileBytes) return kSoundUnreadable;
  auto bytes = read_file(path);
  if (!bytes.ok()) return kSoundUnreadable;
  auto clip = decode_mp3(bytes.value());
  if (!clip) return kSoundUndecodable;

  std::lock_guard lock(mutex_);
  // Creates the entry when the alias is new; halt then finds no playback and does nothing.
  Voice& voice = voices_[alias];
  halt(voice);
  voice.clip = std::make_shared<const PcmClip>(std::move(*clip));
  return 0;
}

unsigned Mp3Player::close(const std::string& alias) {
  std::lock_guard lock(mutex_);
  auto it = voices_.find(alias);
  if (it == voices_.end()) return kSoundNotOpen;
  // Must come before the erase, which destroys the thread object.
  halt(it->second);
  voices_.erase(it);
  return 0;
}

unsigned Mp3Player::stop(const std::string& alias) {
  std::lock_guard lock(mutex_);
  auto it = voices_.find(alias);
  if (it == voices_.end()) return kSoundNotOpen;
  halt(it->second);
  return 0;
}

unsigned Mp3Player::rewind(const std::string& alias) {
  // Every play starts from the beginning, so rewinding is stopping.
  return stop(alias);
}

unsigned Mp3Player::play(const std::string& alias) {
  std::lock_guard lock(mutex_);
  auto it = voices_.find(alias);
  if (it == voices_.end()) return kSoundNotOpen;
  Voice& voice = it->second;
  // The old thread closes its stream before a new one is opened, as some outputs accept only one
  // at a time.
  halt(voice);

  // Opened without blocking so that a missing or busy device fails at once.
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return kSoundNoOutput;
  const PcmClip& clip = *voice.clip;
  // The 1 lets ALSA resample when the device does not support the clip's rate.
  if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, static_cast<unsigned>(clip.channels),
                         static_cast<unsigned>(clip.rate), 1, kOutputLatencyUs) < 0) {
    snd_pcm_close(pcm);
    return kSoundOutputSetup;
  }
  snd_pcm_uframes_t buffer_frames = 0;
  snd_pcm_uframes_t period_frames = 0;
  // The device may settle on a buffer other than the one asked for; the closing silence needs the
  // real size.
  if (snd_pcm_get_params(pcm, &buffer_frames, &period_frames) < 0) {
    snd_pcm_close(pcm);
    return kSoundOutputSetup;
  }

  // Kept on the heap so that the stop flag stays at one address when ownership moves into the
  // voice.
  auto playback = std::make_unique<Playback>();
  try {
    // From here the thread owns the stream. It also gets its own share of the clip, and a failure
    // during playback is not reported to the caller.
    playback->thread = std::thread(stream_clip, pcm, voice.clip, buffer_frames, std::cref(playback->stop));
  } catch (const std::system_error&) {
    // No thread started, so the stream still has to be closed here.
    snd_pcm_close(pcm);
    return kSoundNoThread;
  }
  voice.playback = std::move(playback);
  return 0;
}

}  // namespace dax::platform
