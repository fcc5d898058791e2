/*
 * Exercises the migration from loading through planning to the final write, mostly on the built-in
 * files so that real layouts are covered. Plans are checked twice over: by their step
 * descriptions, and by comparing the edited document with the target through the diff functions.
 * The fixture gives each test a scratch directory for real files, while the power-loss test writes
 * through a simulated file system. Errors convert to true on failure, so ASSERT_FALSE around a
 * call that returns one means that it succeeded.
 */
#include "framework/plenvo/migrate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/libs/os/fault_fs.h"
#include "engine/libs/tempfile/testutil_test.h"
#include "framework/plenvo/data.h"
#include "framework/plenvo/diff.h"

namespace framework::plenvo {
namespace {

namespace fs = std::filesystem;
using document::Document;

// A file that cannot be opened reads as the empty string, so the caller's comparison is what
// fails.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot be used in a function
// that returns a Document. After a failure the test goes on with an empty document.
Document local(const std::string& version, const std::string& type) {
  auto doc = LoadLocalConfig(version, type);
  EXPECT_TRUE(doc) << doc.error().Message();
  return doc ? *doc : Document{};
}

// Keeps the order of the document, which several tests compare; top-level keys belong to no
// section and do not show up here.
std::vector<std::string> sectionNames(const Document& doc) {
  std::vector<std::string> out;
  for (const auto& t : doc.Sections) out.push_back(document::KeyString(t.Name));
  return out;
}

class ConfigMigrate : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and the tests of one run apart. Anything
    // left behind under the same name is deleted before the directory is created.
    dir_ = fs::temp_directory_path() / ("qv-plenvo-" + std::to_string(::getpid()) + "-" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ConfigMigrate, EveryBuiltInFileIsTheOneInDataAndFormatsBackByteForByte) {
  const char* names[] = {"v0.45-app.toml", "v0.46-app.toml",    "v0.47-app.toml", "v0.47-client.toml",
                         "v0.50-app.toml", "v0.50-client.toml", "v0.53-app.toml", "v0.53-client.toml"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    auto text = BuiltinFile(name);
    ASSERT_TRUE(text);
    // Compares the text built into the program with the file in the data directory, so a change to
    // one without the other is caught.
    EXPECT_EQ(*text, readFile(fs::path(QV_PLENVO_DATA) / name));
    auto doc = document::Parse(*text);
    ASSERT_TRUE(doc) << doc.error().Message();
    // Parsing and formatting must lose nothing on these files; otherwise a migration would also
    // alter lines that no step touches.
    EXPECT_EQ(document::Format(*doc), *text);
  }
  EXPECT_EQ(*BuiltinFile("v0.47-client.toml"), *BuiltinFile("v0.50-client.toml"));
  // No client file exists for v0.46; the tests of a missing target rely on that.
  EXPECT_FALSE(BuiltinFile("v0.46-client.toml"));
}

TEST_F(ConfigMigrate, TheTablesOfEachRelease) {
  // The names are in file order, and the comparison is sensitive to it.
  const std::map<std::string, std::vector<std::string>> want = {
      {"v0.45",
       {"telemetry", "api", "rosetta", "grpc", "grpc-web", "state-sync", "store", "streamers", "streamers.file"}},
      {"v0.47",
       {"telemetry", "api", "rosetta", "grpc", "grpc-web", "state-sync", "store", "streamers", "streamers.file",
        "mempool"}},
      {"v0.50", {"telemetry", "api", "grpc", "grpc-web", "state-sync", "streaming", "streaming.aci", "mempool"}},
      {"v0.53", {"telemetry", "api", "grpc", "state-sync", "streaming", "streaming.aci", "mempool"}},
  };
  for (const auto& [version, sections] : want) EXPECT_EQ(sectionNames(local(version, "app")), sections) << version;
}

TEST_F(ConfigMigrate, LoadingBuiltInFiles) {
  EXPECT_EQ(sectionNames(local("v0.47", "APP")), sectionNames(local("v0.47", "app")));
  auto missing = LoadLocalConfig("v0.46", "client");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "failed to read file: open data/v0.46-client.toml: file does not exist. This file should have been "
            "included in plenvo");
  auto odd = LoadLocalConfig("v0.47", "Zarvik");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().Message(), "unsupported config type: \"Zarvik\"");
  auto none = LoadConfig((dir_ / "none.toml").string());
  ASSERT_FALSE(none);
  // Only the start is compared, because the cause comes from strerror and its wording depends on
  // the platform.
  EXPECT_TRUE(none.error().Message().starts_with("failed to open \"" + (dir_ / "none.toml").string() + "\": "))
      << none.error().Message();
}

TEST_F(ConfigMigrate, FromV047ToV050StepByStep) {
  Document doc = local("v0.47", "app");
  auto plan = Migrations().at("v0.50")(doc, "v0.50", "app");
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<std::string> steps;
  for (const auto& s : *plan) steps.push_back(s.Description);
  // rosetta, store and the two streamers tables take one step each, with no steps for their keys,
  // while grpc-web stays and loses two single keys. Each added section comes before the keys that
  // go into it.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "add query-gas-limit key",
                       "remove varnel-lazy-loading key",
                       "remove grpc-web.address key",
                       "remove grpc-web.enable-unsafe-cors key",
                       "remove rosetta section",
                       "remove store section",
                       "remove streamers section",
                       "remove streamers.file section",
                       "add streaming section",
                       "add streaming.aci section",
                       "add streaming.aci.keys key",
                       "add streaming.aci.plugin key",
                       "add streaming.aci.stop-node-on-err key",
                       "add telemetry.datadog-hostname key",
                       "add telemetry.metrics-sink key",
                       "add telemetry.statsd-addr key",
                   }));
  std::ostringstream log;
  ASSERT_FALSE(document::ApplyPlan(*plan, doc, &log));
  // The second space after "[1]" pads the number to the width of "[16]", the last of the sixteen
  // steps.
  EXPECT_TRUE(log.str().starts_with("[1]  add query-gas-limit key ")) << log.str();
  // The widest description is 38 characters: its column is 39 wide.
  EXPECT_NE(log.str().find("[16] add telemetry.statsd-addr key" + std::string(10, ' ') + "| OK\n"), std::string::npos)
      << log.str();

  // The result has v0.50's keys, the user's values where both know the key,
  // and the tables in name order with the added ones last.
  Document target = local("v0.50", "app");
  // The edited document is formatted and parsed again, so the checks apply to what a file would
  // contain and not just to the structure in memory.
  Document result = *document::Parse(document::Format(doc));
  EXPECT_TRUE(DiffKeys(result, target).empty());
  EXPECT_EQ(document::Find(result, {"mempool", "max-txs"})[0].KV->Value, "5000");
  EXPECT_EQ(document::Find(result, {"telemetry", "metrics-sink"})[0].KV->Value, "\"mem\"");
  EXPECT_EQ(document::Find(result, {"streaming", "aci", "keys"})[0].KV->Comments,
            document::Find(target, {"streaming", "aci", "keys"})[0].KV->Comments);
  EXPECT_EQ(sectionNames(doc), (std::vector<std::string>{"api", "grpc", "grpc-web", "mempool", "state-sync",
                                                         "telemetry", "streaming", "streaming.aci"}));
  const std::string text = document::Format(doc);
  const std::string row(73, '#');
  EXPECT_NE(text.find("\n" + row + "\n###                    Streaming.Aci Configuration                    ###\n" +
                      row + "\n[streaming.aci]\n"),
            std::string::npos)
      << text;
  // Added keys land after the table's last entry.
  EXPECT_NE(text.find("app-db-backend = \"\"\n\n# The maximum gas a query"), std::string::npos) << text;
}

TEST_F(ConfigMigrate, TheUsersTablesComeOutInNameOrder) {
  // The tables are given out of name order on purpose: telemetry, api, grpc.
  Document doc = *document::Parse(
      "minimum-gas-prices = \"1stake\"\n[telemetry]\nenabled = true\n[api]\nenable = true\n"
      "[grpc]\nenable = false\n");
  auto plan = PlanBuilder(doc, "v0.53", "app", LoadLocalConfig);
  ASSERT_TRUE(plan);
  ASSERT_FALSE(document::ApplyPlan(*plan, doc, nullptr));
  const auto names = sectionNames(doc);
  // Sections the user lacks are appended by the plan, so the comparison covers just the first
  // three names.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"api", "grpc", "telemetry"}));
  EXPECT_EQ(document::Find(doc, {"api", "enable"})[0].KV->Value, "true");
  EXPECT_EQ(document::Find(doc, {"grpc", "enable"})[0].KV->Value, "false");
}

// An inline table the target lacks goes in one step with its members.
TEST_F(ConfigMigrate, AnInlineTableIsRemovedWhole) {
  std::string mine(*BuiltinFile("v0.53-app.toml"));
  const std::string last = "app-db-backend = \"\"\n";
  // The line goes in after the last top-level key and before the first table header; further down
  // it would become a member of a table.
  mine.replace(mine.find(last), last.size(), last + "mine = { a = 1, b = { c = 2 } }\n");
  Document doc = *document::Parse(mine);
  auto plan = PlanBuilder(doc, "v0.53", "app", LoadLocalConfig);
  ASSERT_TRUE(plan);
  // One step is enough for mine.a, mine.b and mine.b.c as well: once mine is gone, steps of their
  // own would find nothing to remove and fail the plan.
  ASSERT_EQ(plan->size(), 1u);
  EXPECT_EQ((*plan)[0].Description, "remove mine key");
  ASSERT_FALSE(document::ApplyPlan(*plan, doc, nullptr));
  EXPECT_TRUE(document::Find(doc, {"mine"}).empty());
  Document target = local("v0.53", "app");
  // Comparing values, not just keys, shows that the removal left everything else at its default.
  EXPECT_TRUE(DiffValues(doc, target).empty());
}

TEST_F(ConfigMigrate, AMissingTargetFileIsAnError) {
  Document doc = local("v0.47", "client");
  auto plan = Migrations().at("v0.46")(doc, "v0.46", "client");
  ASSERT_FALSE(plan);
  // Two messages are nested here. The loader's error, with its own closing sentence, becomes the
  // cause inside the plan builder's error, which adds another sentence at the end.
  EXPECT_EQ(plan.error().Message(),
            "failed to parse file: failed to read file: open data/v0.46-client.toml: file does not exist. This file "
            "should have been included in plenvo. This file should have been valid");
}

TEST_F(ConfigMigrate, ToV045NothingChangesButTheFileIsStillWritten) {
  const fs::path path = dir_ / "app.toml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is loaded.
  std::ofstream(path) << "a   =   1\n\n\n# c\nb = 2\n";
  auto doc = LoadConfig(path.string());
  ASSERT_TRUE(doc);
  // Capturing has to start before the plan is built, since the notice is written to std::cout
  // during that call.
  testing::internal::CaptureStdout();
  auto plan = Migrations().at("v0.45")(*doc, "v0.45", "app");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "no migration needed to v0.45\n");
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->empty());
  std::ostringstream out;
  ASSERT_FALSE(Upgrade(nullptr, *plan, *doc, path.string(), false, path.string(), out));
  // Even with an empty plan the text is formatted anew: the spaces around "=" shrink to one and
  // the two blank lines become one.
  EXPECT_EQ(readFile(path), "a = 1\n\n# c\nb = 2\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mode comes from the replacement written by Upgrade, not from the file the test created.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(out.str(), "");
}

TEST_F(ConfigMigrate, UpgradeFailuresWriteNothing) {
  const fs::path path = dir_ / "client.toml";
  const std::string before = std::string(*BuiltinFile("v0.47-client.toml"));
  std::ofstream(path) << before;
  Document doc = *LoadConfig(path.string());
  // This step succeeds but leaves a document that validation must reject, so the failure comes
  // after the edit and before the write.
  document::Plan clear = {{"empty the chain id", [](Document& d) {
                             auto v = document::ParseValue("\"\"");
                             v->Name = {"chain-id"};
                             document::Insert(d.Global, *v, true);
                             return errors::Error();
                           }}};
  std::ostringstream out;
  auto err = Upgrade(nullptr, clear, doc, path.string(), false, path.string(), out);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "updated config is invalid: client config invalid: chain-id is empty");
  EXPECT_EQ(readFile(path), before);

  // Here the step itself fails, and its message is wrapped with the configuration path.
  document::Plan failing = {{"x", [](Document&) { return errors::New("boom"); }}};
  err = Upgrade(nullptr, failing, doc, path.string(), false, path.string(), out);
  EXPECT_EQ(err.Message(), "updating \"" + path.string() + "\": boom");
  EXPECT_EQ(Upgrade(nullptr, {}, doc, "", false, "", out).Message(), "empty input configuration path");
  fs::create_directories(dir_ / "dir.toml");
  // Validation is skipped because the document still has the empty chain id from the first plan;
  // with validation on, that error would come first and the directory would not be reached.
  EXPECT_EQ(Upgrade(nullptr, {}, doc, path.string(), true, (dir_ / "dir.toml").string(), out).Message(),
            "target exists and is not a regular file");
  EXPECT_EQ(readFile(path), before);
  // One stream is shared by all the failing calls, so this covers each of them, including the one
  // with an empty output path.
  EXPECT_EQ(out.str(), "");

  // No output path: the text goes to standard output, the file stays.
  doc = *LoadConfig(path.string());
  // The document was reloaded to undo the edit above. The built-in file formats back to its own
  // bytes, so the output can be compared with the original text.
  ASSERT_FALSE(Upgrade(nullptr, {}, doc, path.string(), true, "", out));
  EXPECT_EQ(out.str(), before);
  EXPECT_EQ(readFile(path), before);
}

// A migration written back and cut by a power loss at any step leaves the
// old file or the new one, never an empty or torn one.
TEST_F(ConfigMigrate, AWriteCutByPowerLossLeavesTheOldOrTheNewFile) {
  using Crash = engine::libs::os::FaultFileSystem::Crash;
  const std::string old_bytes(*BuiltinFile("v0.47-app.toml"));
  Document migrated = local("v0.47", "app");
  auto plan = PlanBuilder(migrated, "v0.50", "app", LoadLocalConfig);
  ASSERT_TRUE(plan);
  ASSERT_FALSE(document::ApplyPlan(*plan, migrated, nullptr));
  // The expected new content is worked out once in memory, without the file system under test.
  const std::string new_bytes = document::Format(migrated);
  for (auto crash : {Crash::kPowerLoss, Crash::kPowerLossTorn, Crash::kPowerLossSomeEntries}) {
    SCOPED_TRACE(static_cast<int>(crash));
    bool saw_new = false;
    // Each round allows one more writing call before the simulated failure: none in the first
    // round, one in the second, and so on. The loop has no bound of its own and ends with the
    // first round in which the write finishes before the failure is reached.
    for (int64_t ops = 0;; ++ops) {
      engine::libs::os::FaultFileSystem fs;
      ASSERT_EQ(fs.Mkdir("/home", 0700), 0);
      ASSERT_FALSE(engine::libs::os::SyncDir(fs, "/"));
      // The directory is synced and the old file stored durably before the failure is armed, so
      // the replacement is all that a crash can affect.
      fs.PutDurable("/home/app.toml", old_bytes);
      engine::libs::tempfile::testing::FaultLayer layer(fs);
      // Upgrade edits the document it gets, so each round needs a fresh one and a plan built from
      // it.
      Document doc = local("v0.47", "app");
      auto steps = PlanBuilder(doc, "v0.50", "app", LoadLocalConfig);
      ASSERT_TRUE(steps);
      // Armed after the setup, so the count covers only the calls made by Upgrade.
      fs.FailAfter(ops);
      std::ostringstream out;
      const errors::Error err = Upgrade(nullptr, *steps, doc, "/home/app.toml", false, "/home/app.toml", out, &layer);
      // Has to be read before Restart, while the state still tells whether the failure was
      // reached.
      const bool finished = !fs.IsOff();
      fs.Restart(crash);
      auto now = fs.Contents("/home/app.toml");
      ASSERT_TRUE(now.has_value()) << ops;
      // Whether Upgrade reported an error is not compared in an interrupted round; what counts is
      // that the content is one complete version.
      EXPECT_TRUE(*now == old_bytes || *now == new_bytes) << "torn after " << ops << " writing calls";
      if (*now == new_bytes) saw_new = true;
      if (finished) {
        EXPECT_FALSE(err) << err.Message();
        EXPECT_EQ(*now, new_bytes);  // a write that returned has reached the disk
        break;
      }
    }
    // Without this the loop could pass while the old file survived every time; it proves that the
    // replacement took effect.
    EXPECT_TRUE(saw_new);
  }
}

TEST_F(ConfigMigrate, CheckValidByFileName) {
  struct Case {
    std::string name, text, error;
  } cases[] = {
      {"/h/app.toml", "anything = 1\n", ""},
      {"app.toml", "a = \n", "reading config: line 1"},
      {"client.toml", "chain-id = \"c\"\n", ""},
      {"x/client.toml", "chain-id = \"\"\n", "client config invalid: chain-id is empty"},
      {"client.toml", "node = \"n\"\n", "client config invalid: chain-id is empty"},
      {"client.toml", "chain-id = [\"a\"]\n", "failed to unmarshal as client config: \"chain-id\" is not a text"},
      {"client.toml", "chain-id = \"c\"\n[node]\nx = 1\n",
       "failed to unmarshal as client config: \"node\" is not a text"},
      {"config.toml", "moniker = \"m\"\n", "zarvik config is not supported"},
      {"other.toml", "", "unknown config: other.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.text);
    const errors::Error err = CheckValid(c.name, c.text);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Message().starts_with(c.error)) << err.Message();
    }
  }
}

TEST_F(ConfigMigrate, DiffValuesAgainstTheDefaults) {
  std::string mine(*BuiltinFile("v0.53-app.toml"));
  // 19 is the length of `pruning = "default"`, so exactly that setting is replaced.
  mine.replace(mine.find("pruning = \"default\""), 19, "pruning = \"nothing\"");
  // 12 is the length of the header line with its newline. The text put before the header adds a
  // top-level key, the text after it a key of telemetry, so one edit covers two cases.
  mine.replace(mine.find("[telemetry]\n"), 12, "only-mine = 1\n[telemetry]\nalso-mine = 2\n");
  mine += "\n[extra]\nk = 1\n";
  Document left = *document::Parse(mine);
  Document right = local("v0.53", "app");
  std::ostringstream out;
  PrintDiff(out, DiffValues(left, right));
  // A changed value with the user's text; a global key only the user has;
  // nothing for a key of another table or a table only one side has.
  EXPECT_EQ(out.str(), "-M only-mine=1\n+M pruning=\"nothing\"\n");

  Document same = local("v0.53", "app");
  Document defaults = local("v0.53", "app");
  EXPECT_TRUE(DiffValues(same, defaults).empty());
  std::ostringstream keys;
  Document a = *document::Parse("x = 1\n[s]\nk = 1\n");
  Document b = *document::Parse("y = 2\n[t]\nk = 1\n");
  PrintDiff(keys, DiffKeys(a, b));
  // Key differences ignore values and do list the keys of a section that one side lacks, as with
  // s.k; leaving those out is the plan builder's job. Each section comes before its keys, which
  // the builder's prefix test depends on.
  EXPECT_EQ(keys.str(), "-M x=1\n+M y=2\n-S s=\n-M s.k=1\n+S t=\n+M t.k=1\n");
}

}  // namespace
}  // namespace framework::plenvo
