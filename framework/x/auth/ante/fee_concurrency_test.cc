// The fee recipient is process-wide: chains built in other engines of the
// process (tests, state sync) write it while transactions read it.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/x/auth/ante/ante.h"

namespace framework::x::auth::ante {
namespace {

TEST(AnteFees, FeeRecipientModuleIsOneAtomicValue) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          SetFeeRecipientModule(i % 2 ? "fee_collector" : "a_much_longer_fee_recipient_module_name");
        } else {
          const std::string v = FeeRecipientModule();
          EXPECT_TRUE(v == "fee_collector" || v == "a_much_longer_fee_recipient_module_name") << v;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  SetFeeRecipientModule("fee_collector");
}

}  // namespace
}  // namespace framework::x::auth::ante
