#include "framework/server/cmd/export.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "framework/server/cmd/cmd_test_util_test.h"
#include "framework/server/options.h"
#include "framework/store/db/testutil_test.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::server::cmd {
namespace {

namespace gt = framework::x::genutil::types;
namespace fs = std::filesystem;


// The name, version, initial height and state differ from what an export writes, so a field left
// over from the file would show. The final newline lets the byte for byte copy test notice a
// trimmed end.
constexpr const char* kGenesis =
    "{\"app_name\":\"old\",\"app_version\":\"0\",\"genesis_time\":\"2024-01-02T03:04:05Z\","
    "\"chain_id\":\"exp-chain\",\"initial_height\":1,\"app_hash\":null,\"app_state\":{}}\n";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The state has white space for the compact form to remove, including inside an empty list. The
// version and aci sections are set on purpose, so the tests can see them dropped and not merely
// absent.
types::ExportedApp sample() {
  types::ExportedApp e;
  e.AppState = "{\n  \"bank\": {\"balances\": [ ]}\n}";
  e.Height = 8;
  auto* block = e.ConsensusParams.mutable_block();
  block->set_max_bytes(4096);
  block->set_max_gas(77);
  e.ConsensusParams.mutable_evidence()->set_max_age_num_blocks(9);
  e.ConsensusParams.mutable_validator()->add_pub_key_types("ed25519");
  e.ConsensusParams.mutable_version()->set_app(3);
  e.ConsensusParams.mutable_aci()->set_vote_extensions_enable_height(5);
  return e;
}

// Hides the function of the same name for unqualified use in this unnamed namespace, which is why
// Export below spells out the function's full name.
class ExportCmd : public testing::HomeTest {
 protected:
  void WriteGenesis() { std::ofstream(Config().Base.GenesisFile(), std::ios::binary) << kGenesis; }
  // `extra` follows the command's name on the line, and the temporary home becomes the default of
  // the "home" flag.
  errors::Error Export(types::AppExporter exporter, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run([&] { return framework::server::cmd::ExportCmd(exporter, home_.string()); }, args);
  }
  // The returned exporter keeps its own copy of `e` and can be called repeatedly. It writes to the
  // fixture through `this`, so it must not outlive the test.
  types::AppExporter Fixed(types::ExportedApp e) {
    return [this, e](auto, auto db, int64_t height, bool zero, const auto&, auto, const auto& modules)
               -> errors::Result<types::ExportedApp> {
      EXPECT_TRUE(db);
      seen_height_ = height;
      seen_zero_ = zero;
      seen_modules_ = modules;
      return e;
    };
  }
  int64_t seen_height_ = 0;
  bool seen_zero_ = false;
  std::vector<std::string> seen_modules_;
};

// No genesis file is written, and the absent application.db directory shows that the command
// stopped before opening the database.
TEST_F(ExportCmd, MissingGenesisFailsBeforeTheDatabaseOpens) {
  errors::Error err = Export(Fixed(sample()));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "stat " + Config().Base.GenesisFile() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home_ / "data" / "application.db"));
}

TEST_F(ExportCmd, WithoutExporterCopiesTheGenesisFileByteForByte) {
  WriteGenesis();
  // nullptr becomes an empty AppExporter, which is what selects the copying branch. The warning
  // goes to the error stream, so the output can equal the file exactly.
  ASSERT_FALSE(Export(nullptr));
  EXPECT_EQ(err_, "WARNING: App exporter not defined. Returning genesis file.\n");
  EXPECT_EQ(out_, kGenesis);
}

TEST_F(ExportCmd, CompactDocumentOnTheOutputWithoutLineBreak) {
  WriteGenesis();
  // The flag asks for height 7 while the sample returns 8. The exporter must see 7 and the
  // document must say 8: the initial height comes from the exporter's result, not from the flag.
  ASSERT_FALSE(Export(Fixed(sample()), {"--height", "7", "--for-zero-height", "--modules-to-export", "bank,auth"}));
  EXPECT_EQ(seen_height_, 7);
  EXPECT_TRUE(seen_zero_);
  EXPECT_EQ(seen_modules_, (std::vector<std::string>{"bank", "auth"}));
  EXPECT_EQ(out_.find('\n'), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"genesis_time\":\"2024-01-02T03:04:05Z\",\"chain_id\":\"exp-chain\",\"initial_height\":8,"),
            std::string::npos)
      << out_;
  // The sample's "[ ]" and its line breaks are gone from the state as well, since compaction runs
  // over the whole document.
  EXPECT_NE(out_.find("\"app_state\":{\"bank\":{\"balances\":[]}}"), std::string::npos) << out_;
  // Parsing the output again shows that compaction left valid JSON, and gives access to the
  // parameters by field: block values survive, version and ACI are back at zero.
  auto doc = gt::AppGenesisFromJSON(out_);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->InitialHeight, 8);
  ASSERT_TRUE(doc->Consensus && doc->Consensus->Params);
  EXPECT_EQ(doc->Consensus->Params->Block.MaxBytes, 4096);
  EXPECT_EQ(doc->Consensus->Params->Version.App, 0u);
  EXPECT_EQ(doc->Consensus->Params->ACI.VoteExtensionsEnableHeight, 0);
  // The database was closed: a second export opens it again.
  out_.clear();
  ASSERT_FALSE(Export(Fixed(sample())));
  EXPECT_FALSE(out_.empty());
}

TEST_F(ExportCmd, OutputDocumentIsIndentedWithMode0600) {
  WriteGenesis();
  const fs::path doc = home_ / "exported.json";
  // With a document path the output stream stays empty; the result is in the file alone.
  ASSERT_FALSE(Export(Fixed(sample()), {"--output-document", doc.string()}));
  EXPECT_EQ(out_, "");
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = readFile(doc);
  EXPECT_TRUE(text.starts_with("{\n  \"app_name\": ")) << text;
  EXPECT_TRUE(gt::AppGenesisFromJSON(text));
}

// Export changes nothing on disk but its document, and a home whose
// database still has its last records in the log (a node stopped or killed
// before they reached a table) exports them all the same.
TEST_F(ExportCmd, LeavesTheDatabaseFilesAsTheyWere) {
  WriteGenesis();
  {
    // The scope ends the writer's handle before the files are recorded, so the later comparison
    // sees changes made by the export alone.
    auto db = OpenDB(home_.string(), "goleveldb");
    ASSERT_TRUE(db) << db.error().Message();
    ASSERT_FALSE((*db)->Set("k", "v"));
    ASSERT_FALSE((*db)->Close());
  }
  const std::string data = (home_ / "data").string();
  // The snapshot covers the data directory. The document is written beside it, in the home itself,
  // and so does not count as a change.
  const auto before = store::db::testing::FileContents(data);
  types::ExportedApp e = sample();
  // Reads the record back inside the export, which proves that the read-only open sees it and does
  // not simply skip what it would have to recover.
  auto reading = [e](auto, auto db, int64_t, bool, const auto&, auto, const auto&) -> errors::Result<types::ExportedApp> {
    auto got = db->Get("k");
    EXPECT_TRUE(got && *got == store::db::OptBytes("v"));
    return e;
  };
  // The second round shows that the first left the home fit to be exported again, still compared
  // with the original snapshot.
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(Export(reading, {"--output-document", (home_ / "exported.json").string()}));
    EXPECT_EQ(store::db::testing::ChangedFiles(before, store::db::testing::FileContents(data)), "");
  }
}

TEST_F(ExportCmd, RefusalsAndFailures) {
  WriteGenesis();
  // A positional argument is refused by NoArgs, so the exporter is not reached and nothing is
  // printed.
  EXPECT_TRUE(Export(Fixed(sample()), {"extra"}));
  EXPECT_EQ(out_, "");
  errors::Error err = Export([](auto, auto, int64_t, bool, const auto&, auto, const auto&)
                                 -> errors::Result<types::ExportedApp> { return errors::Fail(errors::New("boom")); });
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "error exporting state: boom");
  EXPECT_EQ(out_, "");
}

// A genesis file that cannot be read fails the export with the reader's
// error, but only once the state is exported: an exporter's failure is the
// one reported when both fail, and nothing reaches the output either way.
TEST_F(ExportCmd, AnUnreadableGenesisFailsAfterTheExporter) {
  auto failing = [](auto, auto, int64_t, bool, const auto&, auto, const auto&) -> errors::Result<types::ExportedApp> {
    return errors::Fail(errors::New("boom"));
  };
  // The rows are a document cut short, a stray comma inside the state, both failures together, and
  // a good file with a failing exporter. `want_prefix` stops before the parser's own wording, and
  // the third row settles which of two errors is reported.
  struct Case {
    std::string genesis;
    bool exporter_fails;
    std::string want_prefix;
  } cases[] = {
      {"{\"chain_id\":", false, "failed to read genesis from file " + Config().Base.GenesisFile() + ": "},
      {"{\"app_state\":{\"a\":[1,]}}", false, "failed to read genesis from file " + Config().Base.GenesisFile() + ": "},
      {"{\"chain_id\":", true, "error exporting state: boom"},
      {std::string(kGenesis), true, "error exporting state: boom"},
  };
  for (const auto& c : cases) {
    std::ofstream(Config().Base.GenesisFile(), std::ios::binary | std::ios::trunc) << c.genesis;
    out_.clear();
    const fs::path doc = home_ / "exported.json";
    std::error_code ec;
    // Clears what an earlier case might have left, so the existence check at the end speaks for
    // this run. The error_code overload reports trouble without throwing.
    fs::remove(doc, ec);
    errors::Error err = c.exporter_fails ? Export(failing, {"--output-document", doc.string()})
                                         : Export(Fixed(sample()), {"--output-document", doc.string()});
    ASSERT_TRUE(err) << c.genesis;
    EXPECT_TRUE(err.Message().starts_with(c.want_prefix)) << err.Message();
    EXPECT_EQ(out_, "");
    EXPECT_FALSE(fs::exists(doc)) << c.genesis;
  }
}

// Clears one section at a time and expects zeros there and the sample's values in the others, for
// instance MaxGas 0 without block but MaxAgeNumBlocks still 9. Version and ACI must be zero in
// every row.
TEST(ExportDocument, ParameterSectionsCopiedOrZero) {
  struct Case {
    const char* name;
    bool block, evidence, validator;
  };
  for (const Case& c : std::vector<Case>{{"all", true, true, true},
                                         {"no block", false, true, true},
                                         {"no evidence", true, false, true},
                                         {"no validator", true, true, false}}) {
    types::ExportedApp e = sample();
    if (!c.block) e.ConsensusParams.clear_block();
    if (!c.evidence) e.ConsensusParams.clear_evidence();
    if (!c.validator) e.ConsensusParams.clear_validator();
    gt::AppGenesis g;
    // A field ApplyExport does not assign, set here to show that it is left alone.
    g.ChainID = "keep";
    ApplyExport(g, e);
    EXPECT_EQ(g.ChainID, "keep");
    EXPECT_EQ(g.InitialHeight, 8);
    ASSERT_TRUE(g.Consensus && g.Consensus->Params) << c.name;
    const auto& p = *g.Consensus->Params;
    EXPECT_EQ(p.Block.MaxBytes, c.block ? 4096 : 0) << c.name;
    EXPECT_EQ(p.Block.MaxGas, c.block ? 77 : 0) << c.name;
    EXPECT_EQ(p.Evidence.MaxAgeNumBlocks, c.evidence ? 9 : 0) << c.name;
    EXPECT_EQ(p.Validator.PubKeyTypes, c.validator ? std::vector<std::string>{"ed25519"} : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(p.Version.App, 0u) << c.name;
    EXPECT_EQ(p.ACI.VoteExtensionsEnableHeight, 0) << c.name;
  }
}

TEST(ExportDocument, CompactJSONKeepsStrings) {
  // Covers a space in a key, an escaped quote followed by a space, and an empty object. The spaces
  // within strings stay; those around brackets, colons and commas go.
  EXPECT_EQ(CompactJSON("{\n  \"a b\": [ 1, \"x\\\" y\" ],\n  \"c\": {}\n}"), "{\"a b\":[1,\"x\\\" y\"],\"c\":{}}");
}

}  // namespace
}  // namespace framework::server::cmd
