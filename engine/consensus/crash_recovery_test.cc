// A single validator killed and restarted over and over: the parent runs
// the node in a child process (this binary, started with QV_CRASH_HOME),
// kills it with SIGKILL at random moments and makes it exit at each crash
// point, and checks that every restart grows the chain, the stores agree
// and the signer never had to refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <thread>

#include "engine/consensus/node_test_util.h"

namespace engine::consensus {
namespace {

using testutil::TestNode;

// Crash points passed in one height of one validator: its two votes, five
// in finishing the height, four in applying the block.
constexpr int kFailPointsPerHeight = 11;

// ---- the child ---------------------------------------------------------------

// Prints "start <h>", then "height <h>" for every new height; with
// QV_CRASH_EXIT_AT it stops cleanly at that height and prints "refusals
// <n>". A mismatch of the stores at start prints "mismatch".
[[noreturn]] void RunChild(const char* home) {
  const char* exit_at = std::getenv("QV_CRASH_EXIT_AT");
  TestNode n(home);
  if (Error err = n.Open()) {
    std::cout << "open failed: " << err.Message() << std::endl;
    std::_Exit(3);
  }
  int64_t h = n.block_store->Height();
  auto st = n.state_store->Load();
  auto info = n.app->Info(framework::core::Background(), olvenar::aci::RequestInfo());
  if (!st || !info || st->LastBlockHeight != h || info->last_block_height() != h) {
    std::cout << "mismatch" << std::endl;
    std::_Exit(4);
  }
  std::cout << "start " << h << std::endl;
  if (Error err = n.Start()) {
    std::cout << "start failed: " << err.Message() << std::endl;
    std::_Exit(5);
  }
  const int64_t stop = exit_at ? std::atoll(exit_at) : INT64_MAX;
  for (;;) {
    const int64_t now = n.block_store->Height();
    for (; h < now; ++h) std::cout << "height " << h + 1 << std::endl;
    if (h >= stop) break;
    if (n.log->Count("CONSENSUS FAILURE!!!") > 0) {
      std::cout << "failure" << std::endl;
      std::_Exit(6);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  n.Close();
  std::cout << "refusals " << testutil::FileTestSigner(std::string(home) + "/data/signer_state", 0).Refusals()
            << std::endl;
  std::_Exit(0);
}

// ---- the parent --------------------------------------------------------------

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buf;

  Child(const std::string& home, const std::vector<std::string>& env) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      setenv("QV_CRASH_HOME", home.c_str(), 1);
      unsetenv("FAIL_TEST_INDEX");
      unsetenv("QV_CRASH_EXIT_AT");
      for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
      execl("/proc/self/exe", "child", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
  // The next line, or "" on time-out or end of output.
  std::string Line(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf.find('\n'); nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char tmp[512];
      const ssize_t n = read(out, tmp, sizeof tmp);
      if (n <= 0) return "";
      buf.append(tmp, static_cast<size_t>(n));
    }
  }
  // Skips lines until one starting with `prefix`; its remainder, or nullopt.
  std::optional<std::string> Until(const std::string& prefix) {
    for (;;) {
      std::string l = Line();
      if (l.empty()) return std::nullopt;
      if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
    }
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  void Kill() {
    kill(pid, SIGKILL);
    Wait();
  }
};

// One restart: it must come up with its stores in agreement and grow two
// heights; then it is killed after `linger`.
void RestartGrowAndKill(const std::string& home, std::chrono::microseconds linger) {
  Child c(home, {});
  auto start = c.Until("start ");
  ASSERT_TRUE(start) << "the node did not start";
  const int64_t h = std::stoll(*start);
  for (;;) {
    auto got = c.Until("height ");
    ASSERT_TRUE(got) << "no growth after a restart at " << h;
    if (std::stoll(*got) >= h + 2) break;
  }
  std::this_thread::sleep_for(linger);
  c.Kill();
}

TEST(ConsensusCrashRecovery, KilledAtRandomAndAtEveryCrashPoint) {
  const auto home = (std::filesystem::temp_directory_path() / fmt::format("cs-crash-{}", ::getpid())).string();
  std::filesystem::remove_all(home);
  const uint64_t seed = std::random_device{}();
  std::cout << "crash recovery seed " << seed << std::endl;
  RecordProperty("seed", std::to_string(seed));
  std::mt19937_64 rng(seed);

  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(fmt::format("kill {} (seed {})", i, seed));
    RestartGrowAndKill(home, std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    if (HasFatalFailure()) return;
  }
  for (int i = 0; i < kFailPointsPerHeight; ++i) {
    SCOPED_TRACE(fmt::format("crash point {}", i));
    {
      Child c(home, {fmt::format("FAIL_TEST_INDEX={}", i)});
      auto line = c.Until("*** fail-test ");
      ASSERT_TRUE(line) << "crash point " << i << " was not reached";
      EXPECT_EQ(*line, fmt::format("{} ***", i));
      EXPECT_EQ(c.Wait(), 1);
    }
    RestartGrowAndKill(home, std::chrono::microseconds(0));
    if (HasFatalFailure()) return;
  }

  // A clean last run, then the stores are read here.
  int64_t top = 0;
  {
    Child probe(home, {});
    auto start = probe.Until("start ");
    ASSERT_TRUE(start);
    probe.Kill();
    top = std::stoll(*start);
  }
  {
    Child c(home, {fmt::format("QV_CRASH_EXIT_AT={}", top + 2)});
    auto refusals = c.Until("refusals ");
    ASSERT_TRUE(refusals);
    EXPECT_EQ(*refusals, "0");
    EXPECT_EQ(c.Wait(), 0);
  }
  // A byte flipped in the last record of the log (the unfinished height):
  // the restart repairs the log once and goes on.
  {
    const std::string head = home + "/data/cs.wal/wal";
    const auto size = std::filesystem::file_size(head);
    std::fstream f(head, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(size - 3));
    char ch = 0;
    f.get(ch);
    f.seekp(static_cast<std::streamoff>(size - 3));
    f.put(static_cast<char>(ch ^ 0x10));
    f.close();
    RestartGrowAndKill(home, std::chrono::microseconds(0));
    EXPECT_TRUE(std::filesystem::exists(head + ".CORRUPTED"));
  }
  TestNode n(home);
  ASSERT_FALSE(n.Open());
  EXPECT_GE(n.block_store->Height(), top + 2);
  // Every restart grew the chain by two heights at least.
  EXPECT_GE(top, 2 * (30 + kFailPointsPerHeight));
  std::cout << "final height " << n.block_store->Height() << std::endl;
  auto st = n.state_store->Load();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->LastBlockHeight, n.block_store->Height());
  EXPECT_EQ(n.signer->Refusals(), 0);
  n.Close();
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace engine::consensus

int main(int argc, char** argv) {
  if (const char* home = std::getenv("QV_CRASH_HOME")) engine::consensus::RunChild(home);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
