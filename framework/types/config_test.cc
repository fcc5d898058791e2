/*
 * Checks a configuration's defaults, setters and sealing, and how GetConfig picks a configuration
 * from the environment variable kConfigScopeEnv. Tests that call GetConfig first build a
 * ConfigScopeGuard, and named scopes differ between tests, because a configuration outlives the
 * guard that selected it. The counters behind readlink and gethostname show whether a later
 * GetConfig repeats the lookup of the process scope. Forking and waiting are tested with a real
 * child process and a real blocked thread.
 */
#include "framework/types/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/core/blocked_test.h"
#include "framework/errors/panic.h"

// This binary's own readlink and gethostname count their calls and do the
// work themselves, so a test can see how often the scope is looked up.
namespace {
std::atomic<int> readlinkCalls{0};
std::atomic<int> hostnameCalls{0};
}  // namespace

// A definition in the executable is found before the C library's, so calls from linked code land
// here. It goes straight to the system call because calling readlink would re-enter this function;
// AT_FDCWD resolves relative paths as readlink does.
extern "C" ssize_t readlink(const char* path, char* buf, size_t size) noexcept {
  readlinkCalls.fetch_add(1);
  return syscall(SYS_readlinkat, AT_FDCWD, path, buf, size);
}

extern "C" int gethostname(char* name, size_t len) noexcept {
  hostnameCalls.fetch_add(1);
  struct utsname u;
  if (uname(&u) != 0) return -1;
  // The >= keeps room for the terminating NUL: an 8-character name needs len 9, and with len 8 the
  // copy below is not reached.
  if (std::strlen(u.nodename) >= len) return -1;
  std::strcpy(name, u.nodename);
  return 0;
}

namespace framework::types {
namespace {

// Selects a configuration scope of its own for the life of the object.
class ConfigScopeGuard {
 public:
  explicit ConfigScopeGuard(const char* scope) {
    // The text is copied into a string because the setenv that follows may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(kConfigScopeEnv)) old_ = old;
    setenv(kConfigScopeEnv, scope, 1);
  }
  // Puts back the exact earlier state, so nested guards unwind correctly in reverse order of
  // construction.
  ~ConfigScopeGuard() {
    if (old_) {
      setenv(kConfigScopeEnv, old_->c_str(), 1);
    } else {
      unsetenv(kConfigScopeEnv);
    }
  }

 private:
  // Holds no value when the variable was unset, which is kept distinct from a variable set to
  // empty text.
  std::optional<std::string> old_;
};

TEST(ConfigTest, DefaultsOfANewConfig) {
  auto config = NewConfig();
  EXPECT_EQ(config->GetBech32AccountAddrPrefix(), "halvoro");
  EXPECT_EQ(config->GetBech32ValidatorAddrPrefix(), "halvorovaloper");
  EXPECT_EQ(config->GetBech32ConsensusAddrPrefix(), "halvorovalcons");
  EXPECT_EQ(config->GetBech32AccountPubPrefix(), "halvoropub");
  EXPECT_EQ(config->GetBech32ValidatorPubPrefix(), "halvorovaloperpub");
  EXPECT_EQ(config->GetBech32ConsensusPubPrefix(), "halvorovalconspub");
  EXPECT_EQ(config->GetPurpose(), 44u);
  EXPECT_EQ(config->GetCoinType(), 118u);
  EXPECT_EQ(config->GetFullBIP44Path(), "m/44'/118'/0'/0/0");
  EXPECT_FALSE(config->GetAddressVerifier());
  EXPECT_FALSE(config->IsSealed());
}

TEST(ConfigTest, SettersChangeTheirPairAndSealingRefusesChanges) {
  auto config = NewConfig();
  config->SetBech32PrefixForAccount("acc", "accp");
  config->SetBech32PrefixForValidator("val", "valp");
  config->SetBech32PrefixForConsensusNode("cons", "consp");
  // 529 differs from the default 118, so the changed coin type and the unchanged path text can be
  // told apart below.
  config->SetCoinType(529);
  EXPECT_EQ(config->GetBech32AccountAddrPrefix(), "acc");
  EXPECT_EQ(config->GetBech32AccountPubPrefix(), "accp");
  EXPECT_EQ(config->GetBech32ValidatorAddrPrefix(), "val");
  EXPECT_EQ(config->GetBech32ValidatorPubPrefix(), "valp");
  EXPECT_EQ(config->GetBech32ConsensusAddrPrefix(), "cons");
  EXPECT_EQ(config->GetBech32ConsensusPubPrefix(), "consp");
  EXPECT_EQ(config->GetCoinType(), 529u);
  EXPECT_EQ(config->GetFullBIP44Path(), "m/44'/118'/0'/0/0");  // the path text is not rebuilt

  EXPECT_EQ(&config->Seal(), config.get());
  EXPECT_EQ(&config->Seal(), config.get());  // sealing twice is harmless
  EXPECT_TRUE(config->IsSealed());

  // A call that returns normally reaches ADD_FAILURE, while an exception of another type escapes
  // the lambda and fails the test.
  const auto expect_sealed_panic = [](auto&& call) {
    try {
      call();
      ADD_FAILURE() << "no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.text(), "Config is sealed");
    }
  };
  expect_sealed_panic([&] { config->SetBech32PrefixForAccount("x", "y"); });
  expect_sealed_panic([&] { config->SetBech32PrefixForValidator("x", "y"); });
  expect_sealed_panic([&] { config->SetBech32PrefixForConsensusNode("x", "y"); });
  expect_sealed_panic([&] { config->SetCoinType(1); });
  expect_sealed_panic([&] { config->SetAddressVerifier(nullptr); });
  // The refused calls must leave the earlier values in place, not merely throw.
  EXPECT_EQ(config->GetBech32AccountAddrPrefix(), "acc");
  EXPECT_EQ(config->GetCoinType(), 529u);
}

TEST(ConfigTest, ScopesSelectSeparateConfigurations) {
  Config* a = nullptr;
  {
    ConfigScopeGuard scope("config-test-a");
    a = &GetConfig();
    EXPECT_EQ(a, &GetConfig());  // one configuration per scope
    // The 7 marks this configuration: scope b still reads 118, and returning to scope a reads 7
    // again.
    a->SetCoinType(7);
  }
  {
    ConfigScopeGuard scope("config-test-b");
    EXPECT_NE(&GetConfig(), a);
    EXPECT_EQ(GetConfig().GetCoinType(), 118u);
  }
  {
    ConfigScopeGuard scope("config-test-a");
    EXPECT_EQ(&GetConfig(), a);
    EXPECT_EQ(GetConfig().GetCoinType(), 7u);
  }
  {
    // An empty variable counts as unset: the process's own scope.
    ConfigScopeGuard scope("");
    EXPECT_NE(&GetConfig(), a);
  }
}

TEST(ConfigTest, TheProcessScopeIsLookedUpOncePerProcess) {
  ConfigScopeGuard unset("");  // empty: the process's own scope
  Config& first = GetConfig();
  // Read after the first GetConfig, which may itself do the lookup; only the 4000 calls from the
  // threads must add nothing.
  const int readlinks = readlinkCalls.load(), hostnames = hostnameCalls.load();
  std::vector<std::thread> threads;
  std::atomic<int> others{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        if (&GetConfig() != &first) others.fetch_add(1);
      }
    });
  }
  // Joining comes before the next guard, since setenv must not run while other threads may be
  // reading the environment.
  for (auto& t : threads) t.join();
  EXPECT_EQ(others.load(), 0);
  EXPECT_EQ(readlinkCalls.load(), readlinks);
  EXPECT_EQ(hostnameCalls.load(), hostnames);
  {
    // The variable still selects its scope on every call, and unsetting it
    // again returns to the same process scope.
    ConfigScopeGuard scope("config-test-once");
    EXPECT_NE(&GetConfig(), &first);
  }
  EXPECT_EQ(&GetConfig(), &first);
}

TEST(ConfigTest, AForkedChildHasAProcessScopeOfItsOwn) {
  ConfigScopeGuard unset("");
  const Config* parent = &GetConfig();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child has a copy of the parent's memory, so the parent's object still occupies its address
  // there and a different address means a different object. _exit skips the exit handlers and
  // buffered output inherited from the parent.
  if (child == 0) _exit(&GetConfig() == parent ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The exit status has meaning only after a normal exit; a child killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child kept its parent's configuration";
  EXPECT_EQ(&GetConfig(), parent);
}

TEST(ConfigTest, GetSealedConfigWaitsForTheSeal) {
  ConfigScopeGuard scope("config-test-sealed");
  Config& config = GetConfig();

  // Cancellation and deadline end the wait with their errors.
  std::stop_source cancelled;
  cancelled.request_stop();
  auto r = GetSealedConfig(cancelled.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "context canceled");
  // A default stop token can never be stopped, so only the deadline can end this wait.
  r = GetSealedConfig(std::stop_token(), std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");

  // A waiter blocked before the seal is woken by it.
  errors::Error waited = errors::New("not run");
  core::testing::PublishedID waiting{0};
  std::thread waiter([&] {
    waiting = core::testing::ThreadID();
    waited = config.WaitSealed(std::stop_token());
  });
  // The waiter publishes its thread id before it waits, which lets the seal be held back until
  // that thread is asleep.
  EXPECT_TRUE(core::testing::WaitUntilAsleep(waiting));
  config.Seal();
  waiter.join();
  EXPECT_FALSE(waited) << waited.Message();

  r = GetSealedConfig(std::stop_token());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, &config);
}

}  // namespace
}  // namespace framework::types
