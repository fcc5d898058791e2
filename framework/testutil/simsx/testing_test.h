// Test support: a recording reporter, an in-memory bank view and module
// account table, and a chain data source over them.
#ifndef FRAMEWORK_TESTUTIL_SIMSX_TESTING_TEST_H_
#define FRAMEWORK_TESTUTIL_SIMSX_TESTING_TEST_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "collections/testing_fixture.h"
#include "framework/testutil/simsx/environment.h"
#include "framework/types/simulation/types.h"
#include "framework/x/auth/codec/bech32_codec.h"

namespace framework::testutil::simsx::testing {

// Records skip comments and nothing else: outcomes passed to Fail and Success are dropped. Since
// skips is not cleared by any method, IsSkipped stays true after the first skip, and Comment gives
// the latest one.
class RecordingReporter final : public SimulationReporter {
 public:
  std::vector<std::string> skips;
  errors::Error Close() override { return {}; }
  std::string Comment() const override { return skips.empty() ? "" : skips.back(); }
  void Fail(errors::Error, const std::vector<std::string>&) override {}
  bool IsSkipped() const override { return !skips.empty(); }
  void Skip(std::string comment) override { skips.push_back(std::move(comment)); }
  void Success(const simtypes::MsgPtr&, const std::vector<std::string>&) override {}
  simtypes::OperationMsg ToLegacyOperationMsg() const override { return {}; }
  // Returns null, so this reporter suits code that does not use the scoped reporter it asks for.
  std::shared_ptr<SimulationReporter> WithScope(const simtypes::MsgPtr&,
                                                std::vector<std::shared_ptr<SkipHook>>) override {
    return nullptr;
  }
};

class FakeBank final : public BalanceSource {
 public:
  std::map<std::string, types::Coins> balances;  // by address bytes
  std::set<std::string> disabled;                // denominations not send-enabled
  // Mutable because SpendableCoins is const. It counts lookups of unknown addresses too, as the
  // increment comes before the search.
  mutable int fetches = 0;
  bool IsSendEnabledDenom(const core::RequestContext&, std::string_view denom) const override {
    return !disabled.count(std::string(denom));
  }
  types::Coins SpendableCoins(const core::RequestContext&, const types::AccAddress& addr) const override {
    ++fetches;
    auto it = balances.find(addr.Bytes());
    return it == balances.end() ? types::Coins{} : it->second;
  }
};

class FakeModules final : public ModuleAccountSource {
 public:
  // The transparent comparator std::less<> lets find take a string_view without building a
  // std::string.
  std::map<std::string, types::AccAddress, std::less<>> modules;
  std::optional<types::AccAddress> GetModuleAddress(std::string_view name) const override {
    auto it = modules.find(name);
    if (it == modules.end()) return std::nullopt;
    return it->second;
  }
};

// Coins keep the order given, with no sorting, merging or removal of zero amounts, so a test must
// list them in the form it needs.
inline types::Coins C(std::vector<std::pair<std::string, int64_t>> coins) {
  types::Coins out;
  for (auto& [d, a] : coins) out.push_back({d, math::NewInt(a)});
  return out;
}

// Both seeds are fixed, so a test sees the same accounts and draws on each run. Accounts come from
// a separate generator, so changing n does not shift the sequence of r.
struct DataFixture {
  collections::testing::Fixture store;
  simtypes::Rand r{21};
  std::vector<simtypes::Account> accounts;
  std::shared_ptr<FakeBank> bank = std::make_shared<FakeBank>();
  std::shared_ptr<FakeModules> modules = std::make_shared<FakeModules>();
  RecordingReporter reporter;

  explicit DataFixture(int n = 3) {
    simtypes::Rand keys(5);
    accounts = simtypes::RandomAccounts(keys, n);
  }
  // The source receives a pointer to r, so the fixture must outlive it, and sources made from one
  // fixture share a single random sequence. The bank and module table are shared as well.
  ChainDataSource Source() {
    return ChainDataSource(store.ctx, &r, modules, bank, x::auth::codec_::NewBech32Codec("halvoro"), accounts);
  }
};

}  // namespace framework::testutil::simsx::testing

#endif  // FRAMEWORK_TESTUTIL_SIMSX_TESTING_TEST_H_
