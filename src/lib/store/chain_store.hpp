// The chain's storage engine: "chain.json", the files derived from it and the
// process's loaded chain. Every caller goes through this header; the parts
// behind it are in src/lib/store (chain_store_internal.hpp names them, and
// chain_document_internal.hpp those the document's files share).
//
// Its layers. Each is keyed by what it was made from, so one that is stale
// names nothing and costs only the work it spares; each is held by tests to
// what a fresh computation gives, for a load `test::fresh_load`
// (tests/support/fresh_load.hpp: the file alone in a directory of its own,
// loaded past this process's cache by a read of its text and a whole replay).
//
//  the validated state (ValidatedChainCache in chain_store_internal.hpp and
//  chain_store_cache.cpp, reached through chain_store_engine(); none, held or
//  lent, each a type)
//    key          the configuration, the XXH3-128 digest of the file's bytes,
//                 and the file's status when it vouches (FileStamp, the
//                 written file's, or one a record named)
//    writer       a load that read the file (load_locked, chain_store_load.cpp),
//                 a save of a state known valid (save_locked, chain_store.cpp:
//                 grown in place or replaced)
//    invalidator  a save (the file's status then vouches for nothing), a load
//                 of other bytes (replaced), a hand-over for a change (lent
//                 until given back, saved or unchanged)
//    tests        ChainStoreTest.UnchangedReloadGivesWhatAFreshReplayGives,
//                 .TheStateKeptAfterASaveIsWhatAFreshLoadGives,
//                 .AChangeTakesTheLoadedStateOverUnlessAnotherHolderReadsIt,
//                 .AReloadAfterAnotherWriterGivesWhatAWholeLoadGives,
//                 ChainReloadTest.AChangeBehindTheValidatedStateIsSeenByTheNextLoad
//  "chain.checked", the replay record (chain_checked_record.cpp)
//    key          the file's digest and the SHA-256 of the consensus
//                 settings, and maybe a last line with the file's status
//    writer       a validated save, before the rename, and after it with the
//                 status it stamped; a load that replayed, or found a
//                 settled file, under the caller's hold or the lock taken
//                 without waiting, while the file has the status it was read
//                 with
//    invalidator  none needed: other bytes or settings are named by no record
//    tests        ChainStoreTest.AStaleOrDamagedCheckRecordNeverChangesALoad,
//                 .ARecordOfTheFormerDigestSparesNoReplay,
//                 ReaderBesideSaverTest.AReaderLeavesNoDerivedFileOlderThanTheFile
//  "chain.image", the binary image (chain_image.hpp)
//    key          the record's text without the status line, and a checksum
//    writer       a validated save, before the record; a load that parsed,
//                 as the record's readers write it
//    invalidator  none needed: a record of other bytes is another key
//    tests        ChainStoreTest.AStaleOrDamagedImageNeverChangesALoad,
//                 ChainImageTest.AnImageReadAfterAHeldStateIsTheWholeReadOrNothing,
//                 ReaderBesideSaverTest.AfterASaveAReaderTakesTheImageWithoutReadingTheFile
//  the file's DocumentLayout (chain_document_layout.hpp), for the splicing save
//    key          the validated state's file digest, checked against the old
//                 file's bytes while the new file is hashed
//    writer       every save (each write records it) and an image read
//    invalidator  a save of a state not known valid, a load that parsed (a
//                 parse finds no layout)
//    tests        ChainDocumentLayoutTest.SavesInARowWriteWhatAWholeWriteWrites,
//                 .OldTextThatDoesNotMatchItsLayoutIsNotUsed,
//                 .TheImageKeepsTheLayout (each held to a whole write)
//  the written-file mark (written_chain_file_mark)
//    key          the status of the file this process wrote last, kept open
//    writer       a validated save whose stamp the file still had when placed
//    invalidator  every save and every load that replaces the validated
//                 state; any change of the file, which changes its status
//    tests        ChainAccessTest.ASaveOfPagesKeptBackTakesInWhatAnotherProcessWroteMeanwhile
//                 (held to what the other process wrote),
//                 ChainStoreTest.AChangeRightAfterASaveIsSeenByTheNextLoad
//  the status vouch (the validated state's file status)
//    key          a settled FileStamp, the written file's status, or the
//                 status a record named (ValidatedChainCache::named_by)
//    writer       a load (the stamp it read under, the status a record
//                 named) and a save (the written file)
//    invalidator  every save, and any change of the file, which changes its
//                 status
//    tests        ChainStoreTest.AChangeRightAfterASaveIsSeenByTheNextLoad,
//                 ReaderBesideSaverTest.AFileChangedAfterTheSaveIsNotTheOneItsStatusNamed,
//                 ChainReloadTest.ASettledFileIsStillCheckedAgainstTheConfigurationAndTheClock
//
// Every way the chain is read (the roads of load_locked in
// chain_store_load.cpp; ChainLoadRoad in chain_store_probe.hpp tells a test
// which a load took; ChainStoreTest.EachLoadTakesTheFastestRoadItsFilesOffer
// fails when one is silently not taken):
//  - how the bytes are known: the status vouches (nothing read); the
//    record's status line names their digest (not hashed); hashed;
//  - where the state comes from: the validated state; "chain.image", whole or
//    only the blocks after the held ones decoded; the fast reader
//    (chain/chain_document_fast.hpp), whole or in 4 MiB stretches of a file
//    over 16 MiB; the exact reader (lib/json), which alone words the errors;
//  - no file: a genesis-only one is written.
// Checked: the clock rule only (the validated state's bytes, or bytes the
// record names); an extension check of the blocks added to the validated
// state (verify_chain_extension, consensus/chain_adoption.hpp); a whole
// replay (verify_chain_replay).
// Cached: the validated state, handed out shared, or handed over for a change
// and back (take_chain_state, return_unchanged_chain_state, the save of a
// moved state); the record and the image on disk.
// Written: whole, or spliced from the old file's text where the state kept
// its blocks and unspent outputs (document_reusing, write_document_kept),
// both streamed a piece at a time, with the same bytes either way.
//
// "chain.json": the whole chain state as one indented JSON document in the
// data directory, loaded (and fully revalidated) by every command that needs
// the chain and replaced whole by whoever changes it.
//
// The file is the process's own: every failure of its loads and saves, a rule
// its blocks break included, is an own fault (Fault::Own).
//
// Beside it lie two files derived from it that only spare time: the replay
// record "chain.checked" (the digest of bytes whose whole replay passed, the
// consensus settings, and maybe the file's status) and the image
// "chain.image" (the state of those bytes, keyed by the record's text).
//
// Who writes them. A save of a state known valid writes the image, then the
// record, for the bytes it has just written, while they are still the
// temporary file and under its hold; only then does the file take its name.
// A reader that finds the new file therefore finds both beside it, unless a
// later save has replaced them already (that reader's file is then gone from
// the name, and the record names nothing it holds). After the rename the
// saver adds the file's status to the record. A load that parsed, or replayed,
// writes what is missing only under the other processes' lock taken without
// waiting, and only when the file still has the status it was read with: a
// saver at work, or one that replaced the file since, has written or will
// write its own, so no reader leaves files naming bytes older than the file's,
// and none waits for a saver.
//
// Why a reader gets what a fresh load gives. Every use of a derived file is
// keyed by the bytes of "chain.json" it was made for: the record by their
// digest (and the settings), the image by the record's text and checksummed.
// A record names bytes by their digest only when the loader computed that
// digest from the bytes it read, or when the record's status line names the
// file's exact status (device, inode, size, modification and change times).
// A status names the bytes in two cases, and every change of the file after
// them gives it another status: a write in place stamps the modification time
// from the clock, and any change sets the change time to now, and a
// replacement is another file:
//  - the file's times were older than the clock by the settle margin before
//    the bytes were read (see FileStamp), so no write since left those times;
//  - the saver stamped the temporary file's modification time with a time no
//    write leaves (finer than the clock tick writes are stamped with, past the
//    current one) after its last byte, and found it again on the file under
//    its name, so nothing wrote to it in between.
// A missing, stale or damaged derived file names nothing the loader holds and
// costs the parse or the replay it would have spared; the loaded state and
// every error are those of a load without it.
#pragma once

#include <cstdint>

#include <memory>
#include <string>
#include <string_view>

#include "chain/chain_state.hpp"
#include "chain/storage.hpp"
#include "config/node_config.hpp"
#include "util/clock.hpp"
#include "util/error.hpp"

namespace dax {

// The path of the data directory's "chain.json", for messages that name it.
std::string chain_file_path(const NodeConfig& config);

// Creates the data directory and a genesis-only "chain.json" when missing;
// otherwise reads the file and replays the whole chain before handing it out.
// A file this process already validated is not replayed again, and once its
// times have settled (see FileStamp) its unchanged status spares the read.
Result<ChainState> load_chain_state(const NodeConfig& config, const Clock& clock = system_clock());

// The same, shared and read-only: readers that change nothing (the explorer)
// skip the copy of an unchanged chain.
Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const NodeConfig& config,
                                                                  const Clock& clock = system_clock());

// Writes the whole state to "chain.json".
Status save_chain_state(const NodeConfig& config, const ChainState& state);

// The same three under a hold the caller has taken for config.node.data_dir
// (see StorageHold): a read-modify-write of "chain.json" loads and saves
// through one hold, so nothing another thread or process saves in between is
// written away.
//
//   const StorageHold hold = DAX_TRY(hold_chain_file(config));
//   ChainState state = DAX_TRY(load_chain_state(hold, config));
//   ... admit, connect ...
//   DAX_TRY_STATUS(save_chain_state(hold, config, state));
//   // the hold ends with its scope; relay after that
//
// The state loaded under a hold is the one to change: when nothing else
// holds the process's loaded chain, it is handed over itself, not copied, and
// the loaded chain is empty until the state comes back, saved (moved into
// save_chain_state) or unchanged (return_unchanged_chain_state). A state
// handed over that is dropped instead costs the next load a read of the file.
Result<ChainState> load_chain_state(const StorageHold& hold, const NodeConfig& config,
                                    const Clock& clock = system_clock());
Result<std::shared_ptr<const ChainState>> load_chain_state_shared(const StorageHold& hold, const NodeConfig& config,
                                                                  const Clock& clock = system_clock());
Status save_chain_state(const StorageHold& hold, const NodeConfig& config, const ChainState& state);

// The same save, keeping the state as the process's loaded chain without a
// copy when it holds as a replay would find it; the state is given back
// read-only either way. A state handed over for a change comes back changed
// only by the consensus operations, which keep it valid, so it is kept
// without a replay. When the write fails, `state` is left as it was.
Result<std::shared_ptr<const ChainState>> save_chain_state(const StorageHold& hold, const NodeConfig& config,
                                                           ChainState&& state);

// `held`, to be changed: the state itself when nothing else holds it, else a
// copy. When `held` is the process's loaded chain, it is handed over as by
// the load under `hold`. `held` must come from this module's loads and saves.
ChainState take_chain_state(const StorageHold& hold, std::shared_ptr<const ChainState> held);

// Gives back a state handed over for a change that was left as it was: it is
// the loaded chain again when nothing was loaded or saved since. Given back
// read-only either way.
std::shared_ptr<const ChainState> return_unchanged_chain_state(const StorageHold& hold, ChainState&& state);

// A mark of the "chain.json" this process saved last, while the file is
// still that one, known from its status alone (a replacement or change by
// any other writer shows in it); 0 when that is not known. The same nonzero
// mark under two holds: the file did not change between them.
std::uint64_t written_chain_file_mark(const StorageHold& hold, const NodeConfig& config);

// The hold for a read-modify-write of "chain.json". The file is loaded and
// replayed once before the lock is taken (a failure there is left to the load
// under the hold to report), so that the load under the hold finds it
// validated unless another writer changed it in between, and the hold stays
// short.
Result<StorageHold> hold_chain_file(const NodeConfig& config, const Clock& clock = system_clock());

// Writes the state to `path` as a chain document; the caller holds the
// storage lock.
Status write_chain_file(const std::string& path, const ChainState& state);

// The document text: network, blocks, unspent outputs sorted by outpoint text,
// mempool, in the indented layout.
std::string chain_document_text(const ChainState& state);

// Reads a chain document (network check and duplicate outputs included) into
// a state, without replaying it.
Result<ChainState> parse_chain_document(std::string_view text, const NodeConfig& config);

}  // namespace dax
