/*
 * Runs the `snapshots` commands in process, with the arguments a user would type, against two
 * temporary homes: one mostly serves as the source, the other as the target of loads. Run builds a
 * new root command for each call, so only the files on disk and the fixture's fields carry over
 * between steps. The tests cover argument errors, the way from export through dump and load to
 * restore, and loads of damaged archives, after which the target must hold neither a record nor a
 * chunk file.
 */
#include "framework/client/snapshot/cmd.h"

#include <gtest/gtest.h>

#include "framework/client/snapshot/testutil_test.h"
#include "framework/client/store_app_testutil.h"

namespace framework::client::snapshot {
namespace {

using namespace testing;  // NOLINT(build/namespaces)

class SnapshotCmds : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = TempHome("a");
    other_ = TempHome("b");
  }
  void TearDown() override {
    fs::remove_all(home_);
    fs::remove_all(other_);
  }

  // Runs one command line and returns its error, leaving standard output in out_. Callers start
  // with the subcommand, as `snapshots` is put in front here. Error output is captured as well but
  // dropped.
  errors::Error Run(const fs::path& home, std::vector<std::string> args) {
    cli::Command root;
    root.Use = "root";
    root.SilenceErrors = true;
    root.SilenceUsage = true;
    // Has to come before the context is fetched: the lines below change the configuration that the
    // commands later read from it.
    server::CreateExecuteContext(root);
    auto svr = server::GetServerContextFromCmd(root);
    // The home is needed in both places: newApp opens the database under the configured root
    // directory, while the options given to the store and the application are read from Viper.
    svr->Config.SetRoot(home.string());
    svr->Viper->Set("home", home.string());
    svr->Viper->Set("pruning", "nothing");
    root.AddCommand(Cmd([this](std::shared_ptr<core::Logger> logger, std::shared_ptr<store::db::DB> db,
                               std::shared_ptr<const server::types::AppOptions> opts) {
      // Counts the applications made, so a test can show that a command failed before it reached
      // the creator.
      ++appsMade_;
      auto app = std::make_shared<client::testutil::StoreApp>(std::move(logger), std::move(db), std::move(opts));
      // Read when the creator runs, so a test can change commitUpTo_ between two calls of Run.
      app->CommitUpTo(commitUpTo_);
      return app;
    }));
    std::ostringstream o, e;
    root.SetOut(&o);
    root.SetErr(&e);
    args.insert(args.begin(), "snapshots");
    errors::Error err = root.ExecuteArgs(args);
    // Replaced by each run, so out_ shows the output of the latest command only.
    out_ = o.str();
    return err;
  }

  // Opens the store just for this call and releases it on return, so the next command opens it
  // afresh.
  std::vector<ss::types::Snapshot> List(const fs::path& home) {
    auto s = OpenStore(home);
    auto l = s->List();
    EXPECT_TRUE(l);
    return *l;
  }

  std::vector<std::string> Chunks(int n, size_t size = 5000) {
    std::vector<std::string> out;
    // The lengths differ by 333 from one chunk to the next: with the default size, three chunks
    // ask for 5000, 5333 and 5666 bytes.
    for (int i = 0; i < n; ++i) out.push_back(ChunkBytes(i, size + static_cast<size_t>(i) * 333));
    return out;
  }

  std::string Record(uint64_t h, uint32_t f, const std::vector<std::string>& chunks) {
    // The record a store makes of these chunks, from a scratch store.
    const fs::path scratch = TempHome("scratch");
    ss::types::Snapshot s;
    {
      // The inner scope destroys the store before its directory is removed.
      auto store = OpenStore(scratch);
      s = SaveChunks(*store, h, f, chunks);
    }
    fs::remove_all(scratch);
    return ss::types::MarshalSnapshot(s);
  }

  fs::path home_, other_;
  std::string out_;
  int appsMade_ = 0;
  int64_t commitUpTo_ = 5;
};

TEST_F(SnapshotCmds, ShapeAndArgumentRules) {
  // A null creator is enough here, because the tree is only inspected and no command runs.
  auto c = Cmd(nullptr);
  EXPECT_EQ(c->Short, "Manage local snapshots");
  std::vector<std::string> uses;
  for (const auto& sub : c->Commands()) uses.push_back(sub->Use);
  EXPECT_EQ(uses, (std::vector<std::string>{"list", "restore <height> <format>", "export", "dump <height> <format>",
                                            "load <archive-file>", "delete <height> <format>"}));
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // In the second case the height 1 is accepted and the format is one above the 32-bit maximum. In
  // the third, `--` ends the flags, so that -1 arrives as an argument and is not taken for an
  // option.
  const std::vector<Case> cases = {
      {{"restore", "abc", "3"}, "strconv.ParseUint: parsing \"abc\": invalid syntax"},
      {{"restore", "1", "4294967296"}, "strconv.ParseUint: parsing \"4294967296\": value out of range"},
      {{"dump", "--", "-1", "x"}, "strconv.ParseUint: parsing \"-1\": invalid syntax"},
      {{"delete", "7"}, "accepts 2 arg(s), received 1"},
      {{"load"}, "accepts 1 arg(s), received 0"},
  };
  for (const auto& c2 : cases) {
    errors::Error err = Run(home_, c2.args);
    ASSERT_TRUE(err) << c2.args[0];
    EXPECT_EQ(err.Message(), c2.err);
  }
  // The arguments fail before any database is opened.
  EXPECT_EQ(appsMade_, 0);
  EXPECT_FALSE(fs::exists(home_ / "data" / "application.db"));
  EXPECT_FALSE(fs::exists(home_ / "data" / "snapshots"));
  // Deleting a snapshot that does not exist succeeds.
  EXPECT_FALSE(Run(home_, {"delete", "7", "3"}));
}

TEST_F(SnapshotCmds, ExportListDumpLoadRestore) {
  commitUpTo_ = 5;
  ASSERT_FALSE(Run(home_, {"export"}));
  EXPECT_NE(out_.find("Exporting snapshot for height 5\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("Snapshot created at height 5, format 3, chunks "), std::string::npos) << out_;
  // Height 4 lies below the snapshot just made at 5, and the manager refuses to go back.
  errors::Error again = Run(home_, {"export", "--height", "4"});
  ASSERT_TRUE(again);
  EXPECT_TRUE(again.Message().starts_with("a more recent snapshot already exists at height 5")) << again.Message();
  {
    // Saved straight into the store, which accepts the older height 2 that an export would have
    // been refused. The scope closes this store before the next command opens its own.
    auto store = OpenStore(home_);
    SaveChunks(*store, 2, 3, Chunks(2));
    SaveChunks(*store, 2, 1, Chunks(1));
  }
  ASSERT_FALSE(Run(home_, {"list", "ignored"}));
  const auto made = List(home_);
  ASSERT_EQ(made.size(), 3u);
  // The expected order is the newest height first and, within one height, the higher format first.
  // Only the chunk count of the exported snapshot is taken from the store, as it depends on the
  // application's state.
  EXPECT_EQ(out_, "height: 5 format: 3 chunks: " + std::to_string(made[0].Chunks) +
                      "\nheight: 2 format: 3 chunks: 2\nheight: 2 format: 1 chunks: 1\n");

  const fs::path archive = home_ / "five.tar.gz";
  ASSERT_FALSE(Run(home_, {"dump", "5", "3", "-o", archive.string()}));
  ASSERT_FALSE(Run(other_, {"load", archive.string()}));
  ASSERT_EQ(List(other_).size(), 1u);
  // Compares the whole record, so the snapshot has to come through dump and load unchanged.
  EXPECT_EQ(List(other_)[0], made[0]);
  // The second home's application restores from it.
  commitUpTo_ = 0;
  // The creator now commits up to 0 instead of 5, so height 5 has to come from the loaded
  // snapshot.
  ASSERT_FALSE(Run(other_, {"restore", "5", "3"}));
  ASSERT_FALSE(Run(home_, {"delete", "5", "3"}));
  EXPECT_EQ(List(home_).size(), 2u);
  errors::Error missing = Run(home_, {"restore", "5", "3"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Message(), "snapshot doesn't exist, height: 5, format: 3");
}

TEST_F(SnapshotCmds, DumpNamesAndMissingSnapshots) {
  {
    auto store = OpenStore(home_);
    SaveChunks(*store, 1200, 3, Chunks(2));
    SaveChunks(*store, 9, 3, {});
  }
  const fs::path cwd = fs::current_path();
  // The default output name is relative, so the process moves into the home for both dumps. The
  // results are checked only after it has moved back: a failed assertion in between would leave
  // later tests in a directory that TearDown removes.
  fs::current_path(home_);
  errors::Error err = Run(home_, {"dump", "1200", "3"});
  errors::Error absent = Run(home_, {"dump", "1201", "3"});
  fs::current_path(cwd);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(fs::exists(home_ / "1200-3.tar.gz"));
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent.Message(), "snapshot doesn't exist");
  // The lookup fails before the output is opened, so no file appears.
  EXPECT_FALSE(fs::exists(home_ / "1201-3.tar.gz"));

  // No chunks: an archive of the record alone, loaded as it was.
  const fs::path empty = home_ / "empty.tar.gz";
  ASSERT_FALSE(Run(home_, {"dump", "9", "3", "--output", empty.string()}));
  ASSERT_FALSE(Run(other_, {"load", empty.string()}));
  ASSERT_EQ(List(other_).size(), 1u);
  EXPECT_EQ(List(other_)[0].Chunks, 0u);
  // Loading a height and format the store holds already.
  errors::Error conflict = Run(other_, {"load", empty.string()});
  ASSERT_TRUE(conflict);
  // The returned error is general; the store's own reason is looked for in the command output,
  // where the writer thread logs it.
  EXPECT_EQ(conflict.Message(), "failed to save snapshot");
  EXPECT_NE(out_.find("failed to save snapshot snapshot already exists for height 9 format 3"), std::string::npos)
      << out_;
}

TEST_F(SnapshotCmds, LoadRefusesBadArchivesAndLeavesTheStore) {
  const auto chunks = Chunks(3);
  const std::string rec = Record(30, 3, chunks);
  std::string changed = chunks[1];
  // Flips one bit and keeps the length, so only a check of the content can notice the change.
  changed[100] ^= 1;
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::string err;
  };
  // The cases fail at different stages. With too few chunks or a changed byte the save completes
  // and has to be deleted again. The chunk out of order stops the reading at the second entry, so
  // the running save is aborted. The others fail before the writer thread starts.
  const std::vector<Case> cases = {
      {"first entry is a chunk", {{"0", chunks[0]}}, "invalid archive, expect file: snapshot, got: 0"},
      {"record that does not decode", {{"_snapshot", "\xff\xff"}}, "failed to unmarshal snapshot: failed to decode snapshot record"},
      {"fewer chunks than the record", {{"_snapshot", rec}, {"0", chunks[0]}, {"1", chunks[1]}},
       "invalid archive, the saved snapshot is not equal to the original one"},
      {"a chunk out of order", {{"_snapshot", rec}, {"0", chunks[0]}, {"2", chunks[2]}},
       "invalid archive, expect file: 1, got: 2"},
      {"one changed byte", {{"_snapshot", rec}, {"0", chunks[0]}, {"1", changed}, {"2", chunks[2]}},
       "invalid archive, the saved snapshot is not equal to the original one"},
      {"an empty archive", {}, "failed to read snapshot file header: EOF"},
  };
  for (const auto& c : cases) {
    const fs::path archive = home_ / "bad.tar.gz";
    WriteArchive(archive, c.entries);
    errors::Error err = Run(other_, {"load", archive.string()});
    ASSERT_TRUE(err) << c.name;
    EXPECT_EQ(err.Message(), c.err) << c.name;
    // The target home is shared by all the cases, so anything left by one would also show up in
    // those after it.
    EXPECT_TRUE(List(other_).empty()) << c.name;
    EXPECT_EQ(ChunkFiles(other_), std::vector<std::string>{}) << c.name;
  }
  errors::Error err = Run(other_, {"load", (home_ / "none.tar.gz").string()});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("failed to open archive file: ")) << err.Message();
  WriteFile(home_ / "plain", "not an archive");
  err = Run(other_, {"load", (home_ / "plain").string()});
  ASSERT_TRUE(err);
  // The file opens normally and is refused only when its gzip header is read.
  EXPECT_EQ(err.Message(), "failed to create gzip reader: gzip: invalid header");
}

TEST_F(SnapshotCmds, TruncatedArchiveFailsWithoutLeavingChunks) {
  // A good archive cut short inside its third chunk: the reading fails
  // after two chunks were saved, and the save is undone.
  const auto chunks = Chunks(4, 200000);
  std::vector<std::pair<std::string, std::string>> entries = {{"_snapshot", Record(40, 3, chunks)}};
  for (size_t i = 0; i < chunks.size(); ++i) entries.emplace_back(std::to_string(i), chunks[i]);
  const fs::path archive = home_ / "whole.tar.gz";
  WriteArchive(archive, entries);
  const std::string whole = ReadFile(archive);
  // The chunks ask for 200000, 200333, 200666 and 200999 bytes, 801998 in all. Five eighths of
  // that is about 501249, between the end of the second chunk at 400333 and the end of the third
  // at 600999. The cut in the compressed file falls likewise as long as the chunks compress about
  // equally.
  WriteFile(archive, whole.substr(0, whole.size() * 5 / 8));
  errors::Error err = Run(other_, {"load", archive.string()});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("EOF"), std::string::npos) << err.Message();
  EXPECT_TRUE(List(other_).empty());
  EXPECT_EQ(ChunkFiles(other_), std::vector<std::string>{});
}

TEST_F(SnapshotCmds, OversizedEntriesRefusedBeforeReading) {
  // One byte above the limit: 64 << 20 is 67108864, so the entry holds 67108865.
  const std::string big(kMaxArchiveEntryBytes + 1, '\0');
  // In the first case the record itself is too large, and the load ends before a save begins. In
  // the second, chunk 0 has already been handed to the writer, so refusing entry 1 must also undo
  // a save under way.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> cases = {
      {"invalid archive, entry _snapshot holds 67108865 bytes, more than 67108864", {{"_snapshot", big}}},
      {"invalid archive, entry 1 holds 67108865 bytes, more than 67108864",
       {{"_snapshot", Record(50, 3, Chunks(2))}, {"0", Chunks(2)[0]}, {"1", big}}},
  };
  for (const auto& [want, entries] : cases) {
    const fs::path archive = home_ / "big.tar.gz";
    WriteArchive(archive, entries);
    errors::Error err = Run(other_, {"load", archive.string()});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), want);
    EXPECT_TRUE(List(other_).empty());
    EXPECT_EQ(ChunkFiles(other_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace framework::client::snapshot
