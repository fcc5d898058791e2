/*
 * Checks the application genesis document along its whole path: both read forms, completion,
 * writing, saving under power loss and conversion to the engine's document, then the scanner's
 * layout verdict on its own. File tests work in a temporary directory made for each test, and two
 * tests compare whole documents with golden files. Validator JSON can be decoded because the
 * fixture registers the engine's key types before its first test. The written form must not depend
 * on how the state was laid out, so several tests feed one state in different layouts and expect
 * equal bytes.
 */
#include "framework/x/genutil/types/genesis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/genesis/json_format.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/os/fault_fs.h"
#include "engine/libs/os/fs.h"
#include "engine/libs/tempfile/testutil_test.h"
#include "engine/types/time/time.h"
#include "framework/core/json.h"
#include "framework/x/genutil/types/json_scan.h"

namespace genutil_types_test {
namespace {

namespace gt = framework::x::genutil::types;
using gt::ConsensusGenesis;
using gt::AppGenesisFromFile;
using gt::AppGenesisFromJSON;

namespace fe = framework::errors;
using framework::core::Time;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so a missing golden file shows up as a mismatch and not as an error of its own.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string testdata(const std::string& name) { return std::string(QV_GENUTIL_TESTDATA) + "/" + name; }

// The RFC 8032 test key 1 and its address (SHA-256, first 20 bytes, by
// Python's hashlib).
constexpr const char* kKeyB64 = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
// Forty upper-case hex digits for 20 bytes. Tests compare it as text with Address.String(), so the
// case of the digits matters.
constexpr const char* kKeyAddress = "21FE31DFA154A261626BF854046FD2271B7BED4B";

// The fixture has the same name as the document type and hides it inside the tests, which is why
// they must write gt::AppGenesis for the document.
class AppGenesis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static local makes the registration run once per process, even when gtest sets up the
    // suite again for a repeated run.
    static bool once = [] {
      engine::crypto::ed25519::RegisterJSONTypes();
      return true;
    }();
    (void)once;
  }
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/app_genesis_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name = "genesis.json") const { return dir_ + "/" + name; }

  std::string dir_;
};

// A validator entry in engine JSON.
std::string validatorJSON(const std::string& address, const std::string& power, bool key = true) {
  std::string v = R"({"address":")" + address + R"(",)";
  // With key false the member is left out altogether, not written as null.
  if (key) v += R"("pub_key":{"type":"olvenar/PubKeyEd25519","value":")" + std::string(kKeyB64) + R"("},)";
  // The power is quoted because engine JSON carries 64-bit integers as strings: "10" gives
  // "power":"10".
  return v + R"("power":")" + power + R"(","name":"v"})";
}

TEST_F(AppGenesis, EngineFormReadsThroughTheFallbackAndSavesTheAppForm) {
  auto g = AppGenesisFromFile(testdata("engine_form.json"));
  ASSERT_TRUE(g.has_value()) << g.error().Message();
  // This name is not in the file: it comes from DefaultAppName, which shows that the engine's form
  // was the one decoded.
  EXPECT_EQ(g->AppName, "Quorvaned");
  EXPECT_EQ(g->AppVersion, "");
  EXPECT_EQ(g->InitialHeight, 7);
  ASSERT_TRUE(g->Consensus.has_value());
  ASSERT_EQ(g->Consensus->Validators.size(), 1u);

  // An error object is true when it holds a failure, so ASSERT_FALSE around a call here means that
  // the call must succeed.
  ASSERT_FALSE(g->SaveAs(Path()));
  const std::string golden = readFile(testdata("app_form.golden.json"));
  EXPECT_EQ(readFile(Path()), golden);
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The app form reads back in its own form (no fallback: the name stays
  // what the file says) and saves to the same bytes.
  auto again = AppGenesisFromFile(Path());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // The id holds <, > and &, all of which are escaped in the file, so this also proves that
  // reading undoes the escapes.
  EXPECT_EQ(again->ChainID, "zarv-<test>&");
  ASSERT_FALSE(again->SaveAs(Path("second.json")));
  EXPECT_EQ(readFile(Path("second.json")), golden);
}

TEST_F(AppGenesis, ACompletedFreshDocumentHasDefaultsNullHashAndNoValidatorList) {
  gt::AppGenesis g;
  g.AppName = "<appd>";
  g.ChainID = "quorvane-1";
  // The time has to be set: a zero time would be completed from the clock and the text could never
  // match a golden file.
  g.GenesisTime = Time::Date(2024, 2, 29, 0, 0, 0, 0);
  // An empty section is enough. Without one the document is refused; with one the default
  // parameters are filled in. The height, left at 0, comes out as 1.
  g.Consensus.emplace();
  ASSERT_FALSE(g.ValidateAndComplete());
  auto text = g.MarshalIndent();
  ASSERT_TRUE(text.has_value()) << text.error().Message();
  EXPECT_EQ(*text, readFile(testdata("completed.golden.json")));
}

TEST_F(AppGenesis, ValidateAndCompleteChecksInOrder) {
  // Gives a new document that passes every check, since validation changes its object in place and
  // each case then spoils just one member.
  auto base = [] {
    gt::AppGenesis g;
    g.ChainID = "c";
    g.GenesisTime = Time::Unix(1700000000, 0);
    g.Consensus.emplace();
    return g;
  };
  // The engine's own message for a bad block size.
  auto bad = engine::types::DefaultConsensusParams();
  bad.Block.MaxBytes = 0;
  const std::string bad_params = bad.ValidateBasic().Message();
  // An empty expected text means success in the table below, so an empty message here would turn
  // the bad parameters case into its opposite.
  ASSERT_FALSE(bad_params.empty());
  struct Case {
    const char* name;
    std::function<void(gt::AppGenesis&)> change;
    // Empty when validation must succeed. The ids of 50 and 51 bytes sit on both sides of
    // kMaxChainIDLen, and the ideographic space (U+3000, three bytes in UTF-8) shows that blank is
    // not judged by ASCII white space alone.
    std::string want;
  } cases[] = {
      {"empty id", [](gt::AppGenesis& g) { g.ChainID = ""; }, "genesis doc must include non-empty chain_id"},
      // Refused also when only white space: the node's start refuses it.
      {"blank id", [](gt::AppGenesis& g) { g.ChainID = " "; }, "genesis doc must include non-empty chain_id"},
      {"ideographic blank id", [](gt::AppGenesis& g) { g.ChainID = "\xe3\x80\x80"; },
       "genesis doc must include non-empty chain_id"},
      {"50 bytes", [](gt::AppGenesis& g) { g.ChainID = std::string(50, 'x'); }, ""},
      {"51 bytes", [](gt::AppGenesis& g) { g.ChainID = std::string(51, 'x'); },
       "chain_id in genesis doc is too long (max: 50)"},
      {"height -1", [](gt::AppGenesis& g) { g.InitialHeight = -1; }, "initial_height cannot be negative (got -1)"},
      {"no consensus", [](gt::AppGenesis& g) { g.Consensus.reset(); }, "consensus genesis cannot be nil"},
      {"bad params", [&bad](gt::AppGenesis& g) { g.Consensus->Params = bad; }, bad_params},
  };
  for (const auto& c : cases) {
    gt::AppGenesis g = base();
    c.change(g);
    fe::Error err = g.ValidateAndComplete();
    EXPECT_EQ(err ? err.Message() : "", c.want) << c.name;
  }

  for (auto [given, want] : {std::pair<int64_t, int64_t>{0, 1}, {1, 1}, {7, 7}}) {
    gt::AppGenesis g = base();
    g.InitialHeight = given;
    ASSERT_FALSE(g.ValidateAndComplete());
    EXPECT_EQ(g.InitialHeight, want);
  }

  // A time that is already set must survive completion; only the zero time is replaced.
  gt::AppGenesis kept = base();
  ASSERT_FALSE(kept.ValidateAndComplete());
  EXPECT_EQ(kept.GenesisTime, Time::Unix(1700000000, 0));
  gt::AppGenesis fresh = base();
  fresh.GenesisTime = Time();
  // The completed time comes from a running clock, so it is held between a reading taken before
  // the call and one taken after it.
  const Time before = engine::types::time::Now();
  ASSERT_FALSE(fresh.ValidateAndComplete());
  EXPECT_LE(before, fresh.GenesisTime);
  EXPECT_LE(fresh.GenesisTime, engine::types::time::Now());
  EXPECT_EQ(fresh.GenesisTime.Offset(), 0);
  ASSERT_TRUE(fresh.Consensus->Params.has_value());
  EXPECT_EQ(*fresh.Consensus->Params, engine::types::DefaultConsensusParams());
}

TEST_F(AppGenesis, ValidatorEntries) {
  struct Case {
    // An empty want means success, and only then is address_after compared. Otherwise want is just
    // the start of the message, because the printed validator follows it.
    std::string entry, want, address_after;
  } cases[] = {
      {validatorJSON("", "10"), "", kKeyAddress},
      {validatorJSON(kKeyAddress, "10"), "", kKeyAddress},
      // Negative powers are the validator set's to refuse.
      {validatorJSON(kKeyAddress, "-5"), "", kKeyAddress},
      {validatorJSON(kKeyAddress, "0"), "the genesis file cannot contain validators with no voting power: ", ""},
      {validatorJSON("0000000000000000000000000000000000000000", "10"),
       "incorrect address for validator {0000000000000000000000000000000000000000 ", ""},
      {validatorJSON("", "10", false), "the genesis file cannot contain validators without a public key: {", ""},
  };
  for (const auto& c : cases) {
    ConsensusGenesis cs;
    // Every entry must decode, even the one without a key, so that the refusals below come from
    // validation and not from the decoder.
    ASSERT_FALSE(cs.UnmarshalJSON(R"({"validators":[)" + c.entry + "]}")) << c.entry;
    fe::Error err = cs.ValidateAndComplete();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.entry << ": " << err.Message();
      EXPECT_EQ(cs.Validators[0].Address.String(), c.address_after);
    } else {
      ASSERT_TRUE(err) << c.entry;
      EXPECT_TRUE(err.Message().starts_with(c.want)) << err.Message();
    }
  }
  ConsensusGenesis wrong;
  // Forty A digits are a well-formed address of 20 bytes that is not the key's. It therefore
  // decodes and fails the comparison, and the end of the message must name the address derived
  // from the key.
  ASSERT_FALSE(wrong.UnmarshalJSON(R"({"validators":[)" + validatorJSON(std::string(40, 'A'), "1") + "]}"));
  EXPECT_TRUE(wrong.ValidateAndComplete().Message().ends_with(std::string("should be ") + kKeyAddress));
}

TEST_F(AppGenesis, AppFormDecoding) {
  // One document gathers the lenient cases: an unknown member is skipped, a negative height is
  // accepted, blanks inside the state are kept, and null parameters count as absent.
  auto g = AppGenesisFromJSON(R"({"app_name":"n","unknown":{"x":[1]},"genesis_time":"2020-01-02T03:04:05.06+01:00",)"
                              R"("chain_id":"c","initial_height":-3,"app_hash":"AAE=","app_state":{ "a" : [ 1 , 2 ] },)"
                              R"("consensus":{"params":null}})");
  ASSERT_TRUE(g.has_value()) << g.error().Message();
  EXPECT_EQ(g->AppName, "n");
  // 03:04:05.06 at +01:00 is 02:04:05.06 in UTC, and .06 seconds are 60000000 nanoseconds. The
  // zone is kept beside the instant, as 3600 seconds.
  EXPECT_EQ(g->GenesisTime, Time::Date(2020, 1, 2, 2, 4, 5, 60000000));
  EXPECT_EQ(g->GenesisTime.Offset(), 3600);
  // Reading does not validate, so -3 arrives unchanged; ValidateAndComplete is what would refuse
  // it.
  EXPECT_EQ(g->InitialHeight, -3);
  // The length is given because the first byte is zero: without it the string would end there and
  // be empty.
  EXPECT_EQ(g->AppHash, std::string("\x00\x01", 2));
  EXPECT_EQ(g->AppState, R"({ "a" : [ 1 , 2 ] })");
  ASSERT_TRUE(g->Consensus.has_value());
  EXPECT_FALSE(g->Consensus->Params.has_value());
  // The time keeps its zone when written.
  auto text = g->MarshalIndent();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("genesis_time": "2020-01-02T03:04:05.06+01:00")"), std::string::npos) << *text;

  // A null leaves its member as if it were absent, also for the chain id, which is then empty and
  // not a decoding error.
  auto nulls = AppGenesisFromJSON(R"({"app_hash":null,"consensus":null,"chain_id":null})");
  ASSERT_TRUE(nulls.has_value()) << nulls.error().Message();
  EXPECT_FALSE(nulls->Consensus.has_value());
  EXPECT_TRUE(nulls->AppHash.empty());

  struct Bad {
    std::string doc, first;
  } bad[] = {
      {"[]", "cannot unmarshal array into AppGenesis"},
      {R"({"initial_height":1.5})", "cannot unmarshal number 1.5 into field AppGenesis.initial_height of type int64"},
      {R"({"chain_id":5})", "cannot unmarshal number into field AppGenesis.chain_id of type string"},
      {R"({"a":1} x)", "invalid character 'x' after top-level value"},
      {R"({"app_hash":"!!!!"})", "illegal base64 data at input byte 0"},
  };
  // Each text must fail in both decoders. Only the first decoder's message is compared, up to
  // where the fallback's own message begins.
  for (const auto& b : bad) {
    auto r = AppGenesisFromJSON(b.doc);
    ASSERT_FALSE(r.has_value()) << b.doc;
    const std::string want = "error unmarshalling AppGenesis: " + b.first + "\n failed fallback to Zarvik GenDoc: ";
    EXPECT_TRUE(r.error().Message().starts_with(want)) << r.error().Message();
  }
}

TEST_F(AppGenesis, FileErrors) {
  // A failed open is passed on as it is, without the "failed to read genesis" prefix that the next
  // two cases carry.
  auto missing = AppGenesisFromFile(Path("nope.json"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open " + Path("nope.json") + ": No such file or directory");

  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // closed before the file is read. A height of "x" fits neither form: the first wants a number,
  // the second a decimal string.
  std::ofstream(Path()) << R"({"initial_height":"x"})";
  auto bad = AppGenesisFromFile(Path());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("failed to read genesis from file " + Path() +
                                                ": error unmarshalling AppGenesis: "))
      << bad.error().Message();

  // A directory can be opened read-only but not read, so this reaches the read failure after a
  // successful open.
  auto dir = AppGenesisFromFile(dir_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_TRUE(dir.error().Message().starts_with("failed to read genesis from file " + dir_ + ": read ")) << dir.error().Message();
}

TEST_F(AppGenesis, ToGenesisDoc) {
  auto g = AppGenesisFromFile(testdata("engine_form.json"));
  ASSERT_TRUE(g.has_value());
  auto doc = g->ToGenesisDoc();
  EXPECT_EQ(doc.ChainID, g->ChainID);
  EXPECT_EQ(doc.InitialHeight, 7);
  EXPECT_EQ(doc.AppHash.String(), "DEADBEEF");
  EXPECT_EQ(doc.Validators.size(), 1u);
  ASSERT_TRUE(doc.ConsensusParams.has_value());
  EXPECT_EQ(doc.ConsensusParams->Block.MaxBytes, 22020096);
  EXPECT_EQ(doc.AppState.text, g->AppState);

  // The copied height, id, hash and state do not need the consensus section; only the validators
  // and parameters come from it.
  g->Consensus.reset();
  auto bare = g->ToGenesisDoc();
  EXPECT_TRUE(bare.Validators.empty());
  EXPECT_FALSE(bare.ConsensusParams.has_value());
}

using engine::libs::tempfile::testing::FaultLayer;

TEST_F(AppGenesis, ASaveCutByPowerLossLeavesTheOldOrTheNewFile) {
  gt::AppGenesis old_doc;
  old_doc.ChainID = "old";
  old_doc.AppState = R"({"v":1})";
  gt::AppGenesis new_doc;
  new_doc.ChainID = "new";
  new_doc.AppState = R"({"big":")" + std::string(200000, 'x') + R"("})";
  const std::string old_bytes = *old_doc.MarshalIndent();
  const std::string new_bytes = *new_doc.MarshalIndent();
  using Crash = engine::libs::os::FaultFileSystem::Crash;
  // Some entries: a save that made the new name before its bytes were on
  // disk, or removed the old file before the new one took its name, is seen.
  for (auto crash : {Crash::kPowerLoss, Crash::kPowerLossTorn, Crash::kPowerLossSomeEntries}) {
    SCOPED_TRACE(crash == Crash::kPowerLoss ? "power loss" : crash == Crash::kPowerLossTorn ? "torn" : "some entries");
    bool saw_new = false;
    // Each round cuts the power after one more writing call than the round before (0, 1, 2 and so
    // on), on a new file system, until a save gets through without being cut. Every point at which
    // a save can be interrupted is thus visited, and the number of calls need not be known here.
    for (int64_t ops = 0;; ++ops) {
      engine::libs::os::FaultFileSystem fs;
      ASSERT_EQ(fs.Mkdir("/home", 0700), 0);
      // The entry of /home is synced and the old file made durable before the fault is armed, so
      // whatever a crash loses belongs to the save.
      ASSERT_FALSE(engine::libs::os::SyncDir(fs, "/"));
      fs.PutDurable("/home/genesis.json", old_bytes);
      FaultLayer layer(fs);
      fs.FailAfter(ops);
      fe::Error err = new_doc.SaveAs("/home/genesis.json", &layer);
      // Asked before Restart, while the file system still tells whether the cut fell within the
      // save.
      const bool finished = !fs.IsOff();
      fs.Restart(crash);
      auto now = fs.Contents("/home/genesis.json");
      // The name must exist after every crash: a moment with neither the old nor the new file
      // counts as a failure.
      ASSERT_TRUE(now.has_value()) << ops;
      EXPECT_TRUE(*now == old_bytes || *now == new_bytes) << "torn after " << ops << " writing calls";
      if (*now == new_bytes) saw_new = true;
      // A cut save may leave either text, so its error is not looked at; one that ran to its end
      // must report success.
      if (finished) {
        EXPECT_FALSE(err) << err.Message();
        // A save that returned has reached the disk.
        EXPECT_EQ(*now, new_bytes);
        break;
      }
    }
    EXPECT_TRUE(saw_new);
  }
}

// A state large enough to have its lines moved on a second thread: an
// indented one and its compact and otherwise indented forms give one
// document, which reads back as the same state; a broken one is still
// refused with the reader's error.
TEST_F(AppGenesis, LargeStatesAreWrittenAsSmallOnesAre) {
  std::string compact = "{\"bank\":[";
  // Grows the text to at least 3 * 2^20 / 2 = 1572864 bytes. Each entry holds characters that the
  // writer escapes and an empty object, which has to stay closed up when indented.
  for (int i = 0; compact.size() < (3u << 20) / 2; ++i) {
    if (i > 0) compact += ',';
    compact += "{\"address\":\"qv1" + std::to_string(i) + "<&>\u2028\",\"coins\":[{\"amount\":\"" +
               std::to_string(i * 7) + "\",\"denom\":\"stake\"}],\"empty\":{}}";
  }
  compact += "]}";
  auto write = [](const std::string& state) {
    gt::AppGenesis g;
    g.ChainID = "c";
    g.AppState = state;
    return g.MarshalIndent();
  };
  const auto want = write(compact);
  ASSERT_TRUE(want.has_value()) << want.error().Message();
  // The layout check accepts the form with two blanks and refuses the one with tabs; both must
  // still give the bytes that the compact state gave.
  for (const std::string& state :
       {framework::core::IndentJSON(compact, "", "  "), framework::core::IndentJSON(compact, "", "\t")}) {
    auto got = write(state);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(*got == *want);
  }
  auto back = AppGenesisFromJSON(*want);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  // Both sides are compacted because the state read back is raw text: it carries the indentation
  // and escapes of the written document, which the source text lacks.
  EXPECT_TRUE(::core::genesis::CompactValidJSON(back->AppState) == ::core::genesis::CompactValidJSON(compact));

  // The stray comma follows a complete value, so the fault is found only if the state is read to
  // its very end.
  auto broken = write(framework::core::IndentJSON(compact, "", "  ") + ",");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().Message().starts_with("app_state: ")) << broken.error().Message();
}

// The scanner's layout verdict, over a text held in memory and streamed
// through a buffer of a few bytes (so that runs of blanks straddle refills);
// where it says the layout is the indenter's, moving the lines gives the
// bytes that re-indenting gives.
TEST(IndentedSkip, TellsWhetherTheLayoutIsTheIndentersAndMovingLinesThenMatchesReindenting) {
  // The accepted layout has a line break and the depth times the width in blanks before each
  // member and each closing bracket, one blank after a colon, none before a colon or comma, empty
  // containers closed up, and nothing around the value. Blanks, colons and commas inside strings
  // do not count.
  struct Case {
    std::string text;
    // Blanks per nesting level. The verdict depends on it: a member indented by four blanks at
    // depth one passes with 4 and fails with 2.
    size_t spaces;
    bool laid_out;
  } cases[] = {
      {"{}", 2, true},
      {"[]", 2, true},
      {"-1.5e3", 2, true},
      {"\"a  b: c, d\"", 2, true},
      {"{\n  \"a\": 1\n}", 2, true},
      {"{\n  \"a\": [\n    1,\n    {},\n    []\n  ],\n  \"b\": {\n    \"c\": \"x: y, <&> \u2028\"\n  }\n}", 2, true},
      {"[\n  true,\n  null\n]", 2, true},
      {"{\n    \"a\": 1\n}", 4, true},
      {"{\"a\":1}", 2, false},
      {"{\n  \"a\":1\n}", 2, false},
      {"{\n  \"a\":  1\n}", 2, false},
      {"{\n  \"a\" : 1\n}", 2, false},
      {"{\n    \"a\": 1\n}", 2, false},
      {"{\n  \"a\": 1\n  }", 2, false},
      {"{\n  \"a\": 1 ,\n  \"b\": 2\n}", 2, false},
      {"{\n  \"a\": 1,\n\n  \"b\": 2\n}", 2, false},
      {"{\r\n  \"a\": 1\r\n}", 2, false},
      {"{\n\t\"a\": 1\n}", 2, false},
      {"[\n  1,2\n]", 2, false},
      {"[\n  1, \n  2\n]", 2, false},
      {"{ }", 2, false},
      {"[\n]", 2, false},
      {" {}", 2, false},
      {"{} ", 2, false},
      {"{}\n", 2, false},
  };
  for (const auto& c : cases) {
    bool in_memory = false;
    gt::JSONScanner text_scan{std::string_view(c.text)};
    // A foreign layout is not an error: the value is skipped all the same and only the flag turns
    // false.
    ASSERT_FALSE(text_scan.SkipIndentedValue(c.spaces, in_memory)) << c.text;
    // -1 stands for the end of the text, so the whole value was consumed. In the case "{} " the
    // blank left behind spoils the verdict but does not hide the end.
    EXPECT_EQ(text_scan.PeekSignificant(), -1) << c.text;
    EXPECT_EQ(in_memory, c.laid_out) << c.text;

    bool streamed = false;
    gt::StringReader reader(c.text);
    // With a buffer of three bytes, a line break and its four blanks cannot fit into one filling,
    // so the count of blanks must carry over from one refill to the next.
    gt::JSONScanner stream_scan(&reader, 3);
    ASSERT_FALSE(stream_scan.SkipIndentedValue(c.spaces, streamed)) << c.text;
    EXPECT_EQ(streamed, c.laid_out) << c.text;

    // Moving lines relies on the layout being right already, so it is tried only where the verdict
    // is true. The "[" already in both strings shows that the two functions append and do not
    // replace.
    if (c.laid_out) {
      const std::string indent(c.spaces, ' ');
      std::string moved = "[";
      ::core::genesis::AppendLaidOutValidJSON(moved, c.text, "> ");
      std::string reindented = "[";
      ::core::genesis::AppendIndentedValidJSON(reindented, c.text, "> ", indent);
      EXPECT_EQ(moved, reindented) << c.text;
    }
  }
  // A syntax error is still one.
  bool laid_out = true;
  // The colon is missing, a fault that a false verdict alone would hide: the call must return an
  // error.
  gt::JSONScanner bad{std::string_view("{\n  \"a\" 1\n}")};
  EXPECT_FALSE(bad.SkipIndentedValue(2, laid_out).Message().empty());
}

// A state that the exporter indented and the same state compact give one
// written document: the expected text is Python's json.dumps(indent=2) of
// the document with <, >, &, U+2028 and U+2029 in strings replaced by their
// escapes.
TEST_F(AppGenesis, WrittenFormIsTheSameForAnIndentedOrACompactState) {
  const std::string compact =
      "{\"bank\":{\"balances\":[{\"address\":\"a<b>\",\"coins\":[]}],\"memo\":\"x&y\u2028z\u2029 long enough to "
      "cross a sixteen byte block <&>\"},\"empty\":{},\"n\":[1,-2500.0,true,null]}";
  // Numbers keep their spelling, so -2500.0 is not rewritten; the empty list and object stay
  // closed up; and there is no "consensus" key because the document has no such section.
  const std::string want =
      "{\n  \"app_name\": \"qv\",\n  \"app_version\": \"1\",\n  \"genesis_time\": \"2020-01-02T03:04:05Z\",\n  "
      "\"chain_id\": \"c-1\",\n  \"initial_height\": 7,\n  \"app_hash\": null,\n  \"app_state\": {\n    \"bank\": {\n"
      "      \"balances\": [\n        {\n          \"address\": \"a\\u003cb\\u003e\",\n          \"coins\": []\n"
      "        }\n      ],\n      \"memo\": \"x\\u0026y\\u2028z\\u2029 long enough to cross a sixteen byte block "
      "\\u003c\\u0026\\u003e\"\n    },\n    \"empty\": {},\n    \"n\": [\n      1,\n      -2500.0,\n      true,\n"
      "      null\n    ]\n  }\n}";
  // Even the state indented by two blanks cannot go in unchanged: its lines after the first move
  // one level to the right, so "bank" goes from two blanks to four.
  for (const std::string& state :
       {compact, framework::core::IndentJSON(compact, "", "  "), framework::core::IndentJSON(compact, "", "    ")}) {
    gt::AppGenesis g;
    g.AppName = "qv";
    g.AppVersion = "1";
    g.GenesisTime = Time::Date(2020, 1, 2, 3, 4, 5, 0);
    g.ChainID = "c-1";
    g.InitialHeight = 7;
    g.AppState = state;
    auto text = g.MarshalIndent();
    ASSERT_TRUE(text.has_value()) << text.error().Message();
    EXPECT_EQ(*text, want) << state;
  }
}

}  // namespace
}  // namespace genutil_types_test
