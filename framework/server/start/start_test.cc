// The start command: its flags, the configuration check before any
// database, the CPU profile, quit signals and the ordered stop, and the
// standalone ACI server.
#include "framework/server/start/start.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/server/start/start_testutil_test.h"

namespace framework::server::start {
namespace {

namespace fs = std::filesystem;
using errors::Error;
using testing::Home;
using testing::KVApp;
using testing::NewLineLogger;
using testing::ServerContext;

// The command is only inspected by the tests that use this, not run, so the creator ignores its
// three arguments. The home path given here need not exist: it is just the default that the home
// flag must show.
std::unique_ptr<cli::Command> newStart(StartCmdOptions opts = {}) {
  return StartCmdWithOptions([](auto, auto, auto) { return std::make_shared<KVApp>(); }, "/default/home",
                             std::move(opts));
}

// Pins the user-visible surface of the command. A changed default, type or help text fails here,
// so a deliberate change has to be made in this table too.
TEST(StartCmd, FlagsHaveTheirTypesDefaultsAndHelp) {
  auto cmd = newStart();
  EXPECT_EQ(cmd->Use, "start");
  EXPECT_EQ(cmd->Short, "Run the full node");
  struct Case {
    std::string name, type, def, usage;
  };
  // The def column holds the default as text, in the form the flag's own type prints it: an empty
  // intSlice is "[]" and a zero duration is "0s", not "0".
  const std::vector<Case> cases = {
      {"home", "string", "/default/home", "The application home directory"},
      {"with-zarv", "bool", "true", "Run aci app embedded in-process with Zarvik"},
      {"address", "string", "tcp://127.0.0.1:26658", "Listen address"},
      {"transport", "string", "socket", "Transport protocol: socket, grpc"},
      {"minimum-gas-prices", "string", "",
       "Minimum gas prices to accept for transactions; Any fee in a tx must meet this minimum (e.g. "
       "0.01photino;0.0001stake)"},
      {"query-gas-limit", "uint", "0", "Maximum gas a Rest/Grpc query can consume. Blank and 0 imply unbounded."},
      {"unsafe-skip-upgrades", "intSlice", "[]", "Skip a set of upgrade heights to continue the old binary"},
      {"halt-height", "uint", "0", "Block height at which to gracefully halt the chain and shutdown the node"},
      {"inter-block-cache", "bool", "true", "Enable inter-block caching"},
      {"cpu-profile", "string", "", "Enable CPU profiling and write to the provided file"},
      {"pruning", "string", "default", "Pruning strategy (default|nothing|everything|custom)"},
      {"api.enable", "bool", "false", "Define if the API server should be enabled"},
      {"api.address", "string", "tcp://localhost:1317", "the API server address to listen on"},
      {"api.max-open-connections", "uint", "1000", "Define the number of maximum open connections"},
      {"api.rpc-max-body-bytes", "uint", "1000000", "Define the Zarvik maximum request body (in bytes)"},
      {"grpc-only", "bool", "false", "Start the node in gRPC query only mode (no Zarvik process is started)"},
      {"grpc.enable", "bool", "true", "Define if the gRPC server should be enabled"},
      {"grpc.address", "string", "localhost:9090", "the gRPC server address to listen on"},
      {"state-sync.snapshot-keep-recent", "uint", "2", "State sync snapshot to keep"},
      {"mempool.max-txs", "int", "-1", "Sets MaxTx value for the app-side mempool"},
      {"shutdown-grace", "duration", "0s", "On Shutdown, duration to wait for resource clean up"},
      {"block-executor", "string", "sequential", "Block executor mode (block-stm|sequential)"},
      {"block-stm-workers", "int", "0", "Number of workers for block-stm execution (0 = auto)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::Flag* f = cmd->Flags().Lookup(c.name);
    // The assertion has to stop the test here, since the lines below dereference the flag.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Value->Type(), c.type);
    EXPECT_EQ(f->DefValue, c.def);
    EXPECT_EQ(f->Usage, c.usage);
  }
  // The engine's node flags follow.
  for (const char* name : {"moniker", "rpc.laddr", "p2p.laddr", "p2p.persistent_peers", "db_backend"}) {
    EXPECT_NE(cmd->Flags().Lookup(name), nullptr) << name;
  }
}

TEST(StartCmd, WithOlvenarIsWithZarvAndMoreFlagsComeLast) {
  StartCmdOptions opts;
  // Runs while newStart builds the command, so the added flag can be looked up without executing
  // anything.
  opts.AddFlags = [](cli::Command& c) {
    // Every flag of start already exists when this runs.
    ASSERT_NE(c.Flags().Lookup("db_dir"), nullptr);
    c.Flags().Bool("chain-extra", "", false, "added by the chain");
  };
  auto cmd = newStart(std::move(opts));
  // Set returns an error that is false on success. The old spelling has no value of its own:
  // setting it to false must show up when with-zarv is read.
  ASSERT_FALSE(cmd->Flags().Set("with-olvenar", "false"));
  EXPECT_FALSE(*cmd->Flags().GetBool("with-zarv"));
  EXPECT_NE(cmd->Flags().Lookup("chain-extra"), nullptr);
  cli::Flag* unsafe = cmd->Flags().Lookup("unsafe-skip-upgrades");
  ASSERT_FALSE(unsafe->Value->Set("10,20"));
  // The comma-separated text is split into integers, so "10,20" prints back as the list "[10,20]".
  EXPECT_EQ(unsafe->Value->String(), "[10,20]");
  // The message quotes the one element that failed, "x", and not the whole argument "10,x".
  EXPECT_EQ(unsafe->Value->Set("10,x").Message(), "strconv.ParseInt: parsing \"x\": invalid syntax");
}

// Two runs differ only in the minimum gas price. With none, start must fail at validation and
// leave the opener uncalled; with "0.01stake" validation passes and the failure comes from the
// opener instead, which fixes the order of the two steps.
TEST(StartCmd, TheConfigurationIsCheckedBeforeAnyDatabaseOpens) {
  Home home("config-check");
  struct Case {
    std::string gasPrices, want;
  };
  for (const Case& c : {Case{"", "failed to get and validate config: set min gas price in app.toml or flag or env "
                                 "variable: error in app.toml"},
                        Case{"0.01stake", "failed to start app: opener reached"}}) {
    SCOPED_TRACE(c.gasPrices);
    auto svrCtx = ServerContext(NewLineLogger());
    svrCtx.Config = home.Config;
    if (!c.gasPrices.empty()) svrCtx.Viper->Set("minimum-gas-prices", c.gasPrices);
    std::atomic<bool> opened{false};
    StartCmdOptions opts;
    // Records the call and then fails, so the second case ends inside startApp: no database is
    // made, and neither servers nor engine are reached although withEngine is true.
    opts.DBOpener = [&](const std::string&, const std::string&) -> errors::Result<std::shared_ptr<store::db::DB>> {
      opened.store(true);
      return errors::Fail(errors::New("opener reached"));
    };
    client::Context clientCtx;
    clientCtx.HomeDir = home.Path();
    Error err = start(svrCtx, clientCtx, [](auto, auto, auto) { return std::make_shared<KVApp>(); }, true, opts);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.want);
    // The opener must have run exactly when a price was set: false for the first case, true for
    // the second.
    EXPECT_EQ(opened.load(), !c.gasPrices.empty());
  }
}

TEST(CPUProfile, AProfileIsWrittenAroundTheBody) {
  Home home("cpu-profile");
  auto logger = NewLineLogger();
  auto svrCtx = ServerContext(logger);
  const std::string path = home.Path() + "/cpu.prof";
  svrCtx.Viper->Set("cpu-profile", path);
  bool ran = false;
  // The body fails on purpose: its error must come back unchanged, and the profile must still be
  // stopped and written on that path.
  Error err = wrapCPUProfile(svrCtx, [&]() -> Error {
    ran = true;
    return errors::New("body failed");
  });
  EXPECT_TRUE(ran);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "body failed");
  ASSERT_TRUE(fs::exists(path));
  // The legacy CPU profile format opens with the words 0, 3, 0 (header
  // count, header words, version).
  std::ifstream in(path, std::ios::binary);
  // Filled with ones so that an empty or unreadable file cannot pass for the expected zeros. The
  // read takes three 8-byte words, the slot size of the format on a 64-bit machine.
  uint64_t words[3] = {1, 1, 1};
  in.read(reinterpret_cast<char*>(words), sizeof words);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 3u);
  EXPECT_EQ(words[2], 0u);
  EXPECT_TRUE(logger->Has("starting CPU profiler profile=" + path));
  EXPECT_TRUE(logger->Has("stopping CPU profiler profile=" + path));
}

TEST(CPUProfile, AFileThatCannotBeMadeFailsBeforeTheBody) {
  Home home("cpu-profile-missing");
  auto svrCtx = ServerContext(NewLineLogger());
  // The directory "missing" is never created, so opening the profile file fails with the system's
  // own message, and the body must not run without the profile that was asked for.
  svrCtx.Viper->Set("cpu-profile", home.Path() + "/missing/cpu.prof");
  bool ran = false;
  Error err = wrapCPUProfile(svrCtx, [&]() -> Error {
    ran = true;
    return {};
  });
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("No such file or directory"), std::string::npos) << err.Message();
  EXPECT_FALSE(ran);
}

// Waits on the group in a thread, for a deadline on the wait's end.
struct Waiting {
  // The thread starts in the initializer list, so it may already use err and done. That is sound
  // only because both are declared before thread and are therefore constructed first.
  explicit Waiting(TaskGroup& g) : thread([this, &g] {
    err = g.Wait();
    done.store(true);
  }) {}
  // When a test gives up early the group is still waiting; the SIGTERM reaches its quit listener
  // and ends the wait, so the join cannot hang. A thread destroyed without the join would
  // terminate the process.
  ~Waiting() {
    if (!done.load()) ::kill(::getpid(), SIGTERM);  // unsticks a failed test
    thread.join();
  }
  Error err;
  std::atomic<bool> done{false};
  std::thread thread;
};

TEST(StartShutdown, AFailedTaskEndsTheWaitWithoutASignal) {
  auto svrCtx = ServerContext(NewLineLogger());
  auto group = getCtx(svrCtx, true);
  // The listener is a task of this group too, as block is true. The failure must cancel the
  // context so that the listener ends as well; otherwise Wait would go on until a signal.
  group->Go([] { return errors::New("failed to listen on address 127.0.0.1:9090"); });
  Waiting w(*group);
  ASSERT_TRUE(core::testing::WaitFor([&] { return w.done.load(); }));
  // Reading err without a join is sound here, because it is written before done is stored and done
  // has been seen true.
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.Message(), "failed to listen on address 127.0.0.1:9090");
}

TEST(StartShutdown, TheFirstSignalCancelsAndLaterOnesAreIgnored) {
  auto logger = NewLineLogger();
  auto svrCtx = ServerContext(logger);
  // Must come before the kill: getCtx has to have subscribed by the time it returns, or SIGTERM
  // would take its default action and end the test process.
  auto group = getCtx(svrCtx, true);
  std::atomic<bool> stopped{false};
  group->Go([&]() -> Error {
    // Ends only through cancellation, so Wait returning at all shows that the signal reached the
    // group's context.
    group->Ctx()->Done()->Wait();
    stopped.store(true);
    return {};
  });
  ::kill(::getpid(), SIGTERM);
  // A stop by signal is a normal end, so Wait gives no error.
  EXPECT_FALSE(group->Wait());
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(logger->Has("caught signal signal=terminated"));
  // Taken and dropped: the process goes on, and a later listener does not
  // take it for its own.
  ::kill(::getpid(), SIGINT);
  auto next = getCtx(svrCtx, true);
  EXPECT_FALSE(next->Ctx()->Done()->IsDone());
  ::kill(::getpid(), SIGINT);
  EXPECT_FALSE(next->Wait());
  EXPECT_TRUE(logger->Has("caught signal signal=interrupt"));
}

TEST(StartShutdown, InProcessTheNodeStopsAndTheApplicationClosesAfterTheSignal) {
  Home home("in-process");
  // The key and state files are made at the paths in the same configuration the node is started
  // with, so the node finds the validator that is passed to the genesis.
  auto pv = engine::privval::LoadOrGenFilePV(home.Config.Base.PrivValidatorKeyFile(),
                                             home.Config.Base.PrivValidatorStateFile());
  ASSERT_TRUE(pv.has_value());
  home.WriteGenesis(&*pv);
  auto logger = NewLineLogger();
  auto svrCtx = ServerContext(logger);
  svrCtx.Config = home.Config;
  auto app = std::make_shared<KVApp>();
  config::Config cfg = config::DefaultConfig();
  // With both query servers off, the test does not depend on their configured ports being free.
  cfg.GRPC.Enable = false;
  cfg.API.Enable = false;
  std::atomic<bool> setUp{false};
  StartCmdOptions opts;
  opts.PostSetup = [&](Context&, client::Context&, const core::RequestContextRef&, TaskGroup&) -> Error {
    setUp.store(true);
    return {};
  };
  Error err;
  std::atomic<bool> done{false};
  // startInProcess returns only once the node has stopped, so it gets its own thread. Its plain
  // err is read after the join, while done can be polled earlier.
  std::thread run([&] {
    err = startInProcess(svrCtx, cfg, client::Context(), app, nullptr, opts);
    done.store(true);
  });
  // Blocks are made and committed through the adapter.
  const bool blocks = core::testing::WaitFor([&] {
    auto info = app->Info(olvenar::aci::RequestInfo());
    // Height 2 rather than 1 shows that the chain goes on after its first commit.
    return info.has_value() && info->last_block_height() >= 2;
  });
  // EXPECT and not ASSERT: returning from the test here would destroy a joinable thread and
  // terminate the process before the signal is sent.
  EXPECT_TRUE(blocks);
  EXPECT_TRUE(setUp.load());
  EXPECT_FALSE(done.load());
  ::kill(::getpid(), SIGTERM);
  run.join();
  EXPECT_FALSE(err) << err.Message();
  // Exactly one close. The test bypasses start and its Cleanup, so this close belongs to the
  // shutdown of startInProcess itself.
  EXPECT_EQ(app->closes.load(), 1);
  EXPECT_TRUE(logger->Has("starting node with ACI Zarvik in-process"));
}

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// A port that was free a moment ago, for a server that cannot take port 0.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  // The port comes from getsockname: bind was given port 0 and the kernel chose the number. It is
  // turned back from network byte order.
  return ntohs(a.sin_port);
}

// Sends nothing; a completed connect is enough to show a listener. Each call uses a new socket, so
// it can be repeated while the server is still coming up.
bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(StartStandalone, AnUnknownTransportFailsBeforeAnyServer) {
  auto svrCtx = ServerContext(NewLineLogger());
  svrCtx.Viper->Set("address", "tcp://127.0.0.1:0");
  svrCtx.Viper->Set("transport", "carrier-pigeon");
  auto app = std::make_shared<KVApp>();
  Error err = startStandAlone(svrCtx, config::DefaultConfig(), client::Context(), app, nullptr, {});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "error creating listener: unknown server type carrier-pigeon");
  // On this early failure the application is left open, since closing it falls to the caller.
  EXPECT_EQ(app->closes.load(), 0);
}

TEST(StartStandalone, EachTransportServesUntilTheSignalThenClosesTheApplication) {
  for (const char* transport : {"socket", "grpc"}) {
    SCOPED_TRACE(transport);
    auto logger = NewLineLogger();
    auto svrCtx = ServerContext(logger);
    // The port must be known in advance, because accepts has to connect to it; with port 0 the
    // test could not tell where the server listens.
    const int port = freePort();
    svrCtx.Viper->Set("address", "tcp://127.0.0.1:" + std::to_string(port));
    svrCtx.Viper->Set("transport", transport);
    config::Config cfg = config::DefaultConfig();
    cfg.GRPC.Enable = false;
    auto app = std::make_shared<KVApp>();
    Error err;
    std::atomic<bool> done{false};
    std::thread run([&] {
      err = startStandAlone(svrCtx, cfg, client::Context(), app, nullptr, {});
      done.store(true);
    });
    // Also ends when the server has returned early, so a failed start is reported by the next
    // check at once instead of using up the whole deadline.
    EXPECT_TRUE(core::testing::WaitFor([&] { return accepts(port) || done.load(); }));
    EXPECT_FALSE(done.load());
    ::kill(::getpid(), SIGTERM);
    run.join();
    EXPECT_FALSE(err) << err.Message();
    EXPECT_EQ(app->closes.load(), 1);
    EXPECT_TRUE(logger->Has("stopping the ACI server..."));
  }
}

}  // namespace
}  // namespace framework::server::start
