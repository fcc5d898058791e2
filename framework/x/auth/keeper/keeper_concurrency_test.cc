// One keeper serves the state machine and queries at once, each on its own
// branch: concurrent reads share only the keeper's read-only settings and
// the codec's once-computed type check.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/store/cachemulti/store.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/keeper/testing_test.h"

namespace framework::x::auth::keeper {
namespace {

using testing::Addr;

TEST(AccountKeeperConcurrency, BranchesReadAtOnce) {
  testing::KeeperEnv env;
  {
    auto fill = env.NewCtx(1, "", -1);
    for (char c = 'a'; c < 'a' + 16; ++c) env.keeper.SetAccount(fill, types::NewBaseAccount(Addr(c), nullptr, 0x100 + c, 1));
    std::static_pointer_cast<store::cachemulti::Store>(fill.MultiStore())->Write();
  }
  // A fresh keeper: its codec's first decodes happen on the threads.
  AccountKeeper k(env.keeper);
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      auto branch = env.NewCtx(2, "", -1);
      for (int round = 0; round < 50; ++round) {
        for (char c = 'a'; c < 'a' + 16; ++c) {
          auto acc = k.GetAccount(branch, Addr(c));
          if (acc && acc->GetAccountNumber() == static_cast<uint64_t>(0x100 + c)) ++found[t];
        }
        (void)k.GetModuleAccount(branch, "mint");  // created in this branch only
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int n : found) EXPECT_EQ(n, 50 * 16);
  EXPECT_FALSE(k.HasAccount(env.NewCtx(3, "", -1), AccAddress(k.GetModuleAddress("mint").value())));
}

}  // namespace
}  // namespace framework::x::auth::keeper
