/*
 * Tests the streaming path from end to end: the listener tests start the test plugin through
 * NewStreamingPlugin, call the hooks, and compare the files the plugin recorded with what was
 * sent. PluginEnv has to be set before the plugin is loaded, since the command line is read from
 * the environment at that moment. A service inside the test process stands in for a plugin that
 * does not answer. The death tests cover the case where a failed hook ends the whole process,
 * which they watch from a parent process.
 */
#include "framework/store/streaming/streaming.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <google/protobuf/util/message_differencer.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/listenkv/kvpair_proto.h"
#include "framework/store/listenkv/store.h"
#include "framework/store/streaming/grpc_client.h"
#include "framework/store/streaming/plugin_logger.h"
#include "framework/store/streaming/test_util_test.h"
#include "halvoro/store/streaming/aci/grpc.grpc.pb.h"
#include "halvoro/store/streaming/aci/grpc.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::store::streaming {
namespace {

using google::protobuf::util::MessageDifferencer;
using testing::kTestPlugin;
using testing::ProcessExists;
using testing::ReadFile;
using testing::TempDir;
namespace aci = ::halvoro::store::streaming::aci;

// The height shows up in the hook's log line, and the stop flag decides whether a failed hook
// returns its error or ends the process.
class TestContext final : public ListenContext {
 public:
  TestContext(int64_t height, bool stop) : height_(height), stop_(stop) {}
  int64_t BlockHeight() const override { return height_; }
  // The name "test" matters: the death tests look for "ERROR test:" in the output.
  std::shared_ptr<core::Logger> Logger() const override { return NewPluginLogger("test", core::LogLevel::kInfo); }
  bool StopNodeOnErr() const override { return stop_; }

 private:
  int64_t height_;
  bool stop_;
};

// Sets HALVORO_SDK_ACI for one test.
class PluginEnv {
 public:
  // The final 1 makes setenv replace a value inherited from the caller's environment.
  explicit PluginEnv(const std::string& value) { ::setenv("HALVORO_SDK_ACI", value.c_str(), 1); }
  ~PluginEnv() { ::unsetenv("HALVORO_SDK_ACI"); }
};

// Linux lists one entry per thread of the process in this directory.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The plugin writes this file before it serves, so it is there once NewStreamingPlugin has
// succeeded. A missing file reads as an empty string and gives 0, which ProcessExists reports as
// not existing.
pid_t PluginPid(const std::string& dir) { return static_cast<pid_t>(std::atoi(ReadFile(dir + "/pid").c_str())); }

// Changes written through a branch of a listening store over a memdb store.
std::vector<types::StoreKVPair> BankChanges() {
  auto parent = dbadapter::NewStore(db::NewMemDB());
  // Written to the parent before the listening store is made, so this value is not among the
  // recorded changes.
  parent->Set("c", types::BytesView("old"));
  auto listener = types::NewMemoryListener();
  auto store = listenkv::NewStore(parent, types::NewKVStoreKey("bank"), listener);
  auto branch = store->CacheWrap();
  auto kv = std::dynamic_pointer_cast<types::KVStore>(branch);
  // The length is given because the value holds a zero byte, at which a plain C string would end.
  kv->Set("b", types::BytesView(std::string("2\0x", 3)));
  // An empty value is still a set. It must stay distinct from the delete of "c" that follows.
  kv->Set("a", types::BytesView(""));
  kv->Delete("c");
  // The listening store sees the changes when the branch is written down to it, and they come out
  // in key order: a, b, c.
  branch->Write();
  return listener->PopStateCache();
}

TEST(StreamingTest, PluginEnvKeyIsTheUpperCaseName) {
  EXPECT_EQ(GetPluginEnvKey("aci"), "HALVORO_SDK_ACI");
  // Only the variable name ignores case. The handshake lookup is exact, so "Aci" would find no
  // entry there.
  EXPECT_EQ(GetPluginEnvKey("Aci"), "HALVORO_SDK_ACI");
  EXPECT_EQ(GetPluginEnvKey("my_plugin"), "HALVORO_SDK_MY_PLUGIN");
}

TEST(StreamingTest, HandshakeAndPluginTables) {
  ASSERT_EQ(HandshakeMap().size(), 1u);
  const plugin::HandshakeConfig& hs = HandshakeMap().at("aci");
  EXPECT_EQ(hs.ProtocolVersion, 1u);
  ASSERT_EQ(hs.MagicCookieKey.size(), 20u);
  for (char c : hs.MagicCookieKey) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(c)) || c == '_') << c;
  ASSERT_EQ(hs.MagicCookieValue.size(), 36u);
  for (size_t i = 0; i < 36; ++i) {
    char c = hs.MagicCookieValue[i];
    // The cookie value has the text form of a UUID: groups of 8, 4, 4, 4 and 12 hex digits, which
    // puts hyphens at 8, 13, 18 and 23, for 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(c, '-');
    else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << c;
  }
  auto plugins = PluginMap();
  ASSERT_EQ(plugins.size(), 1u);
  auto* aciPlugin = dynamic_cast<ListenerGRPCPlugin*>(plugins.at("aci").get());
  ASSERT_NE(aciPlugin, nullptr);
  EXPECT_EQ(aciPlugin->Impl, nullptr);
}

TEST(StreamingTest, LogLevelsAndTheDefault) {
  EXPECT_EQ(ParsePluginLogLevel("trace"), core::LogLevel::kTrace);
  EXPECT_EQ(ParsePluginLogLevel("debug"), core::LogLevel::kDebug);
  EXPECT_EQ(ParsePluginLogLevel("info"), core::LogLevel::kInfo);
  EXPECT_EQ(ParsePluginLogLevel("warn"), core::LogLevel::kWarn);
  EXPECT_EQ(ParsePluginLogLevel("error"), core::LogLevel::kError);
  EXPECT_EQ(ParsePluginLogLevel("verbose"), core::LogLevel::kInfo);
  // Level names are matched with their case, so "ERROR" falls back to info like an unknown word.
  EXPECT_EQ(ParsePluginLogLevel("ERROR"), core::LogLevel::kInfo);
}

TEST(StreamingTest, PluginGetsTheBlockAndTheChangeSetButNotTheHeight) {
  TempDir rec;
  PluginEnv env(std::string(kTestPlugin) + " " + rec.path());
  // Counted before the plugin is loaded, so that threads started for the connection stand out at
  // the end.
  const size_t threadsBefore = ThreadCount();
  auto listener = NewStreamingPlugin("aci", "verbose");
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  ASSERT_NE(dynamic_cast<GRPCClient*>(listener->get()), nullptr);
  pid_t pid = PluginPid(rec.path());
  ASSERT_TRUE(ProcessExists(pid));

  TestContext ctx(42, false);
  olvenar::aci::RequestFinalizeBlock req;
  req.set_height(42);
  // Six bytes with a zero in the middle, to show that transactions travel as binary data.
  req.add_txs(std::string("tx\0one", 6));
  req.set_hash("blockhash");
  olvenar::aci::ResponseFinalizeBlock res;
  res.set_app_hash("apphash");
  res.add_events()->set_type("transfer");
  ASSERT_FALSE((*listener)->ListenFinalizeBlock(&ctx, req, res));

  const std::vector<types::StoreKVPair> changes = BankChanges();
  ASSERT_EQ(changes.size(), 3u);
  olvenar::aci::ResponseCommit commit;
  commit.set_retain_height(7);
  ASSERT_FALSE((*listener)->ListenCommit(&ctx, commit, changes));

  aci::ListenFinalizeBlockRequest gotBlock;
  // No wait is needed: the plugin renames the finished file into place before it answers the call.
  // Its counters start at 1.
  ASSERT_TRUE(gotBlock.ParseFromString(ReadFile(rec.path() + "/finalize-1.bin")));
  EXPECT_TRUE(MessageDifferencer::Equals(gotBlock.req(), req));
  EXPECT_TRUE(MessageDifferencer::Equals(gotBlock.res(), res));

  aci::ListenCommitRequest gotCommit;
  ASSERT_TRUE(gotCommit.ParseFromString(ReadFile(rec.path() + "/commit-1.bin")));
  // The context here says 42, but the plugin records the height of its own context, which is 0.
  // The finalize request is different, as its height travels inside the message itself.
  EXPECT_EQ(gotCommit.block_height(), 0) << "the listener is not given the height";
  EXPECT_TRUE(MessageDifferencer::Equals(gotCommit.res(), commit));
  ASSERT_EQ(gotCommit.change_set_size(), 3);
  // Rows a and c both have an empty value, so the delete flag alone tells the set from the
  // removal.
  const std::tuple<std::string, bool, std::string, std::string> want[] = {
      {"bank", false, "a", ""}, {"bank", false, "b", std::string("2\0x", 3)}, {"bank", true, "c", ""}};
  for (int i = 0; i < 3; ++i) {
    const auto& got = gotCommit.change_set(i);
    EXPECT_EQ(std::make_tuple(got.store_key(), got.delete_(), got.key(), got.value()), want[i]) << i;
    // Converting back from the message must restore the same value, including the difference
    // between an empty one and none.
    EXPECT_EQ(listenkv::StoreKVPairFromProto(got).Value, changes[static_cast<size_t>(i)].Value) << i;
  }

  // The process must be gone and reaped by the time reset returns, as the next check does not
  // wait.
  listener->reset();  // the last reference ends the plugin
  EXPECT_FALSE(ProcessExists(pid));
  // gRPC ends its threads once its last object is gone.
  EXPECT_TRUE(core::testing::WaitFor([&] { return ThreadCount() <= threadsBefore; })) << "threads left behind";
}

TEST(StreamingTest, CommandIsRunWithoutAShell) {
  TempDir rec;
  // The words carry a variable, a quoted semicolon, backquotes and a redirection, all of which a
  // shell would act on.
  PluginEnv env(std::string(kTestPlugin) + "   " + rec.path() + "\t$HOME  'a;b'  `id` >out");
  auto listener = NewStreamingPlugin("aci", "info");
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  // The plugin lists its arguments after the directory, one per line. They arrive unchanged, with
  // the runs of spaces and the tab gone.
  EXPECT_EQ(ReadFile(rec.path() + "/argv"), "$HOME\n'a;b'\n`id`\n>out\n");
  EXPECT_FALSE(std::filesystem::exists("out"));
}

TEST(StreamingTest, LoadFailuresAreReturned) {
  ::unsetenv("HALVORO_SDK_ACI");
  // An unset variable is treated as an empty command line, so the start fails before there is a
  // process to run.
  auto unset = NewStreamingPlugin("aci", "error");
  ASSERT_FALSE(unset.has_value());
  EXPECT_EQ(unset.error().Message(), "plugin command is empty");

  // A name without a handshake entry gets an empty handshake, which the
  // plugin refuses.
  TempDir rec;
  ::setenv("HALVORO_SDK_OTHER", (std::string(kTestPlugin) + " " + rec.path()).c_str(), 1);
  auto other = NewStreamingPlugin("other", "error");
  ::unsetenv("HALVORO_SDK_OTHER");
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().Message().find("exited before completing the handshake (exit status 1)"), std::string::npos)
      << other.error().Message();
}

TEST(StreamingTest, FailedCallsAreReturnedWhenTheNodeGoesOn) {
  TempDir rec;
  PluginEnv env(std::string(kTestPlugin) + " " + rec.path());
  auto listener = NewStreamingPlugin("aci", "info");
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  // The stop flag is false, so failures come back as errors. The test plugin refuses a block by
  // the request's height and a commit by its retain height, which is why 666 is set on the
  // messages below too.
  TestContext ctx(666, false);

  olvenar::aci::RequestFinalizeBlock req;
  req.set_height(666);
  errors::Error err = (*listener)->ListenFinalizeBlock(&ctx, req, {});
  // The plugin's error carries no gRPC code, so it arrives as Unknown with its text as the
  // description.
  EXPECT_EQ(err.Message(), "rpc error: code = Unknown desc = listener refused the block");

  olvenar::aci::ResponseCommit commit;
  commit.set_retain_height(666);
  err = (*listener)->ListenCommit(&ctx, commit, {});
  EXPECT_EQ(err.Message(), "rpc error: code = Unknown desc = listener refused the commit");

  // A refusal is an answer like any other and must not break the connection, so a harmless commit
  // goes through afterwards.
  commit.set_retain_height(1);
  EXPECT_FALSE((*listener)->ListenCommit(&ctx, commit, {})) << "the plugin still serves";

  // A null context is thrown as a panic rather than returned, even though the plugin would accept
  // this commit.
  EXPECT_THROW((void)(*listener)->ListenCommit(nullptr, commit, {}), errors::Panic);
  EXPECT_THROW((void)(*listener)->ListenFinalizeBlock(nullptr, req, {}), errors::Panic);
}

TEST(StreamingTest, FailedCallsOnADeadPluginAreReturned) {
  TempDir rec;
  PluginEnv env(std::string(kTestPlugin) + " " + rec.path());
  auto listener = NewStreamingPlugin("aci", "info");
  ASSERT_TRUE(listener.has_value()) << listener.error().Message();
  // Ends the process while the listener is still held. Later calls must return an error and not
  // crash or block.
  plugin::CleanupClients();
  TestContext ctx(5, false);
  errors::Error err = (*listener)->ListenCommit(&ctx, {}, {});
  // Only the general form is checked; the code and text depend on how gRPC notices the lost
  // connection.
  EXPECT_NE(err.Message().find("rpc error: code = "), std::string::npos) << err.Message();
}

// A listener service that takes every call and answers none until released
// (or, as a safety net for a broken client, after a long wait).
class SilentService final : public aci::ACIListenerService::Service {
 public:
  grpc::Status ListenFinalizeBlock(grpc::ServerContext*, const aci::ListenFinalizeBlockRequest*,
                                   aci::ListenFinalizeBlockResponse*) override {
    return Hold();
  }
  grpc::Status ListenCommit(grpc::ServerContext*, const aci::ListenCommitRequest*,
                            aci::ListenCommitResponse*) override {
    return Hold();
  }
  void Release() {
    {
      // The flag is set under the lock so that a handler between testing it and going to sleep
      // cannot miss the wake-up. It stays set, so calls arriving later return at once.
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }
  int Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  // The call is counted before the wait, so Calls reports arrivals and not answers. Running out of
  // time also returns OK, which means that a client without a deadline would see success and fail
  // the test.
  grpc::Status Hold() {
    std::unique_lock lock(mu_);
    ++calls_;
    cv_.wait_for(lock, core::testing::kWaitLimit, [this] { return released_; });
    return grpc::Status::OK;
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int calls_ = 0;
};

TEST(StreamingTest, AHungPluginFailsTheCallAtTheDeadline) {
  TempDir dir;
  const std::string address = "unix:" + dir.path() + "/silent.sock";
  // Declared before the server, which holds a raw pointer to it: locals are destroyed in reverse
  // order, so the server goes first.
  SilentService service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(address, grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);

  // Connected first, so that the short deadline is spent on the hung
  // answer rather than on setting the connection up.
  auto channel = grpc::CreateChannel(address, grpc::InsecureChannelCredentials());
  ASSERT_TRUE(channel->WaitForConnected(std::chrono::system_clock::now() + core::testing::kWaitLimit));
  // There is no plugin process here, hence the null owner. The last argument is the time allowed
  // for a call.
  GRPCClient client(channel, nullptr, std::chrono::milliseconds(300));
  TestContext ctx(3, false);
  // Compared as a prefix, since the description after the code is gRPC's own wording.
  const std::string want = "rpc error: code = DeadlineExceeded";
  errors::Error err = client.ListenFinalizeBlock(&ctx, {}, {});
  EXPECT_EQ(err.Message().substr(0, want.size()), want) << err.Message();
  err = client.ListenCommit(&ctx, {}, BankChanges());
  EXPECT_EQ(err.Message().substr(0, want.size()), want) << err.Message();
  // Both reached the plugin, which never answered; the server takes them
  // on its own threads, which may come to them after the client gave up.
  EXPECT_TRUE(core::testing::WaitFor([&] { return service.Calls() == 2; })) << service.Calls();
  // Shutdown waits for handlers still running, and these sit in Hold, so they have to be released
  // first.
  service.Release();
  server->Shutdown();
}

// The death tests run in a re-executed child (threadsafe style: the test
// process has gRPC threads). The child finds the record directory through the
// environment the parent set.
std::string SharedRecordDir() {
  // In the re-executed child the variable is already set, and this returns the parent's directory.
  if (const char* d = std::getenv("QV_STREAM_DEATH_DIR")) return d;
  // Used only for its unique name: the directory is removed on return, while the sibling ending in
  // ".d" stays. The caller's TempDir takes that one over.
  TempDir fresh;
  std::string path = fresh.path() + ".d";
  std::filesystem::create_directory(path);
  ::setenv("QV_STREAM_DEATH_DIR", path.c_str(), 1);
  return path;
}

// Runs in both processes, because the re-executed child goes through the test from the start until
// it reaches EXPECT_EXIT.
void ExpectStopsTheNode(bool commitHook) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both processes hold this directory, but the child leaves through _Exit, which runs no
  // destructors. The pid file therefore survives for the parent to read.
  TempDir rec(SharedRecordDir());
  PluginEnv env(std::string(kTestPlugin) + " " + rec.path());
  auto run = [commitHook] {
    auto listener = NewStreamingPlugin("aci", "info");
    // Status 7 means the plugin did not load and 8 that the hook returned. Neither is the expected
    // 1, so both fail the test and the number tells which it was.
    if (!listener) std::_Exit(7);
    TestContext ctx(9, true);
    if (commitHook) {
      olvenar::aci::ResponseCommit commit;
      commit.set_retain_height(666);
      (void)(*listener)->ListenCommit(&ctx, commit, {});
    } else {
      olvenar::aci::RequestFinalizeBlock req;
      req.set_height(666);
      (void)(*listener)->ListenFinalizeBlock(&ctx, req, {});
    }
    std::_Exit(8);  // not reached: the hook ends the process
  };
  // Matched against the child's standard error. The height is the context's 9, not the 666 that
  // triggers the refusal.
  const char* want = commitHook
                         ? "ERROR test: Commit listening hook failed height=9 err=rpc error: code = Unknown desc = "
                           "listener refused the commit"
                         : "ERROR test: FinalizeBlock listening hook failed height=9 err=rpc error: code = Unknown "
                           "desc = listener refused the block";
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), want);
  ::unsetenv("QV_STREAM_DEATH_DIR");
  pid_t pid = PluginPid(rec.path());
  // Needed for the next check to mean something: a missing pid file gives 0, for which
  // ProcessExists is false as well.
  EXPECT_GT(pid, 0);
  EXPECT_FALSE(ProcessExists(pid)) << "the plugin was ended before the exit";
}

// GoogleTest runs suites whose names end in DeathTest before the others, so these start before the
// tests above have created threads.
TEST(StreamingDeathTest, CommitFailureStopsTheNode) { ExpectStopsTheNode(true); }
TEST(StreamingDeathTest, FinalizeBlockFailureStopsTheNode) { ExpectStopsTheNode(false); }

}  // namespace
}  // namespace framework::store::streaming
