// ctest-labels: threads
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/hash.hpp"
#include "crypto/secp256k1.hpp"
#include "support/temp_dir.hpp"
#include "util/hex.hpp"
#include "util/text.hpp"
#include "wallet/address.hpp"
#include "wallet/wallet_file.hpp"

namespace dax {

// Failure output shows which key it is, never its secret.
void PrintTo(const WalletKey& key, std::ostream* os) { *os << "WalletKey{" << key.address << ", " << key.label << "}"; }

namespace {

namespace fs = std::filesystem;

// Tests that pass no network name get this one, so a wallet document has to name "testnet" to
// load.
constexpr const char* kNetwork = "testnet";
// config_for sets this prefix whatever the network name is, so two configs with different names
// differ in nothing but the name.
constexpr const char* kPrefix = "tdax";

// The group's generator in uncompressed form: the public key of secret 1.
constexpr const char* kGeneratorUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// Valid secrets run from 1 to one below this number. It ends in the digit 1, so swapping that
// digit for 0 gives the largest valid secret without a carry.
constexpr const char* kGroupOrder = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// Sets only the fields named here and leaves the rest of NodeConfig at its defaults. Passing
// another network name with the same directory is how a mismatch is set up.
NodeConfig config_for(const fs::path& data_dir, std::string network = kNetwork) {
  NodeConfig config;
  config.network.name = std::move(network);
  config.network.address_prefix = kPrefix;
  config.node.data_dir = data_dir.string();
  return config;
}

// The first 31 bytes are 0x11 and only the last one varies. A leading 0x11 keeps the number above
// zero and well below the group order, which starts with 0xff, so any value of last gives a valid
// secret and different values give different keys.
SecretKey secret_from(std::uint8_t last) {
  SecretKey s{};
  s.fill(0x11);
  s[31] = last;
  return s;
}

// Secrets are big-endian, so the number 1 sits in the last byte. The public key of this secret is
// the point in kGeneratorUncompressed.
SecretKey secret_one() {
  SecretKey s{};
  s[31] = 1;
  return s;
}

// Derives the public key first and the address from it, so address, public key and secret in the
// result belong together. The secret has to be valid, because value() is called without a check.
WalletKey key_for(const SecretKey& secret, std::string label, std::uint32_t height) {
  const CompressedPublicKey pk = public_key_from_secret(secret).value();
  return WalletKey{fmt_address(address_from_public_key(kPrefix, pk)), hex_encode(pk), hex_encode(secret),
                   std::move(label), height};
}

// Hashes exactly the bytes that the hex spells, with no conversion between point forms. The
// 33-byte and the 65-byte form of one public key therefore give two different scripts. The hex has
// to be well formed.
Bytes script_for_public_key(std::string_view public_key_hex) {
  return p2pkh_script_for_key_hash(hash160(hex_decode(public_key_hex).value()));
}

// The mask drops the file type bits that stat also reports and keeps the nine permission bits and
// no others. A failed stat is recorded as a test failure but does not stop the caller.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Puts the text on disk as it stands and loads it with the temporary directory itself as data
// directory. Nothing is checked before load_wallet sees it, so broken JSON and invalid UTF-8 can
// be passed, and callers can compare the file with the same text afterwards.
Result<WalletFile> load_text(const test::TempDir& dir, const std::string& text) {
  (void)dir.write("wallet.json", text);
  return load_wallet(config_for(dir.path()));
}

// ---------------------------------------------------------------------------
// Loading and saving

TEST(WalletFileTest, FirstLoadWritesAnEmptyPrivateWallet) {
  test::TempDir dir;
  // Neither "node" nor "data" exists yet, so the load has to create both levels before it can
  // write the file.
  const fs::path data = dir.path() / "node" / "data";
  const NodeConfig config = config_for(data);

  auto first = load_wallet(config);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->version, 1u);
  EXPECT_EQ(first->network, kNetwork);
  EXPECT_TRUE(first->keys.empty());
  EXPECT_FALSE(first->default_index.has_value());
  // With no keys and no index there is no default key, and the lookup says so with a null pointer.
  EXPECT_EQ(default_wallet_key(*first), nullptr);

  // The comparison covers every byte: two-space indentation, an empty list on one line, an absent
  // index written as null, and no newline after the last brace.
  EXPECT_EQ(test::slurp(data / "wallet.json"),
            "{\n"
            "  \"version\": 1,\n"
            "  \"network\": \"testnet\",\n"
            "  \"keys\": [],\n"
            "  \"default_index\": null\n"
            "}");
  // Only the owner may enter the directory or read the file, since the file holds secrets in plain
  // text.
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "wallet.json"), 0600u);
  EXPECT_FALSE(fs::exists(data / "wallet.tmp"));

  // This load finds the file that the first one wrote, so equality shows that an empty key list
  // and a null index survive the trip through disk.
  auto second = load_wallet(config);
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_EQ(*second, *first);
}

TEST(WalletFileTest, AnotherNetworksWalletIsRefusedAndLeftAlone) {
  test::TempDir dir;
  // The first load creates the file under the name "mainnet", which ties the wallet to that
  // network from then on.
  ASSERT_TRUE(load_wallet(config_for(dir.path(), "mainnet")).ok());
  const std::string before = test::slurp(dir.path() / "wallet.json");

  auto other = load_wallet(config_for(dir.path(), "testnet"));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(), "wallet network mismatch");
  // The comparison is exact, case included.
  auto upper = load_wallet(config_for(dir.path(), "Mainnet"));
  ASSERT_FALSE(upper.ok());
  EXPECT_EQ(upper.error().message(), "wallet network mismatch");

  // A refusal must not fall back to writing a new empty wallet, which would destroy the keys of
  // the other network.
  EXPECT_EQ(test::slurp(dir.path() / "wallet.json"), before);
}

TEST(WalletFileTest, SaveThenLoadGivesTheSameWalletAndStableBytes) {
  test::TempDir dir;
  const fs::path data = dir.path() / "fresh";
  const NodeConfig config = config_for(data);

  WalletFile wallet;
  wallet.version = 1;
  wallet.network = kNetwork;
  // The label holds quotes, a backslash and a two-byte UTF-8 character, so both escaping and plain
  // multibyte text have to survive. The heights 0 and 4294967295 of the two keys are the ends of
  // the 32-bit range.
  wallet.keys.push_back(key_for(secret_from(1), "change \"main\" \\ caf\xc3\xa9", 0));
  wallet.keys.push_back(key_for(secret_from(2), "", 4294967295u));
  // The second key is the default here, so a loader that fell back to the first key would be
  // noticed.
  wallet.default_index = 1;

  // The directory "fresh" does not exist yet: saving has to create it with private permissions
  // just as loading does.
  ASSERT_TRUE(save_wallet(config, wallet).ok());
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "wallet.json"), 0600u);
  const std::string bytes = test::slurp(data / "wallet.json");

  auto loaded = load_wallet(config);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(*loaded, wallet);
  ASSERT_NE(default_wallet_key(*loaded), nullptr);
  EXPECT_EQ(*default_wallet_key(*loaded), wallet.keys[1]);

  // This save replaces an existing file, whereas the first one created it. The bytes and the
  // permissions have to come out the same either way.
  ASSERT_TRUE(save_wallet(config, *loaded).ok());
  EXPECT_EQ(test::slurp(data / "wallet.json"), bytes);
  EXPECT_EQ(mode_of(data / "wallet.json"), 0600u);
  EXPECT_FALSE(fs::exists(data / "wallet.tmp"));
}

// Each thread repeats a whole load, append and save while it has the hold. Without it, two threads
// could load the same list and the later save would drop the key that the other had just added.
// With 6 threads and 5 rounds each, 30 keys have to remain.
TEST(WalletFileTest, ChangesMadeUnderHoldsByManyThreadsAllStay) {
  test::TempDir dir;
  const NodeConfig config = config_for(dir.path() / "node");
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing t. The config can
    // be captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([&config, t] {
      for (int i = 0; i < kEach; ++i) {
        // The hold lives until the end of the round and so covers both the load and the save,
        // which take it as an argument. It is then released, so other threads can get in between
        // two rounds.
        const StorageHold hold = StorageHold::acquire(config.node.data_dir).value();
        WalletFile wallet = load_wallet(hold, config).value();
        // The label, such as "3/4", tells the keys apart. The empty fields do no harm, because
        // neither loading nor saving checks that a key is usable.
        wallet.keys.push_back(WalletKey{"", "", "", std::to_string(t) + "/" + std::to_string(i), 0});
        EXPECT_TRUE(save_wallet(hold, config, wallet).ok());
      }
    });
  }
  // The count below is meaningful only once each thread has finished its last save.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(load_wallet(config).value().keys.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(WalletFileTest, KeysAreWrittenInMemberOrderOneLineEach) {
  test::TempDir dir;
  // write_wallet_file takes a path and no config, so neither the network name nor these short
  // placeholder fields are checked against anything.
  WalletFile wallet{1, "regtest", {WalletKey{"addr", "02ab", "cd", "l", 7}}, 0};
  const std::string path = (dir.path() / "w.json").string();
  ASSERT_TRUE(write_wallet_file(path, wallet).ok());
  EXPECT_EQ(test::slurp(path),
            "{\n"
            "  \"version\": 1,\n"
            "  \"network\": \"regtest\",\n"
            "  \"keys\": [\n"
            "    {\n"
            "      \"address\": \"addr\",\n"
            "      \"public_key_hex\": \"02ab\",\n"
            "      \"secret_key_hex\": \"cd\",\n"
            "      \"label\": \"l\",\n"
            "      \"created_height\": 7\n"
            "    }\n"
            "  ],\n"
            "  \"default_index\": 0\n"
            "}");
  EXPECT_EQ(mode_of(path), 0600u);
}

TEST(WalletFileTest, DocumentsThatRead) {
  const WalletKey key{"a", "b", "c", "d", 5};
  // The same key as above in its JSON form. It is spliced into documents whose expected result
  // contains key.
  const std::string key_object =
      R"({"address":"a","public_key_hex":"b","secret_key_hex":"c","label":"d","created_height":5})";
  struct Case {
    const char* what;
    std::string text;
    WalletFile expected;
  };
  // Reading is lenient about order, unknown members, the version and the range of the index, and
  // it accepts arrays that give the values in member order. An index of 1 with one key loads as it
  // stands; default_wallet_key is where the range is checked. 18446744073709551615 is the largest
  // 64-bit value.
  const std::vector<Case> cases = {
      {"no default_index", R"({"version":1,"network":"testnet","keys":[]})", {1, kNetwork, {}, std::nullopt}},
      {"null default_index",
       R"({"version":1,"network":"testnet","keys":[],"default_index":null})",
       {1, kNetwork, {}, std::nullopt}},
      {"index equal to the key count is kept",
       R"({"version":1,"network":"testnet","keys":[)" + key_object + R"(],"default_index":1})",
       {1, kNetwork, {key}, 1}},
      {"largest index",
       R"({"version":1,"network":"testnet","keys":[],"default_index":18446744073709551615})",
       {1, kNetwork, {}, 18446744073709551615u}},
      {"unknown members skipped, any order, version not compared",
       R"({"comment":{"x":[1,{"y":null}]},"keys":[{"created_height":5,"label":"d","extra":"s",)"
       R"("secret_key_hex":"c","public_key_hex":"b","address":"a"}],"network":"testnet","version":9})",
       {9, kNetwork, {key}, std::nullopt}},
      {"array forms", R"([1,"testnet",[["a","b","c","d",5]],0])", {1, kNetwork, {key}, 0}},
      {"array form with null index", R"([1,"testnet",[],null])", {1, kNetwork, {}, std::nullopt}},
      {"white space around the document",
       " \n\t{\"version\":1,\"network\":\"testnet\",\"keys\":[]}\r\n ",
       {1, kNetwork, {}, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each case keeps the wallet.json of one case out of the next.
    test::TempDir dir;
    auto loaded = load_text(dir, c.text);
    ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    EXPECT_EQ(*loaded, c.expected);
    // A load that read a file never writes it.
    EXPECT_EQ(test::slurp(dir.path() / "wallet.json"), c.text);
  }
}

// With two keys, index 1 gives "b" and index 2 is the first one out of range. The largest 64-bit
// index guards against a check that adds one before comparing, since the sum would wrap round to 0
// and pass.
TEST(WalletFileTest, DefaultKeyNeedsAnIndexBelowTheKeyCount) {
  WalletFile wallet{1, kNetwork, {WalletKey{"a", "", "", "", 0}, WalletKey{"b", "", "", "", 0}}, std::nullopt};
  EXPECT_EQ(default_wallet_key(wallet), nullptr);
  wallet.default_index = 1;
  ASSERT_NE(default_wallet_key(wallet), nullptr);
  EXPECT_EQ(default_wallet_key(wallet)->address, "b");
  wallet.default_index = 2;
  EXPECT_EQ(default_wallet_key(wallet), nullptr);
  wallet.default_index = 18446744073709551615u;
  EXPECT_EQ(default_wallet_key(wallet), nullptr);
}

TEST(WalletFileTest, DocumentsThatFail) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count bytes from 1 and point at the last byte read when the error was found. A missing
  // field is noticed at the closing brace of its object, here byte 54 in the first case. The
  // repeated "network" is noticed at column 42, the end of its name, before its value is read.
  // Empty input has read nothing and reports column 0.
  const std::vector<Case> cases = {
      {R"({"version":1,"network":"testnet","default_index":null})", "missing field `keys` at line 1 column 54"},
      {R"({"version":1,"network":"testnet","keys":[{"address":"a","public_key_hex":"b",)"
       R"("secret_key_hex":"c","label":"d"}]})",
       "missing field `created_height` at line 1 column 110"},
      {R"({"version":1,"network":"testnet","keys":[],"default_index":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 61"},
      {R"({"version":1,"network":"testnet","keys":[],"default_index":"0"})",
       "invalid type: string \"0\", expected usize at line 1 column 62"},
      {R"({"version":1,"network":"testnet","network":"testnet","keys":[]})",
       "duplicate field `network` at line 1 column 42"},
      {R"([1,"testnet",[]])", "invalid length 3, expected struct WalletFile with 4 elements at line 1 column 16"},
      {R"([1,"testnet",[["a","b","c","d"]],null])",
       "invalid length 4, expected struct WalletKey with 5 elements at line 1 column 31"},
      {R"("wallet")", "invalid type: string \"wallet\", expected struct WalletFile at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"version\":1,\"network\":\"testnet\",\"keys\":[]}\n}", "trailing characters at line 2 column 1"},
      {"\xEF\xBB\xBF{\"version\":1,\"network\":\"testnet\",\"keys\":[]}", "expected value at line 1 column 1"},
      {"{\"version\":1,\"network\":\"test\xFFnet\",\"keys\":[]}", "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    test::TempDir dir;
    auto loaded = load_text(dir, c.text);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().message(), c.message);
    // The parser's message stands alone: loading wraps no further text around it.
    EXPECT_EQ(loaded.error().messages().size(), 1u) << "no context line";
    // A file that does not parse stays as it was. Replacing it with an empty wallet would lose
    // keys that could still be recovered by hand.
    EXPECT_EQ(test::slurp(dir.path() / "wallet.json"), c.text);
  }
}

TEST(WalletFileTest, FileErrorsAreTheSystemsOwn) {
  test::TempDir dir;
  // The data directory path is taken by a file.
  (void)dir.write("occupied", "x");
  auto blocked = load_wallet(config_for(dir.path() / "occupied"));
  ASSERT_FALSE(blocked.ok());
  // Only the common part of the message is checked, since the wording and the number depend on the
  // system and on which call failed.
  EXPECT_NE(blocked.error().message().find("(os error"), std::string::npos) << blocked.error().message();
  EXPECT_FALSE(save_wallet(config_for(dir.path() / "occupied"), WalletFile{}).ok());

  // "wallet.json" that cannot be read as a file.
  fs::create_directories(dir.path() / "d" / "wallet.json");
  // The path exists but is a directory. Only a missing file may lead to a new wallet; other
  // failures to read have to be reported.
  auto unreadable = load_wallet(config_for(dir.path() / "d"));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_NE(unreadable.error().message().find("(os error"), std::string::npos) << unreadable.error().message();
}

// ---------------------------------------------------------------------------
// Key lookup

TEST(WalletKeyLookupTest, FindsTheKeyOwningTheScript) {
  const std::vector<WalletKey> keys = {key_for(secret_from(1), "first", 0), key_for(secret_from(2), "second", 3)};
  // The script belongs to the second key, so the search has to go past one well-formed key that
  // does not match.
  auto second = find_wallet_key_for_script(keys, script_for_public_key(keys[1].public_key_hex));
  ASSERT_TRUE(second.ok()) << second.error().message();
  ASSERT_TRUE(second->has_value());
  // The first star opens the Result and the second the optional inside it.
  EXPECT_EQ(**second, keys[1]);

  // Finding no owner is a success with an empty optional, not an error, so callers have to check
  // both layers.
  auto stranger =
      find_wallet_key_for_script(keys, script_for_public_key(key_for(secret_from(3), "", 0).public_key_hex));
  ASSERT_TRUE(stranger.ok()) << stranger.error().message();
  EXPECT_FALSE(stranger->has_value());

  // Upper-case digits are read too.
  std::vector<WalletKey> upper = {keys[1]};
  upper[0].public_key_hex = ascii_upper(upper[0].public_key_hex);
  auto found = find_wallet_key_for_script(upper, script_for_public_key(keys[1].public_key_hex));
  ASSERT_TRUE(found.ok()) << found.error().message();
  EXPECT_TRUE(found->has_value());
}

TEST(WalletKeyLookupTest, OtherScriptsHaveNoOwnerAndNoKeyIsLookedAt) {
  // The three digits "abc" cannot be decoded, so a lookup that touched this key would fail.
  // Success below shows that the form of the script is checked before any key is read.
  const std::vector<WalletKey> broken = {WalletKey{"a", "abc", "", "", 0}};
  Bytes almost = script_for_public_key(key_for(secret_from(1), "", 0).public_key_hex);
  // Length and key hash stay those of a real P2PKH script and only the final opcode differs, so
  // the whole template has to be compared.
  almost.back() = 0xAD;
  const std::vector<Bytes> scripts = {
      Bytes{}, almost, Bytes(as_bytes("KNS:alice.dax:owner").begin(), as_bytes("KNS:alice.dax:owner").end())};
  for (const Bytes& script : scripts) {
    auto r = find_wallet_key_for_script(broken, script);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_FALSE(r->has_value());
  }
}

// Keys are tried in list order, and one that cannot be decoded ends the search with an error
// instead of being skipped.
TEST(WalletKeyLookupTest, AMalformedKeyBeforeTheMatchFailsTheLookup) {
  const WalletKey good = key_for(secret_from(1), "good", 0);
  const Bytes script = script_for_public_key(good.public_key_hex);
  struct Case {
    std::string public_key_hex;
    std::string message;
  };
  // An odd digit count is reported before any bad character: the leading space makes 67 characters
  // and gives the length message, while "zz" is even and gives the character message. The later
  // cases decode well but are no public key, by length, by leading byte or by being empty.
  const std::vector<Case> cases = {
      {"abc", "Odd number of digits"},
      {"zz", "Invalid character 'z' at position 0"},
      {" " + good.public_key_hex, "Odd number of digits"},  // not trimmed
      {"", "malformed public key"},
      {std::string(66, '0'), "malformed public key"},
      {"05" + good.public_key_hex.substr(2), "malformed public key"},
      {good.public_key_hex + "00", "malformed public key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.public_key_hex);
    // The good key comes second, so a lookup that skipped the bad one would find a match and fail
    // this test.
    const std::vector<WalletKey> keys = {WalletKey{"bad", c.public_key_hex, "", "", 0}, good};
    auto r = find_wallet_key_for_script(keys, script);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }

  // After the match the broken key is never reached; for a script nobody owns it is.
  const std::vector<WalletKey> keys = {good, WalletKey{"bad", "abc", "", "", 0}};
  auto matched = find_wallet_key_for_script(keys, script);
  ASSERT_TRUE(matched.ok()) << matched.error().message();
  ASSERT_TRUE(matched->has_value());
  EXPECT_EQ(**matched, good);
  // The script has the P2PKH form but is not the good key's, so the search goes on to the broken
  // key and fails there.
  auto unowned = find_wallet_key_for_script(keys, p2pkh_script_for_key_hash(Hash160{}));
  ASSERT_FALSE(unowned.ok());
  EXPECT_EQ(unowned.error().message(), "Odd number of digits");
}

// A wallet entry may hold the 65-byte form of a public key, but it is compressed before hashing.
// It therefore owns the script of the 33-byte form and not the script made from its own bytes.
TEST(WalletKeyLookupTest, UncompressedKeysMatchByTheirCompressedHash) {
  const std::vector<WalletKey> keys = {WalletKey{"g", kGeneratorUncompressed, "", "", 0}};
  const CompressedPublicKey compressed = public_key_from_secret(secret_one()).value();
  auto by_compressed = find_wallet_key_for_script(keys, p2pkh_script_for_key_hash(hash160(compressed)));
  ASSERT_TRUE(by_compressed.ok()) << by_compressed.error().message();
  ASSERT_TRUE(by_compressed->has_value());
  EXPECT_EQ((*by_compressed)->address, "g");

  auto by_uncompressed = find_wallet_key_for_script(keys, script_for_public_key(kGeneratorUncompressed));
  ASSERT_TRUE(by_uncompressed.ok()) << by_uncompressed.error().message();
  EXPECT_FALSE(by_uncompressed->has_value());
}

// ---------------------------------------------------------------------------
// Secret keys and signing

TEST(SecretKeyTest, ParsesTrimmedHexOfAValidKey) {
  const SecretKey secret = secret_from(7);
  const std::string hex = hex_encode(secret);
  // White space around the digits is dropped, including the three-byte UTF-8 em space in the last
  // text, so trimming is not limited to ASCII.
  for (const std::string& text : {hex, " \t" + hex + "\n ", ascii_upper(hex), "\xE2\x80\x83" + hex}) {
    auto r = parse_secret_key_hex(text);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, secret);
  }
}

TEST(SecretKeyTest, RefusesWhatIsNotASecretKey) {
  // The largest valid secret. It is accepted here while the order itself is refused below, which
  // pins the upper limit exactly.
  const std::string order_minus_one = std::string(kGroupOrder).substr(0, 63) + "0";
  ASSERT_TRUE(parse_secret_key_hex(order_minus_one).ok());
  struct Case {
    std::string text;
    std::string message;
  };
  // Trimming comes first, then decoding, then the length check, then the range check. That is why
  // "1g" reports position 1 although two spaces stood before it, and why its bad character is
  // reported although its 62 digits would also be too few.
  const std::vector<Case> cases = {
      {std::string(62, '1'), "secret key must be 32 bytes"},
      {std::string(66, '1'), "secret key must be 32 bytes"},
      {"", "secret key must be 32 bytes"},
      {std::string(63, '1'), "Odd number of digits"},
      {"  1g" + std::string(60, '1'), "Invalid character 'g' at position 1"},
      {std::string(64, '0'), "malformed or out-of-range secret key"},
      {kGroupOrder, "malformed or out-of-range secret key"},
      {std::string(64, 'f'), "malformed or out-of-range secret key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_secret_key_hex(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(SignDigestTest, DeterministicLowSDerThatVerifies) {
  for (std::uint8_t k : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{200}}) {
    const SecretKey secret = secret_from(k);
    const CompressedPublicKey pk = public_key_from_secret(secret).value();
    Hash256 digest{};
    digest.fill(k);
    const Bytes sig = sign_digest(secret, digest);
    // Signing the same digest twice gives the same bytes, so no randomness goes into the
    // signature.
    EXPECT_EQ(sign_digest(secret, digest), sig);
    ASSERT_FALSE(sig.empty());
    // 0x30 is the DER tag of a sequence, which wraps the two integers R and S.
    EXPECT_EQ(sig[0], 0x30);
    // Two 33-byte integers with two header bytes each, plus two for the sequence, make 2 + 35 + 35
    // = 72. A low S needs no leading zero byte, so such a signature stays within 71.
    EXPECT_LE(sig.size(), 72u);
    // Verification accepts only lower-S signatures.
    EXPECT_TRUE(verify_ecdsa_der(pk, sig, digest));
    Hash256 other = digest;
    // One flipped bit is enough to change the signature and to make the old one fail for the new
    // digest.
    other[0] ^= 1;
    EXPECT_NE(sign_digest(secret, other), sig);
    EXPECT_FALSE(verify_ecdsa_der(pk, sig, other));
  }
}

}  // namespace
}  // namespace dax
