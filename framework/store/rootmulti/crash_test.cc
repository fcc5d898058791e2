// Kills a committing child process at random moments and checks that the
// multistore reopens at a complete version every time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "framework/core/wait_test.h"
#include "framework/store/rootmulti/testutil_test.h"

namespace framework::store::rootmulti {
namespace {

using namespace testing;

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child spawn(const std::string& dir) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(QV_ROOTMULTI_CRASH_CHILD, QV_ROOTMULTI_CRASH_CHILD, dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return Child{pid, fds[0]};
}

// Reads until the first full line (or the shared wait limit passes), so that
// a kill can land inside the commit loop whatever the start-up time.
std::string readFirstLine(int fd) {
  std::string out;
  char buf[4096];
  const auto end = std::chrono::steady_clock::now() + core::testing::kWaitLimit;
  while (out.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string readAll(int fd, std::string out = {}) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST(RootMultiCrash, KilledCommitsReopenAtACompleteVersion) {
  TempDir dir;
  std::mt19937 rng(12345);
  std::map<int64_t, std::string> reported;  // version -> app hash hex, of the current history
  int64_t maxSeen = 0;
  for (int round = 0; round < 50; ++round) {
    Child c = spawn(dir.path.string());
    // Most kills land among commits; some during start-up and loading.
    std::string early = rng() % 4 != 0 ? readFirstLine(c.out) : std::string();
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
    ::kill(c.pid, SIGKILL);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended by itself, status " << status;

    std::istringstream lines(readAll(c.out, std::move(early)));
    int64_t lastReported = -1;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream ls(line);
      int64_t v = 0;
      std::string hash;
      if (!(ls >> v >> hash) || hash.size() != 64) continue;  // a line cut by the kill
      reported[v] = hash;  // a later run may commit a version again after a crash
      lastReported = v;
    }

    auto database = openLevelDB(dir);
    auto root = NewStore(database, nullptr);
    std::vector<types::StoreKeyRef> keys;
    for (const char* name : {"acc", "bank", "staking"}) {
      keys.push_back(types::NewKVStoreKey(name));
      root->MountStoreWithDB(keys.back(), types::StoreType::StoreTypeVARNEL, nullptr);
    }
    root->MountStoreWithDB(types::NewTransientStoreKey("tkey"), types::StoreType::StoreTypeTransient, nullptr);
    ASSERT_FALSE(root->LoadLatestVersion()) << "round " << round;
    const types::CommitID id = root->LastCommitID();
    for (const auto& k : keys) {
      EXPECT_EQ(treeOf(*root, k).LastCommitID().Version, id.Version) << "round " << round << " store " << k->Name();
    }
    // The trees hold exactly the recorded version.
    if (id.Version > 0) {
      EXPECT_EQ(root->WorkingHash(), id.Hash) << "round " << round;
    }
    const int64_t base = lastReported >= 0 ? lastReported : maxSeen;
    ASSERT_TRUE(id.Version == base || id.Version == base + 1)
        << "round " << round << ": reopened at " << id.Version << ", expected " << base << " or one more";
    // Every version still in the history was reported with this hash; the
    // one after the last report (metadata written, report not) was not.
    if (auto it = reported.find(id.Version); it != reported.end()) {
      EXPECT_EQ(core::HexLower(id.Hash), it->second) << "round " << round << " version " << id.Version;
    } else if (id.Version > 0) {
      EXPECT_EQ(id.Version, base + 1) << "round " << round;
    }
    // What lies above the reopened version is gone from the history.
    reported.erase(reported.upper_bound(id.Version), reported.end());
    if (id.Version > 0) reported[id.Version] = core::HexLower(id.Hash);
    maxSeen = id.Version;
    ASSERT_FALSE(database->Close());
  }
  EXPECT_GT(maxSeen, 0);
}

}  // namespace
}  // namespace framework::store::rootmulti
