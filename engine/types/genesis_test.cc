/*
 * Tests the genesis document through its public functions and real files in a fresh temporary
 * directory per test. Helpers build JSON text around one known Ed25519 key, whose address and
 * encodings are fixed constants, so that outputs and error texts can be compared exactly. The
 * cases cover the saved form, a round trip, saves that break at chosen file operations, refused
 * input, defaults, raw application state and the validator hash. An Error tests true when it holds
 * a failure, so ASSERT_FALSE on a save means the save succeeded.
 */
#include "engine/types/genesis.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/time/time.h"
#include "framework/core/time.h"

namespace engine::types {
namespace {

namespace fe = framework::errors;
using framework::core::Time;

// RFC 8032's first test key and its address (the first 20 bytes of its
// SHA-256), computed with Python's hashlib.
constexpr char kKeyHex[] = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
// The key of kKeyHex in base64, the form the JSON wrapper carries in "value".
constexpr char kKeyB64[] = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
constexpr char kAddress[] = "21FE31DFA154A261626BF854046FD2271B7BED4B";
// The address of RFC 8032's second test key: some other validator's.
constexpr char kOtherAddress[] = "39F713D0A644253F04529421B9F51B9B08979D08";
// The key as its String() prints it, needed to spell out error texts that quote a validator.
constexpr char kKeyText[] = "PubKeyEd25519{D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A}";

// Takes two hex digits per byte, 64 digits for 32 bytes. The result is dereferenced unchecked,
// which relies on the constant being a valid key.
engine::crypto::PubKeyPtr TestKey() {
  std::string raw;
  for (size_t i = 0; i < 64; i += 2) raw.push_back(static_cast<char>(std::stoi(std::string(kKeyHex + i, 2), nullptr, 16)));
  return *engine::crypto::ed25519::PubKeyFromBytes(framework::core::BytesView(raw));
}

// Expects an even number of hex digits; "DEADBEEF" gives the four bytes DE AD BE EF. std::stoi
// throws on a pair that does not start with a digit.
std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// Gives each test its own directory, made in SetUp and removed with its contents in TearDown, so
// that no test sees another's files.
class GenesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key's JSON wrapper is resolved by registered type name, so this has to precede any
    // encoding or decoding of keys. It runs again for each test, so repeated registration must be
    // harmless.
    engine::crypto::ed25519::RegisterJSONTypes();
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/genesis_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string Path(const std::string& name = "genesis.json") const { return dir_ + "/" + name; }
  std::string Write(const std::string& text, const std::string& name = "genesis.json") const {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path is handed out.
    std::ofstream(Path(name), std::ios::binary) << text;
    return Path(name);
  }
  // A file that cannot be opened reads as an empty string, with no failure of its own.
  std::string Read(const std::string& name = "genesis.json") const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Lists the names in the directory, to show whether a save left a temporary file behind. readdir
  // promises no order, so a comparison against more than one name would need sorting first.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir_.c_str());
    while (auto* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
    return out;
  }

  std::string dir_;
};

// A document as a file holds it, with one validator member replaced.
std::string DocText(const std::string& validator_members, const std::string& top = R"("chain_id": "test-chain")") {
  // The members go inside a single validator object; top stands before the list and can bring
  // several members of its own. With "power": "3" passed in, the result is {"chain_id":
  // "test-chain", "validators": [{"power": "3"}]}.
  return std::string("{") + top + R"(, "validators": [{)" + validator_members + "}]}";
}
// Both arguments are pasted in as JSON strings. An empty address stays present as "", which
// completion treats as one to fill in.
std::string Validator(const std::string& address, const std::string& power) {
  return std::string(R"("address": ")") + address + R"(", "pub_key": {"type": "olvenar/PubKeyEd25519", "value": ")" +
         kKeyB64 + R"("}, "power": ")" + power + R"(", "name": "v0")";
}

TEST_F(GenesisTest, SaveAsWritesTheIndentedForm) {
  GenesisDoc doc;
  doc.GenesisTime = Time::Date(2024, 1, 2, 3, 4, 5, 123456789);
  doc.ChainID = "test-chain";
  doc.InitialHeight = 1;
  doc.Validators.push_back({engine::libs::bytes::HexBytes(Unhex(kAddress)), TestKey(), 10, "v0"});
  doc.AppHash = engine::libs::bytes::HexBytes(Unhex("DEADBEEF"));
  // Uneven spacing and a line break on purpose: the saved file must show this value laid out anew
  // with the rest.
  doc.AppState.text = R"({"a": [1, 2],
      "b": "x y"})";
  ::mode_t old = ::umask(022);
  // With the umask held at 022 the mode checked below does not depend on the environment the test
  // runs in.
  ASSERT_FALSE(doc.SaveAs(Path()));
  ::umask(old);
  // By hand: two blanks per level, one after each colon, no final newline;
  // absent consensus parameters left out.
  EXPECT_EQ(Read(), std::string(R"({
  "genesis_time": "2024-01-02T03:04:05.123456789Z",
  "chain_id": "test-chain",
  "initial_height": "1",
  "validators": [
    {
      "address": "21FE31DFA154A261626BF854046FD2271B7BED4B",
      "pub_key": {
        "type": "olvenar/PubKeyEd25519",
        "value": "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="
      },
      "power": "10",
      "name": "v0"
    }
  ],
  "app_hash": "DEADBEEF",
  "app_state": {
    "a": [
      1,
      2
    ],
    "b": "x y"
  }
})"));
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // The least document: an empty hash is written, empty lists and state are not.
  GenesisDoc bare;
  // Neither completed nor checked before saving, so the zero time and height 0 must appear as they
  // are.
  bare.ChainID = "c";
  ASSERT_FALSE(bare.SaveAs(Path("bare.json")));
  EXPECT_EQ(Read("bare.json"), R"({
  "genesis_time": "0001-01-01T00:00:00Z",
  "chain_id": "c",
  "initial_height": "0",
  "app_hash": ""
})");
}

TEST_F(GenesisTest, SaveAsThenFromFileGivesAnEqualDocument) {
  // Height, consensus parameters, time and address are all left out or empty, so completion has to
  // supply each of them before the save.
  auto doc = GenesisDocFromJSON(DocText(Validator("", "10"), R"("chain_id": "test-chain", "app_state": {"k": "v"})"));
  ASSERT_TRUE(doc) << doc.error().Message();
  ASSERT_FALSE(doc->SaveAs(Path()));
  // The completion is written: the defaults and the filled-in address.
  EXPECT_NE(Read().find(R"("consensus_params": {)"), std::string::npos);
  EXPECT_NE(Read().find(kAddress), std::string::npos);
  // Loading runs completion a second time; equality shows that it changes nothing in a document
  // already complete, the nanoseconds of the time included.
  auto back = GenesisDocFromFile(Path());
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(*back == *doc);
  EXPECT_EQ(back->ValidatorHash(), doc->ValidatorHash());
  // Saving over an existing file replaces it whole.
  back->ChainID = "other";
  ASSERT_FALSE(back->SaveAs(Path()));
  EXPECT_EQ(GenesisDocFromFile(Path())->ChainID, "other");
  // A second name here would be a temporary file left over from one of the two saves.
  EXPECT_EQ(Files(), std::vector<std::string>{"genesis.json"});
}

// Fails one of the calls of the atomic write.
class FailingFiles final : public engine::libs::tempfile::FileLayer {
 public:
  // op names the call to break: "open", "write", "fsync" or "rename" fail outright, while "torn"
  // makes a write store half its bytes and then fail. Calls not named go through to the real file
  // layer.
  explicit FailingFiles(std::string op) : op_(std::move(op)) {}
  int OpenExclusive(const std::string& p, mode_t m) override { return fail("open") ? -1 : base()->OpenExclusive(p, m); }
  ssize_t Write(int fd, const void* p, size_t n) override {
    // The comma expression sets errno and yields 1, so the caller sees -1 with EIO after n / 2
    // bytes have really been written.
    if (op_ == "torn") return base()->Write(fd, p, n / 2) < 0 ? -1 : -(errno = EIO, 1);
    return fail("write") ? -1 : base()->Write(fd, p, n);
  }
  int Fsync(int fd) override { return fail("fsync") ? -1 : base()->Fsync(fd); }
  // Closing, syncing the directory and unlinking are never made to fail, so the clean-up after a
  // broken save can do its work.
  int Close(int fd) override { return base()->Close(fd); }
  int Rename(const std::string& a, const std::string& b) override { return fail("rename") ? -1 : base()->Rename(a, b); }
  int SyncDir(const std::string& d) override { return base()->SyncDir(d); }
  int Unlink(const std::string& p) override { return base()->Unlink(p); }

 private:
  static FileLayer* base() { return engine::libs::tempfile::PosixFileLayer(); }
  // Sets errno as a failing system call would, because the caller may build its error from it.
  bool fail(const char* op) {
    if (op_ != op) return false;
    errno = EIO;
    return true;
  }
  std::string op_;
};

// Breaks a save at each stage up to and including the rename. Each time the save must report an
// error, the old content must be unchanged and no temporary file may remain.
TEST_F(GenesisTest, FailedSaveLeavesTheOldFileWhole) {
  GenesisDoc old_doc;
  old_doc.ChainID = "old-chain";
  ASSERT_FALSE(old_doc.SaveAs(Path()));
  const std::string before = Read();
  GenesisDoc doc;
  doc.ChainID = "new-chain";
  // Over 100000 bytes, so the torn write leaves a sizeable partial file and not an almost empty
  // one.
  doc.AppState.text = std::string(R"({"big": ")") + std::string(100000, 'x') + "\"}";
  for (const char* op : {"open", "write", "torn", "fsync", "rename"}) {
    SCOPED_TRACE(op);
    FailingFiles fs(op);
    EXPECT_TRUE(doc.SaveAs(Path(), &fs));
    EXPECT_EQ(Read(), before);
    EXPECT_EQ(Files(), std::vector<std::string>{"genesis.json"});
  }
}

TEST_F(GenesisTest, ReadingRefusesWithExactTexts) {
  const std::string v = Validator(kAddress, "10");
  // An empty err means that only the failure is checked, since the wording belongs to the JSON
  // decoder.
  struct Case {
    const char* name;
    std::string json;
    std::string err;
  };
  // Each entry breaks one rule and is otherwise acceptable up to that point, because only the
  // first failure is reported. In the "no key" text the blank after the brace is what an empty
  // address leaves behind.
  const Case cases[] = {
      {"height as a number", R"({"chain_id": "c", "initial_height": 1})",
       R"(invalid 64-bit integer encoding "1", expected string)"},
      {"no chain id", R"({"initial_height": "1"})", "genesis doc must include non-empty chain_id"},
      {"empty chain id", R"({"chain_id": ""})", "genesis doc must include non-empty chain_id"},
      {"chain id of 51 bytes", R"({"chain_id": ")" + std::string(51, 'c') + R"("})",
       "chain_id in genesis doc is too long (max: 50)"},
      {"negative height", R"({"chain_id": "c", "initial_height": "-1"})", "initial_height cannot be negative (got -1)"},
      {"no voting power", DocText(Validator(kAddress, "0")),
       std::string("the genesis file cannot contain validators with no voting power: {") + kAddress + " " + kKeyText +
           " 0 v0}"},
      {"address of another key", DocText(Validator(kOtherAddress, "10")),
       std::string("incorrect address for validator {") + kOtherAddress + " " + kKeyText +
           " 10 v0} in the genesis file, should be " + kAddress},
      {"no key", DocText(R"("power": "3", "name": "v0")"),
       "the genesis file cannot contain validators without a public key: { <nil> 3 v0}"},
      {"time in another zone", R"({"chain_id": "c", "genesis_time": "2024-01-02T03:04:05+01:00"})",
       R"(JSON time must be UTC and end with 'Z', but got "\"2024-01-02T03:04:05+01:00\"")"},
      {"not an object", "[]", ""},
      {"truncated", R"({"chain_id": "c")", ""},
      {"empty", "", "cannot decode empty bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = GenesisDocFromJSON(c.json);
    ASSERT_FALSE(doc);
    if (!c.err.empty()) {
      EXPECT_EQ(doc.error().Message(), c.err);
    }
  }
  // Through a file, the path leads the text.
  const std::string path = Write(cases[0].json);
  auto doc = GenesisDocFromFile(path);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Message(),
            "error reading GenesisDoc at " + path + R"(: invalid 64-bit integer encoding "1", expected string)");
  // Read failures get a different prefix from decoding failures, and the path comes from the inner
  // "open" error.
  auto missing = GenesisDocFromFile(Path("absent.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "couldn't read GenesisDoc file: open " + Path("absent.json") + ": No such file or directory");

  // Bad consensus parameters give their own check's error.
  auto params = DefaultConsensusParams();
  params.Block.MaxBytes = 0;
  // Makes sure the altered parameters really fail; otherwise the comparison below could match two
  // empty messages.
  ASSERT_TRUE(params.ValidateBasic());
  GenesisDoc bad;
  bad.ChainID = "c";
  bad.ConsensusParams = params;
  EXPECT_EQ(bad.ValidateAndComplete().Message(), params.ValidateBasic().Message());
}

TEST_F(GenesisTest, CompletionFillsDefaults) {
  const Time before = engine::types::time::Now();
  // Exactly 50 bytes of chain ID is the longest accepted; 51 is refused in the test above.
  auto doc = GenesisDocFromJSON(
      DocText(Validator("", "-5"), R"("chain_id": ")" + std::string(50, 'c') + R"(", "initial_height": "0")"));
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->InitialHeight, 1);
  ASSERT_TRUE(doc->ConsensusParams);
  EXPECT_TRUE(*doc->ConsensusParams == DefaultConsensusParams());
  ASSERT_EQ(doc->Validators.size(), 1u);
  EXPECT_EQ(doc->Validators[0].Address.String(), kAddress);  // taken from the key
  EXPECT_EQ(doc->Validators[0].Power, -5);                    // left to the validator set
  // Together with the next line this brackets the filled time between two clock readings; equal
  // readings are allowed.
  EXPECT_FALSE(doc->GenesisTime < before);
  EXPECT_FALSE(engine::types::time::Now() < doc->GenesisTime);

  struct Case {
    const char* time;  // nullptr: no member
    bool replaced;
  };
  // Only the exact zero time counts as unset: one nanosecond later is kept as given, and so is an
  // ordinary time.
  for (const Case& c : {Case{nullptr, true}, Case{"0001-01-01T00:00:00Z", true},
                        Case{"0001-01-01T00:00:00.000000001Z", false}, Case{"2024-05-06T07:08:09.5Z", false}}) {
    SCOPED_TRACE(c.time ? c.time : "absent");
    std::string json = c.time ? std::string(R"({"chain_id": "c", "genesis_time": ")") + c.time + "\"}"
                              : std::string(R"({"chain_id": "c"})");
    auto d = GenesisDocFromJSON(json);
    ASSERT_TRUE(d) << d.error().Message();
    if (c.replaced) {
      EXPECT_FALSE(d->GenesisTime < before);
    } else {
      // Also shows that the fraction comes back as written, ".5" without trailing zeros.
      EXPECT_EQ(d->GenesisTime.FormatRFC3339Nano(), c.time);
    }
    EXPECT_TRUE(d->Validators.empty());  // no validators passes
  }
}

TEST_F(GenesisTest, AppStateAndUnknownMembersAreKeptAndIgnored) {
  // "Chain_ID" differs from the known member only in case and must be ignored like "extra", not
  // overwrite the chain ID.
  auto doc = GenesisDocFromJSON(
      R"({"chain_id": "c", "extra": {"x": 1}, "Chain_ID": "no", "app_hash": "abcd", "app_state": {"b": [1, {"c": null}]}})");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->ChainID, "c");  // names match exactly
  EXPECT_EQ(doc->AppHash.String(), "ABCD");
  // The text keeps the file's own spacing; compaction happens only on encoding, which is why the
  // comparison with the compact form below still holds.
  EXPECT_EQ(doc->AppState.text, R"({"b": [1, {"c": null}]})");
  RawJSON compact{R"({"b":[1,{"c":null}]})"};
  EXPECT_TRUE(doc->AppState == compact);
  EXPECT_FALSE(doc->AppState == RawJSON{R"({"b":[1]})"});
}

TEST_F(GenesisTest, ValidatorHash) {
  // ValidatorHash is called without completion here. The address belongs to another key, which
  // validation would refuse, yet the expected hash is the one for the key and power alone.
  GenesisDoc doc;
  // A set of one validator of power 10: SHA-256 of 0x00 and its
  // {key, power} record, computed with Python's hashlib.
  doc.Validators.push_back({engine::libs::bytes::HexBytes(Unhex(kOtherAddress)), TestKey(), 10, "v0"});
  EXPECT_EQ(engine::libs::bytes::HexBytes(doc.ValidatorHash()).String(),
            "2BD6B43352685E3EA283279AA9BED4DAC5F3584D39318135108D77CD9297ACA4");
  // Lists that make no set give no hash.
  doc.Validators[0].Power = -1;
  // Completion lets a negative power pass, so this is where such a list shows up, as an empty
  // hash.
  EXPECT_TRUE(doc.ValidatorHash().empty());
  doc.Validators[0].Power = 10;
  // The same key twice. push_back has to cope with an argument from its own vector, even when it
  // reallocates.
  doc.Validators.push_back(doc.Validators[0]);
  EXPECT_TRUE(doc.ValidatorHash().empty());
  // A null key ends the hash early, before a validator is made from it.
  doc.Validators = {{{}, nullptr, 10, "v0"}};
  EXPECT_TRUE(doc.ValidatorHash().empty());
}

}  // namespace
}  // namespace engine::types
