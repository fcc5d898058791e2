/*
 * Exercises the plugin client on two levels. The command splitter and the handshake parser are
 * called directly with strings, while the client tests start the real test plugin binary as a
 * child process and follow it from Start to Kill. ConfigFor supplies settings that work, which the
 * failure cases then spoil one at a time, and StartError runs such a start and returns its
 * message. The plugin binary takes a record directory as its first argument, so those tests hold a
 * TempDir for as long as the child may write there.
 */
#include "framework/store/streaming/plugin.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "framework/store/streaming/streaming.h"
#include "framework/store/streaming/test_util_test.h"

namespace framework::store::streaming::plugin {
namespace {

using streaming::testing::kTestPlugin;
using streaming::testing::ProcessExists;
using streaming::testing::TempDir;

// The 20 second timeout is a ceiling for slow machines, and the hang case below replaces it with a
// shorter one.
ClientConfig ConfigFor(const std::string& commandLine) {
  ClientConfig config;
  config.Handshake = Handshake();
  config.Plugins = PluginMap();
  config.Command = ParseCommand(commandLine);
  config.StartTimeout = std::chrono::seconds(20);
  return config;
}

// Besides returning the message, this checks that a failed start leaves nothing behind: the client
// counts as exited and names no socket directory. The failure cases that go through it get that
// check too.
std::string StartError(ClientConfig config) {
  auto client = Client::New(std::move(config));
  errors::Error err = client->Start();
  EXPECT_TRUE(client->Exited());
  EXPECT_TRUE(client->SocketDir().empty());
  return err.Message();
}

TEST(PluginCommandTest, SplitsOnWhiteSpaceOnly) {
  // Quotes do not group words, so 'b c' yields "'b" and "c'". Tabs and newlines separate like
  // spaces, runs of them add no empty words, and Args[0] repeats Path.
  Cmd cmd = ParseCommand("  /bin/prog\ta  'b c' $HOME \"d\"\n;e  ");
  EXPECT_EQ(cmd.Path, "/bin/prog");
  EXPECT_EQ(cmd.Args, (std::vector<std::string>{"/bin/prog", "a", "'b", "c'", "$HOME", "\"d\"", ";e"}));
  EXPECT_TRUE(ParseCommand(" \t ").Args.empty());
  EXPECT_TRUE(ParseCommand("").Path.empty());
}

TEST(PluginHandshakeTest, AcceptsOnlyTheAgreedLine) {
  HandshakeConfig hs = Handshake();
  // Being allowed and being supported are separate checks: netrpc is on this list, yet the last
  // row below is still refused.
  std::vector<std::string> allowed{"netrpc", "grpc"};
  auto ok = ParseHandshakeLine("1|1|unix|/run/d/plugin.sock|grpc", hs, allowed, "/run/d");
  ASSERT_TRUE(ok.has_value()) << ok.error().Message();
  EXPECT_EQ(*ok, "/run/d/plugin.sock");

  // From the third row on, one part of the accepted line is changed. The "/run/d/../plugin.sock"
  // row starts with the right directory but resolves to /run/plugin.sock, so a mere prefix check
  // would let it through.
  const std::pair<std::string, std::string> bad[] = {
      {"", "want 5 fields"},
      {"hello world", "want 5 fields"},
      {"1|1|unix|/run/d/plugin.sock|grpc|x", "want 5 fields"},
      {"2|1|unix|/run/d/plugin.sock|grpc", "incompatible core plugin protocol version 2"},
      {"1|x|unix|/run/d/plugin.sock|grpc", "not a number"},
      {"1|2|unix|/run/d/plugin.sock|grpc", "incompatible plugin API version: plugin 2, node 1"},
      {"1|1|tcp|127.0.0.1:1234|grpc", "unsupported network \"tcp\""},
      {"1|1|unix|/tmp/elsewhere.sock|grpc", "the socket must be /run/d/plugin.sock"},
      {"1|1|unix|/run/d/../plugin.sock|grpc", "the socket must be"},
      {"1|1|unix|/run/d/plugin.sock|http", "protocol \"http\" is not allowed"},
      {"1|1|unix|/run/d/plugin.sock|netrpc", "protocol \"netrpc\" is not supported"},
  };
  for (const auto& [line, want] : bad) {
    auto r = ParseHandshakeLine(line, hs, allowed, "/run/d");
    ASSERT_FALSE(r.has_value()) << line;
    EXPECT_NE(r.error().Message().find(want), std::string::npos) << line << " -> " << r.error().Message();
    EXPECT_NE(r.error().Message().find("invalid plugin handshake"), std::string::npos);
  }
  // The line accepted at the top fails once grpc is missing from the allowed list.
  EXPECT_FALSE(ParseHandshakeLine("1|1|unix|/run/d/plugin.sock|grpc", hs, {"netrpc"}, "/run/d").has_value());
}

TEST(PluginClientTest, StartsWithAPrivateSocketAndKillsAndReaps) {
  TempDir rec;
  auto client = Client::New(ConfigFor(std::string(kTestPlugin) + " " + rec.path()));
  // An Error tests true when it holds a failure, so false here means the start worked. The second
  // Start must fail without disturbing the running process.
  ASSERT_FALSE(client->Start()) << "start";
  EXPECT_TRUE(client->Start()) << "a client starts once";
  EXPECT_FALSE(client->Exited());

  struct stat st {};
  ASSERT_EQ(::stat(client->SocketDir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // lstat does not follow links, so a symbolic link in the socket's place would fail the S_ISSOCK
  // check.
  ASSERT_EQ(::lstat(client->SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::path(client->SocketPath()).parent_path(), client->SocketDir());

  auto unknown = client->Dispense("nope");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "unknown plugin type: nope");
  EXPECT_TRUE(client->Dispense("aci").has_value());

  // Both are saved first, because the checks after Kill need the old process id and directory.
  pid_t pid = client->Pid();
  std::string dir = client->SocketDir();
  client->Kill();
  EXPECT_TRUE(client->Exited());
  // ProcessExists also counts zombies, so false means that the child was reaped and not merely
  // signalled.
  EXPECT_FALSE(ProcessExists(pid));
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_FALSE(client->Dispense("aci").has_value());
  client->Kill();  // idempotent
}

TEST(PluginClientTest, StartFailuresAreClearAndBounded) {
  TempDir rec;
  const std::string plugin = std::string(kTestPlugin) + " " + rec.path();
  // One clock covers the whole series. Its limit equals a single default start timeout, so no case
  // may wait that timeout out.
  auto started = std::chrono::steady_clock::now();

  EXPECT_EQ(StartError(ConfigFor("  ")), "plugin command is empty");
  EXPECT_NE(StartError(ConfigFor("qv-no-such-plugin-binary")).find("plugin executable qv-no-such-plugin-binary not found"),
            std::string::npos);
  EXPECT_NE(StartError(ConfigFor("/nonexistent/qv-plugin")).find("is not an executable file"), std::string::npos);

  ClientConfig wrongCookie = ConfigFor(plugin);
  wrongCookie.Handshake.MagicCookieValue = "00000000-0000-0000-0000-000000000000";
  EXPECT_NE(StartError(wrongCookie).find("exited before completing the handshake (exit status 1)"), std::string::npos);

  // Status 3 is what the plugin's main returns for --exit-early, so the message must carry the
  // child's real exit status.
  EXPECT_NE(StartError(ConfigFor(plugin + " --exit-early")).find("exited before completing the handshake (exit status 3)"),
            std::string::npos);

  ClientConfig newer = ConfigFor(plugin);
  newer.Handshake.ProtocolVersion = 2;
  EXPECT_NE(StartError(newer).find("incompatible plugin API version: plugin 1, node 2"), std::string::npos);

  ClientConfig hang = ConfigFor(plugin + " --hang");
  // With --hang the plugin prints no handshake and blocks reading standard input, which leaves the
  // timeout to end Start.
  hang.StartTimeout = std::chrono::milliseconds(300);
  EXPECT_NE(StartError(hang).find("timeout while waiting for plugin"), std::string::npos);

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(PluginClientTest, CleanupClientsEndsEveryLiveClient) {
  TempDir a, b;
  auto first = Client::New(ConfigFor(std::string(kTestPlugin) + " " + a.path()));
  auto second = Client::New(ConfigFor(std::string(kTestPlugin) + " " + b.path()));
  ASSERT_FALSE(first->Start());
  ASSERT_FALSE(second->Start());
  // No client is passed in: the call finds the live ones by itself.
  CleanupClients();
  EXPECT_TRUE(first->Exited());
  EXPECT_TRUE(second->Exited());
  EXPECT_FALSE(ProcessExists(first->Pid()));
  EXPECT_FALSE(ProcessExists(second->Pid()));
}

}  // namespace
}  // namespace framework::store::streaming::plugin
