// How the root's pre-run and a command's readers fill the Context from
// flags and client.toml.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/client/cmd.h"
#include "framework/client/config/config.h"
#include "framework/client/flags/flags.h"

namespace framework::client {
namespace {

namespace fs = std::filesystem;

// A root whose pre-run reads as the application's does (flags, client.toml,
// flags again), with one query and one transaction command.
struct PreRunTree {
  cli::Command root;
  // Starts as an error so that a command whose action never ran can't pass for a success: Run
  // returns this member once ExecuteArgs reports none.
  errors::Result<Context> got = errors::Fail(errors::New("not run"));
  fs::path home;
  std::ostringstream out, err;

  // The actions set below capture `this` and write to `got`, so a tree must stay at the address
  // where it was built. The tests keep each one as a local variable.
  explicit PreRunTree(const std::string& client_toml) {
    // The process id and the test's name keep test processes that run side by side in separate
    // directories, for example "client-flags-4242-CommandModesAndRefusals".
    home = fs::path(::testing::TempDir()) /
           ("client-flags-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Trees built in the same test share this path, so each clears it first; otherwise one case's
    // client.toml would still be there for a case that wants none.
    fs::remove_all(home);
    if (!client_toml.empty()) {
      fs::create_directories(home / "config");
      std::ofstream(home / "config" / "client.toml") << client_toml;
    }
    root.Use = "Quorvaned";
    // The temporary directory is the flag's default, so no case has to pass --home and none reads
    // the real home of whoever runs the tests.
    root.PersistentFlags().String("home", "", home.string(), "directory for config and data");
    // Runs before the action of whichever sub-command was named. The context stored at the end is
    // the one the command's reader starts from, and an error at any step ends the run before that
    // reader is called.
    root.PersistentPreRunE = [](cli::Command& cmd, const std::vector<std::string>&) -> errors::Error {
      Context ctx;
      ctx.KeyringServiceName = "halvoro";
      ctx = ctx.WithConfigReader("Quorvane");
      auto flagged = ReadPersistentCommandFlags(cmd, std::move(ctx));
      if (!flagged) return flagged.error();
      // The lookup answers null for every name, as getenv does for an unset variable, so the
      // environment of the machine can't change the expected values.
      auto read = config::ReadFromClientConfig(std::move(*flagged), [](const char*) -> const char* { return nullptr; });
      if (read.Err) return read.Err;
      return SetCmdClientContextHandler(cmd, std::move(read.Ctx));
    };
    auto q = std::make_unique<cli::Command>();
    q->Use = "balances";
    flags::AddQueryFlagsToCmd(*q);
    // AddQueryFlagsToCmd adds no ledger flag, so the query defines it itself for the case that
    // passes --ledger.
    q->Flags().Bool(flags::kFlagUseLedger, "", false, "Use a connected Ledger device");
    // The action stores the reader's result, failure included, and reports success itself. Run
    // then hands that result out, so a test sees the reader's own error.
    q->RunE = [this](cli::Command& cmd, const std::vector<std::string>&) {
      got = GetClientQueryContext(cmd);
      return errors::Error();
    };
    root.AddCommand(std::move(q));
    // A query that signs: it defines chain-id before the query flags.
    auto sq = std::make_unique<cli::Command>();
    sq->Use = "signed-balances";
    sq->Flags().String(flags::kFlagChainID, "", "", "The network chain ID");
    // Has to follow the definition of chain-id: the call makes the flag required only if it finds
    // it already there, and "signed-balances" without it is expected to fail.
    flags::AddQueryFlagsToCmd(*sq);
    sq->RunE = [this](cli::Command& cmd, const std::vector<std::string>&) {
      got = GetClientQueryContext(cmd);
      return errors::Error();
    };
    root.AddCommand(std::move(sq));
    auto t = std::make_unique<cli::Command>();
    t->Use = "send";
    flags::AddTxFlagsToCmd(*t);
    t->RunE = [this](cli::Command& cmd, const std::vector<std::string>&) {
      got = GetClientTxContext(cmd);
      return errors::Error();
    };
    root.AddCommand(std::move(t));
    root.SetOut(&out);
    root.SetErr(&err);
    // The tests check failures through Run's result, so the tree is told to print neither the
    // error nor the usage text.
    root.SilenceErrors = root.SilenceUsage = true;
  }
  ~PreRunTree() { fs::remove_all(home); }

  // An error from parsing, the flag checks or the pre-run comes back first, otherwise what the
  // action stored. `got` isn't reset here, so each case uses a tree of its own.
  errors::Result<Context> Run(std::vector<std::string> args) {
    if (auto e = root.ExecuteArgs(args)) return errors::Fail(e);
    return got;
  }
};

constexpr const char* kFile =
    "chain-id = \"file-chain\"\nkeyring-backend = \"test\"\noutput = \"\"\nnode = \"tcp://file:1\"\n"
    "broadcast-mode = \"async\"\n";

TEST(ClientFlags, EachFieldFromTheFirstSourceThatApplies) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> args;
    std::string output, chain_id, node, mode, backend;
  } cases[] = {
      {"query: empty file output, the query default", kFile, {"balances"}, "text", "file-chain", "tcp://file:1",
       "async", "test"},
      {"tx: empty file output, the tx default", kFile, {"send"}, "json", "file-chain", "tcp://file:1", "async", "test"},
      {"tx: the written default text", "", {"send"}, "text", "", "tcp://localhost:26657", "sync", "os"},
      {"tx: the output flag over the file", "", {"send", "-o", "json"}, "json", "", "tcp://localhost:26657", "sync",
       "os"},
      {"flags over the file", kFile,
       {"send", "--chain-id", "flag-chain", "--node", "tcp://flag:2", "-b", "sync", "--keyring-backend", "memory"},
       "json", "flag-chain", "tcp://flag:2", "sync", "memory"},
      {"an empty node keeps the file's", kFile, {"balances", "--node", ""}, "text", "file-chain", "tcp://file:1",
       "async", "test"},
      {"an empty chain id flag is given", kFile, {"send", "--chain-id", ""}, "json", "", "tcp://file:1", "async",
       "test"},
      {"dry-run is always in memory", kFile, {"send", "--dry-run", "--keyring-backend", "file"}, "json", "file-chain",
       "tcp://file:1", "async", "memory"},
  };
  for (const Case& c : cases) {
    PreRunTree t(c.file);
    auto got = t.Run(c.args);
    // Must be an ASSERT, since the checks below dereference the result.
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(got->OutputFormat, c.output) << c.what;
    EXPECT_EQ(got->ChainID, c.chain_id) << c.what;
    EXPECT_EQ(got->NodeURI, c.node) << c.what;
    // Only the presence of a client is checked; the test sends nothing through it, so no node has
    // to listen at these addresses.
    EXPECT_TRUE(got->Client) << c.what;
    EXPECT_EQ(got->BroadcastMode, c.mode) << c.what;
    ASSERT_TRUE(got->Keyring) << c.what;
    EXPECT_EQ(got->Keyring->Backend(), c.backend) << c.what;
    EXPECT_EQ(got->HomeDir, t.home.string()) << c.what;
    // No case here passes --keyring-dir, so the keyring directory falls back to home.
    EXPECT_EQ(got->KeyringDir, t.home.string()) << c.what;
  }
}

// Covers the values only a query reads, then the fallback for an empty keyring directory.
TEST(ClientFlags, QueryContextReadsHeightLedgerAndKeyringDir) {
  PreRunTree t(kFile);
  auto got = t.Run({"balances", "--height", "7", "--ledger"});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Height, 7);
  EXPECT_TRUE(got->UseLedger);
  // What the command read is not stored back.
  EXPECT_EQ(GetClientContextFromCmd(t.root).Height, 0);

  // Shares its home path with `t`, which is still alive. That does no harm here, because `t` has
  // finished its run and both trees write the same file.
  PreRunTree tx(kFile);
  // An empty --keyring-dir counts as not given, so the directory is home again.
  auto dir = tx.Run({"send", "--keyring-dir", ""});
  ASSERT_TRUE(dir) << dir.error().Message();
  EXPECT_EQ(dir->KeyringDir, tx.home.string());
}

// --aux fills in a sign mode only where the command line left it open: alone it gives
// "direct-aux", but with "--sign-mode direct" the mode stays "direct". The refusals come from the
// address conversion, the flag groups and the required flag.
TEST(ClientFlags, CommandModesAndRefusals) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string error_prefix;  // empty: success
    std::string output, sign_mode;
  } cases[] = {
      {"aux defaults", {"send", "--aux"}, "", "json", "direct-aux"},
      {"aux keeps a given sign mode", {"send", "--aux", "--sign-mode", "direct"}, "", "json", "direct"},
      {"aux keeps a given output", {"send", "--aux", "-o", "text"}, "", "text", "direct-aux"},
      {"dry-run needs an address",
       {"send", "--dry-run", "--from", "alice"},
       "failed to convert address field to address: a valid bech32 address must be provided in simulation mode: ",
       "", ""},
      {"unordered with sequence", {"send", "--unordered", "--timeout-duration", "5s", "-s", "1"}, "if any flags", "",
       ""},
      {"unordered alone", {"send", "--unordered"}, "if any flags", "", ""},
      {"timeout height and duration", {"send", "--timeout-height", "5", "--timeout-duration", "5s"}, "if any flags",
       "", ""},
      // The file's chain id does not count: the flag must be given.
      {"a query that defined chain-id requires it", {"signed-balances"}, "required flag(s) \"chain-id\" not set", "",
       ""},
      {"a query that defined chain-id, given it", {"signed-balances", "--chain-id", "c"}, "", "text", ""},
  };
  for (const Case& c : cases) {
    PreRunTree t(kFile);
    auto got = t.Run(c.args);
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(got) << c.what;
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test. "if any flags" therefore covers both group messages, the one for flags that exclude
      // each other and the one for a missing partner.
      EXPECT_EQ(got.error().Message().rfind(c.error_prefix, 0), 0u) << c.what << ": " << got.error().Message();
      continue;
    }
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    EXPECT_EQ(got->OutputFormat, c.output) << c.what;
    EXPECT_EQ(got->SignModeStr, c.sign_mode) << c.what;
  }
}

// A fake connection the dialer hands out.
class NoConn final : public GRPCClientConn {
 public:
  errors::Error Invoke(const core::RequestContextRef&, std::string_view, const google::protobuf::Message*,
                       google::protobuf::Message*, const CallOptions&) const override {
    // The test checks only whether the context holds a connection and makes no call on it.
    return errors::New("unused");
  }
};

TEST(ClientFlags, GRPCAddressDialsPlainOnlyWhenInsecure) {
  std::vector<std::pair<std::string, bool>> dialled;
  SetGRPCDialer([&dialled](const std::string& target, bool insecure, const codec::ProtoCodec&)
                    -> errors::Result<std::shared_ptr<const GRPCClientConn>> {
    // Recorded before the refusal, so the "bad:1" case can also check what was dialled.
    dialled.emplace_back(target, insecure);
    if (target == "bad:1") return errors::Fail(errors::New("dial refused"));
    return std::make_shared<NoConn>();
  });
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, bool>> want;
    bool conn;
    std::string error;
  } cases[] = {
      {{"balances"}, {}, false, ""},
      {{"balances", "--grpc-addr", "127.0.0.1:9090", "--grpc-insecure"}, {{"127.0.0.1:9090", true}}, true, ""},
      {{"balances", "--grpc-addr", "127.0.0.1:9090"}, {{"127.0.0.1:9090", false}}, true, ""},
      {{"balances", "--grpc-addr", "bad:1"}, {{"bad:1", false}}, false, "dial refused"},
  };
  for (const Case& c : cases) {
    // The vector is shared by all cases through the dialer's capture, so the entries of the case
    // before have to go.
    dialled.clear();
    PreRunTree t(kFile);
    auto got = t.Run(c.args);
    // Every reading of the flags dials anew (the pre-run reads them twice,
    // the command once more); a channel connects only on its first call.
    EXPECT_EQ(dialled.empty(), c.want.empty()) << c.args.size();
    // Compares each entry with the one expected pair and leaves the number of dials open.
    for (const auto& d : dialled) EXPECT_EQ(d, c.want.at(0)) << c.args.size();
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->GRPCClient != nullptr, c.conn);
  }
  // Removes the dialer, whose capture refers to the local vector, and sets up the last check: an
  // address without a dialer is an error, not a context without a connection.
  SetGRPCDialer(nullptr);
  PreRunTree t(kFile);
  auto none = t.Run({"balances", "--grpc-addr", "127.0.0.1:9090"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no gRPC dialer is set");
}

// The text isn't valid TOML, so reading the file fails in the pre-run and the query's action never
// replaces the initial `got`.
TEST(ClientFlags, ABadClientTomlStopsThePreRun) {
  PreRunTree t("node = = \n");
  auto got = t.Run({"balances"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("couldn't get client config: ", 0), 0u) << got.error().Message();
  EXPECT_EQ(t.out.str(), "");
}

}  // namespace
}  // namespace framework::client
