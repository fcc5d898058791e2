// Test support, never in the node: a bank that keeps balances in a "bank"
// store (one decimal amount per address and denomination), with blocked
// recipients, send-disabled denominations and the locked coins of vesting
// accounts, and a module around it (genesis balances, the Send message, one
// validator update at genesis since the engine refuses an empty set).
#ifndef FRAMEWORK_X_AUTH_TESTUTIL_STUB_BANK_H_
#define FRAMEWORK_X_AUTH_TESTUTIL_STUB_BANK_H_

#include <memory>
#include <set>
#include <string>

#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/vesting/expected_keepers.h"
// The module framework's inline adaptors need the ACI records complete.
#include "olvenar/aci/types.pb.h"
#include "framework/types/module/module.h"

namespace framework::x::auth::testutil {

namespace sdk = ::framework::types;
namespace fwmodule = ::framework::types::module;

class StubBank final : public vesting::BankKeeper, public ante::BankKeeper {
 public:
  StubBank(std::shared_ptr<const keeper::AccountKeeper> ak, sdk::StoreKeyRef key)
      : ak_(std::move(ak)), key_(std::move(key)) {}

  bool BlockedAddr(const sdk::AccAddress& addr) const override { return blocked_.contains(addr.Bytes()); }
  // The bank's send-disabled error, "<denom> transfers are currently disabled".
  errors::Error IsSendEnabledCoins(const sdk::Context& ctx, const sdk::Coins& coins) const override;
  // Invalid coins; insufficient funds against the spendable balance; the
  // recipient's account is made when missing.
  errors::Error SendCoins(const sdk::Context& ctx, const sdk::AccAddress& from, const sdk::AccAddress& to,
                          const sdk::Coins& coins) const override;
  // To the module account (made on first use); an unknown module aborts.
  errors::Error SendCoinsFromAccountToModule(const sdk::Context& ctx, const sdk::AccAddress& sender,
                                             std::string_view module, const sdk::Coins& coins) const override;

  math::Int Balance(const sdk::Context& ctx, const sdk::AccAddress& addr, std::string_view denom) const;
  // Every denomination held (a prefix walk: for tests, not for the road).
  sdk::Coins Balances(const sdk::Context& ctx, const sdk::AccAddress& addr) const;
  // The balance less what a vesting account still locks at the block time.
  sdk::Coins SpendableCoins(const sdk::Context& ctx, const sdk::AccAddress& addr) const;
  void SetBalances(const sdk::Context& ctx, const sdk::AccAddress& addr, const sdk::Coins& coins) const;

  // Set up before use.
  void Block(const sdk::AccAddress& addr) { blocked_.insert(addr.Bytes()); }
  void DisableSend(std::string denom) { disabled_.insert(std::move(denom)); }
  // The accounts module's store: with it, an account whose stored record is
  // no vesting kind is not decoded to learn what it locks (decoding parses
  // its public key, the dearest part of a send).
  void SetAccountsKey(sdk::StoreKeyRef key) { accKey_ = std::move(key); }
  const sdk::StoreKeyRef& Key() const { return key_; }

 private:
  // Whether the stored account at `addr` may be a vesting kind.
  bool MayVest(const sdk::Context& ctx, const sdk::AccAddress& addr) const;

  std::shared_ptr<const keeper::AccountKeeper> ak_;
  sdk::StoreKeyRef key_;
  sdk::StoreKeyRef accKey_;
  std::set<core::Bytes> blocked_;
  std::set<std::string, std::less<>> disabled_;
};

// "bank": genesis {"balances":[{"address":"<bech32>","coins":"<coin list>"}]},
// the Msg service "halvoro.bank.v1beta1.Msg" with Send only.
class StubBankModule final : public fwmodule::AppModule,
                             public fwmodule::HasACIGenesis,
                             public fwmodule::HasServices {
 public:
  explicit StubBankModule(std::shared_ptr<StubBank> bank) : bank_(std::move(bank)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return "bank"; }
  void RegisterLegacyLodexCodec(codec::LegacyLodex&) override {}
  void RegisterInterfaces(codec::types::InterfaceRegistry& registry) override;
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fwmodule::ServeMux&) override {}
  fwmodule::RawJSON DefaultGenesis(const codec::JSONCodec&) override { return "{\"balances\":[]}"; }
  errors::Error ValidateGenesis(const codec::JSONCodec&, const fwmodule::TxEncodingConfig*,
                                const fwmodule::RawJSON& section) override;
  // Bad genesis throws errors::Panic.
  fwmodule::ValidatorUpdates InitGenesis(const sdk::Context& ctx, const codec::JSONCodec& cdc,
                                         const fwmodule::RawJSON& section) override;
  fwmodule::RawJSON ExportGenesis(const sdk::Context&, const codec::JSONCodec&) override { return "{\"balances\":[]}"; }
  void RegisterServices(fwmodule::Configurator& cfg) override;

 private:
  std::shared_ptr<StubBank> bank_;
};

// The genesis section with these balances (address text, coin list text).
std::string BankGenesis(const std::vector<std::pair<std::string, std::string>>& balances);

}  // namespace framework::x::auth::testutil

#endif  // FRAMEWORK_X_AUTH_TESTUTIL_STUB_BANK_H_
