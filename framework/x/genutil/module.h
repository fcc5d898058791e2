// The genesis-only module "genutil": no store, messages, queries or block
// hooks. Its section carries the gentxs; at chain initialisation it
// delivers them and hands the first validator set to the engine. The basic
// half (name, default section, validation) serves the genesis commands.
#ifndef FRAMEWORK_X_GENUTIL_MODULE_H_
#define FRAMEWORK_X_GENUTIL_MODULE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/codec/proto_codec.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/expected_keepers.h"
#include "framework/x/genutil/gentx.h"

namespace framework::runtime::container {
class ModuleRegistry;
}  // namespace framework::runtime::container

namespace framework::x::genutil {

// Held by the module, not used by it.
class AccountKeeper {
 public:
  virtual ~AccountKeeper() = default;
  virtual void IterateAccounts(const core::RequestContext& ctx,
                               const std::function<bool(const bank::types::AccountPtr&)>& cb) const = 0;
  virtual bank::types::AccountPtr NewAccount(const core::RequestContext& ctx,
                                             bank::types::AccountPtr account) const = 0;
  virtual void SetAccount(const core::RequestContext& ctx, const bank::types::AccountPtr& account) const = 0;
};

class AppModuleBasic {
 public:
  AppModuleBasic() = default;
  explicit AppModuleBasic(MessageValidator validator) : GenTxValidator(std::move(validator)) {}

  std::string Name() const { return types::kModuleName; }
  // The module has no messages, interfaces or routes.
  void RegisterLegacyLodexCodec() const {}
  void RegisterInterfaces() const {}
  void RegisterGRPCGatewayRoutes() const {}

  // {"gen_txs":[]}.
  std::string DefaultGenesis(const codec::ProtoCodec& cdc) const;
  // "failed to unmarshal genutil genesis state: <cause>", then the first
  // gentx error. Without a message validator each gentx must still decode.
  errors::Error ValidateGenesis(const codec::ProtoCodec& cdc, const TxEncodingConfig& tx_config,
                                std::string_view section) const;

  MessageValidator GenTxValidator;
};

class AppModule : public AppModuleBasic {
 public:
  AppModule(std::shared_ptr<AccountKeeper> account_keeper, std::shared_ptr<StakingKeeper> staking_keeper,
            std::shared_ptr<TxHandler> deliver_tx, TxEncodingConfig tx_config)
      : accountKeeper_(std::move(account_keeper)),
        stakingKeeper_(std::move(staking_keeper)),
        deliverTx_(std::move(deliver_tx)),
        txEncodingConfig_(std::move(tx_config)) {}

  // Delivers the section's gentxs and returns the staking keeper's updates;
  // none when the list is empty. An undecodable section, gentxs without a
  // staking keeper or transaction handler ("genutil: no staking keeper to
  // deliver the genesis transactions"), or a gentx that fails throws
  // errors::Panic with the error: the chain cannot start.
  ValidatorUpdates InitGenesis(const framework::types::Context& ctx, const codec::ProtoCodec& cdc,
                               std::string_view section);
  // Gentxs are never exported: always the default section.
  std::string ExportGenesis(const framework::types::Context& ctx, const codec::ProtoCodec& cdc) const;
  uint64_t ConsensusVersion() const { return 1; }
  void IsOnePerModuleType() const {}
  void IsAppModule() const {}

 private:
  std::shared_ptr<AccountKeeper> accountKeeper_;
  std::shared_ptr<StakingKeeper> stakingKeeper_;
  std::shared_ptr<TxHandler> deliverTx_;
  TxEncodingConfig txEncodingConfig_;
};

// What the provider is given.
struct ModuleInputs {
  std::shared_ptr<genutil::AccountKeeper> AccountKeeper;
  std::shared_ptr<genutil::StakingKeeper> StakingKeeper;
  std::shared_ptr<genutil::TxHandler> DeliverTx;
  std::shared_ptr<const auth::tx::TxConfig> Config;
};

// The module with no message validator of its own.
std::shared_ptr<AppModule> ProvideModule(const ModuleInputs& in);

// Registers the settings type with the providers; the application calls
// it once, in module order.
void RegisterModule(runtime::container::ModuleRegistry& registry);

}  // namespace framework::x::genutil

#endif  // FRAMEWORK_X_GENUTIL_MODULE_H_
