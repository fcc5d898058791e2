#include "framework/types/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "framework/errors/panic.h"

namespace framework::types {
namespace {

// Selects a configuration scope of its own for the life of the object.
class ScopedConfigScope {
 public:
  explicit ScopedConfigScope(const char* scope) {
    if (const char* old = std::getenv(kConfigScopeEnv)) old_ = old;
    setenv(kConfigScopeEnv, scope, 1);
  }
  ~ScopedConfigScope() {
    if (old_) {
      setenv(kConfigScopeEnv, old_->c_str(), 1);
    } else {
      unsetenv(kConfigScopeEnv);
    }
  }

 private:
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
  EXPECT_EQ(config->GetBech32AccountAddrPrefix(), "acc");
  EXPECT_EQ(config->GetCoinType(), 529u);
}

TEST(ConfigTest, ScopesSelectSeparateConfigurations) {
  Config* a = nullptr;
  {
    ScopedConfigScope scope("config-test-a");
    a = &GetConfig();
    EXPECT_EQ(a, &GetConfig());  // one configuration per scope
    a->SetCoinType(7);
  }
  {
    ScopedConfigScope scope("config-test-b");
    EXPECT_NE(&GetConfig(), a);
    EXPECT_EQ(GetConfig().GetCoinType(), 118u);
  }
  {
    ScopedConfigScope scope("config-test-a");
    EXPECT_EQ(&GetConfig(), a);
    EXPECT_EQ(GetConfig().GetCoinType(), 7u);
  }
  {
    // An empty variable counts as unset: the process's own scope.
    ScopedConfigScope scope("");
    EXPECT_NE(&GetConfig(), a);
  }
}

TEST(ConfigTest, GetSealedConfigWaitsForTheSeal) {
  ScopedConfigScope scope("config-test-sealed");
  Config& config = GetConfig();

  // Cancellation and deadline end the wait with their errors.
  std::stop_source cancelled;
  cancelled.request_stop();
  auto r = GetSealedConfig(cancelled.get_token());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "context canceled");
  r = GetSealedConfig(std::stop_token(), std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "context deadline exceeded");

  // A waiter blocked before the seal is woken by it.
  errors::Error waited = errors::New("not run");
  std::thread waiter([&] { waited = config.WaitSealed(std::stop_token()); });
  config.Seal();
  waiter.join();
  EXPECT_FALSE(waited) << waited.Message();

  r = GetSealedConfig(std::stop_token());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, &config);
}

}  // namespace
}  // namespace framework::types
