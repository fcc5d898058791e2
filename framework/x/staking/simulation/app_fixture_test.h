// Test and benchmark support: the assembled application on an in-memory
// database, started from a random staking genesis over simulation
// accounts, with blocks driven by hand: a block's context is opened, the
// caller delivers its simulated transactions into it, then the block is
// finalised (begin and end blocks) and committed.
#ifndef FRAMEWORK_X_STAKING_SIMULATION_APP_FIXTURE_TEST_H_
#define FRAMEWORK_X_STAKING_SIMULATION_APP_FIXTURE_TEST_H_

#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/types/address_hash.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/staking/module.h"
#include "framework/x/staking/simulation/simulation.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::staking::simulation::testing {

namespace ft = ::framework::types;

class SimChain {
 public:
  static constexpr char kChain[] = "staking-sim";
  static constexpr int64_t kBlockSeconds = 3 * 3600;

  std::unique_ptr<::app::App> app;
  std::vector<sim::Account> accounts;
  AccountKeeperPtr ak;
  BankKeeperPtr bk;
  KeeperPtr k;
  int64_t height = 1;
  int64_t time = 1700000000;
  std::vector<std::string> appHashes;  // of every finalised block, in order

  // `accounts` simulation accounts from `seed`, each holding `stake`; the
  // first `bonded` of them validators of `stake` each, from the staking
  // genesis drawn with the same seed.
  SimChain(int64_t seed, int accountCount, int64_t bonded, int64_t stake = 1000000000) {
    auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
    if (!db) throw errors::Panic(db.error());
    app = ::app::App::New(core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)), true,
                          std::make_shared<server::types::MapAppOptions>(), {baseapp::SetChainID(kChain)});
    k = app->StakingKeeper;
    ak = NewAccountKeeperView(bank::accounts::NewAuthAccountKeeper(app->AuthKeeper));
    bk = NewBankKeeperView(*app->BankKeeper);

    sim::Rand keys(seed);
    accounts = sim::RandomAccounts(keys, accountCount);
    sim::Rand r(seed);
    sim::SimulationState state;
    state.Cdc = &app->AppCodec();
    state.Rand = &r;
    state.Accounts = accounts;
    state.InitialStake = math::NewInt(stake);
    state.NumBonded = bonded;
    state.BondDenom = "stake";
    RandomizedGenState(state);

    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(time);
    init.set_app_state_bytes(AppState(state.GenState.at("staking"), stake, bonded));
    if (auto res = app->Base().InitChain(init); !res) throw errors::Panic(res.error());
    Finish();
  }

  // The next block's context, at kBlockSeconds after the last.
  ft::Context Begin() {
    ++height;
    time += kBlockSeconds;
    return Reopen();
  }
  // The open block's context anew, over the committed state: what was
  // delivered into it since Begin is gone.
  ft::Context Reopen() { return app->Base().NewNextBlockContext(Header()); }
  // Begin and end blocks over what was delivered, then the commit.
  void Finish() {
    olvenar::aci::RequestFinalizeBlock b;
    b.set_height(height);
    b.mutable_time()->set_seconds(time);
    auto res = app->Base().FinalizeBlock(b);
    if (!res) throw errors::Panic(res.error());
    appHashes.push_back(res->app_hash());
    if (auto c = app->Base().Commit(); !c) throw errors::Panic(c.error());
  }
  // Drops every validator record from the block's branch: a chain that
  // cannot start without validators, seen as one that has none.
  void DropValidatorRecords(const ft::Context& ctx) const {
    auto store = ctx.KVStore(app->GetKey("staking"));
    std::vector<core::Bytes> keys;
    for (auto it = store->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      if (it->Key().starts_with(st::ValidatorsKey)) keys.emplace_back(it->Key());
    }
    for (const auto& key : keys) store->Delete(key);
  }
  // The committed state.
  ft::Context Committed() { return app->Base().NewUncachedContext(false, Header()); }

 private:
  olvenar::types::Header Header() const {
    olvenar::types::Header h;
    h.set_chain_id(kChain);
    h.set_height(height);
    h.mutable_time()->set_seconds(time);
    return h;
  }
  // The default genesis with the staking section, the accounts, their
  // balances and the not-bonded pool holding the genesis validators' stake.
  std::string AppState(const std::string& staking, int64_t stake, int64_t bonded) const {
    auto g = app->Runtime().DefaultGenesis();
    std::string accs, balances;
    for (size_t i = 0; i < accounts.size(); ++i) {
      accs += (i ? "," : "") + std::string(R"({"@type":"/halvoro.auth.v1beta1.BaseAccount","address":")") +
              accounts[i].AddressBech32 + R"(","account_number":")" + std::to_string(i) + R"(","sequence":"0"})";
      balances += (i ? "," : "") + Balance(accounts[i].AddressBech32, stake);
    }
    if (bonded > 0) {
      balances += "," + Balance(ft::AccAddress(ft::Module("not_bonded_tokens_pool")).String(), stake * bonded);
    }
    const int64_t supply = stake * (static_cast<int64_t>(accounts.size()) + bonded);
    g["auth"] = R"({"params":{"max_memo_characters":"256","tx_sig_limit":"7","tx_size_cost_per_byte":"10",)"
                R"("sig_verify_cost_ed25519":"590","sig_verify_cost_secp256k1":"1000",)"
                R"("sig_verify_cost_mldsa65":"750"},"accounts":[)" + accs + "]}";
    std::string& bank = g["bank"];
    for (const auto& [field, value] :
         {std::pair<std::string, std::string>{"balances", "[" + balances + "]"},
          {"supply", R"([{"denom":"stake","amount":")" + std::to_string(supply) + R"("}])"}}) {
      auto at = bank.find("\"" + field + "\":[]");
      if (at == std::string::npos) throw errors::Panic("no " + field + " in the bank genesis");
      bank.replace(at, field.size() + 5, "\"" + field + "\":" + value);
    }
    g["staking"] = staking;
    std::string out = "{";
    for (const auto& [name, section] : g) out += (out.size() > 1 ? "," : "") + ("\"" + name + "\":") + section;
    return out + "}";
  }
  static std::string Balance(const std::string& addr, int64_t amount) {
    return R"({"address":")" + addr + R"(","coins":[{"denom":"stake","amount":")" + std::to_string(amount) + R"("}]})";
  }
};

}  // namespace framework::x::staking::simulation::testing

#endif  // FRAMEWORK_X_STAKING_SIMULATION_APP_FIXTURE_TEST_H_
