// Kills a child running the application on a goleveldb home in the end
// block where a consensus-key rotation applies and a validator unbonding,
// an unbonding delegation and a redelegation mature: at each staking hook
// call of that end block and before each database write of that height.
// Restarted, the child replays from its last commit, and every app hash it
// reports equals the uninterrupted run's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/store/db/testutil_test.h"
#include "tests/staking_crash/chain.h"

namespace tests::staking_crash {
namespace {

struct Outcome {
  int status = 0;
  std::string out;
};

Outcome RunChild(const std::string& home, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> all{QV_STAKING_CRASH_CHILD, home};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  Outcome o;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) o.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, &o.status, 0);
  return o;
}

bool Killed(const Outcome& o) { return WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGKILL; }
bool Finished(const Outcome& o) { return WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0; }

// The child's report: the height it opened at with its hash, each block's
// hash, and the tagged lines of the target height.
struct Report {
  int64_t opened = -1;
  std::string openedHash;
  std::map<int64_t, std::string> blocks;
  std::map<std::string, std::string> tagged;  // "hooks", "writes", "events": the rest of the line
};

Report Parse(const std::string& out) {
  Report r;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "opened") {
      ls >> r.opened >> r.openedHash;
    } else if (tag == "block") {
      int64_t h = 0;
      std::string hash;
      if (ls >> h >> hash) r.blocks[h] = hash;
    } else {
      std::string rest;
      std::getline(ls, rest);
      r.tagged[tag] = rest;
    }
  }
  return r;
}

using TempHome = framework::store::db::testing::TempDir;

// The uninterrupted run, once for the suite.
const Report& Reference() {
  static const Report r = [] {
    TempHome home;
    Outcome o = RunChild(home.path(), {"run"});
    EXPECT_TRUE(Finished(o)) << "status " << o.status << "\n" << o.out;
    return Parse(o.out);
  }();
  return r;
}

long Count(const Report& r, const std::string& tag) {
  auto it = r.tagged.find(tag);
  return it == r.tagged.end() ? -1 : std::stol(it->second);
}

// A child killed by `args` at the target height, then run again on the
// same home: it reopens below or at the target height, replays the rest,
// and reports the reference's hashes.
void KillAndReplay(const std::vector<std::string>& args, bool commitMayLand) {
  const Report& ref = Reference();
  TempHome home;
  Outcome killed = RunChild(home.path(), args);
  ASSERT_TRUE(Killed(killed)) << "not killed at " << args[0] << " " << args[1] << ": status " << killed.status << "\n"
                              << killed.out;
  const Report before = Parse(killed.out);
  EXPECT_EQ(before.blocks.count(kTargetHeight), 0u) << "the killed run reported the target height";
  for (const auto& [h, hash] : before.blocks) EXPECT_EQ(hash, ref.blocks.at(h)) << "height " << h;

  Outcome again = RunChild(home.path(), {"run"});
  ASSERT_TRUE(Finished(again)) << "status " << again.status << "\n" << again.out;
  const Report after = Parse(again.out);
  if (commitMayLand) {
    EXPECT_TRUE(after.opened == kTargetHeight - 1 || after.opened == kTargetHeight) << after.opened;
  } else {
    EXPECT_EQ(after.opened, kTargetHeight - 1) << "a kill inside the end block left a commit";
  }
  EXPECT_EQ(after.openedHash, ref.blocks.at(after.opened));
  for (int64_t h = after.opened + 1; h <= kLastHeight; ++h) {
    ASSERT_EQ(after.blocks.count(h), 1u) << "height " << h << " not replayed\n" << again.out;
    EXPECT_EQ(after.blocks.at(h), ref.blocks.at(h)) << "height " << h;
  }
}

TEST(StakingEndBlockCrash, TheTargetEndBlockDoesItAll) {
  const Report& ref = Reference();
  ASSERT_EQ(ref.blocks.size(), static_cast<size_t>(kLastHeight));
  const std::string& events = ref.tagged.at("events");
  for (const char* e : {"apply_cons_pubkey_rotation", "complete_unbonding", "complete_redelegation"}) {
    EXPECT_NE(events.find(e), std::string::npos) << e << " not in" << events;
  }
  const std::string& hooks = ref.tagged.at("hooks");
  EXPECT_NE(hooks.find("AfterValidatorConsKeyUpdated"), std::string::npos) << hooks;
  EXPECT_NE(hooks.find("AfterValidatorRemoved"), std::string::npos) << hooks;
  EXPECT_GT(Count(ref, "writes"), 0);
}

TEST(StakingEndBlockCrash, KilledAtEachHookCallReplaysTheBlock) {
  const long calls = Count(Reference(), "hooks");
  ASSERT_GE(calls, 2);
  for (long k = 1; k <= calls; ++k) {
    SCOPED_TRACE("hook call " + std::to_string(k));
    KillAndReplay({"hook", std::to_string(k)}, false);
  }
}

// Every database write of the target height's commit, the first and the
// last included: a kill before any of them.
TEST(StakingEndBlockCrash, KilledAtEachStoreWriteReplaysTheBlock) {
  const long writes = Count(Reference(), "writes");
  ASSERT_GT(writes, 0);
  for (long n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    KillAndReplay({"write", std::to_string(n)}, true);
  }
}

}  // namespace
}  // namespace tests::staking_crash
