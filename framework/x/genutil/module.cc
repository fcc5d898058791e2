/*
 * Connects the gentx functions to the application's module interface. At chain start the module
 * decodes its section, delivers the stored gentxs and hands back the validator updates that
 * staking computes from them. Validation reports failures as returned errors, whereas InitGenesis
 * has no error result and throws a Panic. The provider at the end builds the module from its
 * injected inputs.
 */
#include "framework/x/genutil/module.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "halvoro/genutil/module/v1/module.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::genutil {

std::string AppModuleBasic::DefaultGenesis(const codec::ProtoCodec& /*cdc*/) const {
  return types::MarshalGenesisState(types::DefaultGenesisState()).value();
}

errors::Error AppModuleBasic::ValidateGenesis(const codec::ProtoCodec& /*cdc*/, const TxEncodingConfig& tx_config,
                                              std::string_view section) const {
  auto gs = types::UnmarshalGenesisState(section);
  if (!gs) {
    // The decoder's text goes into the message, and the error itself is kept as the cause.
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", types::kModuleName,
                                         gs.error().Message()),
                             gs.error());
  }
  // The namespace qualifier is needed: an unqualified name would find this member function instead
  // of the free one.
  return genutil::ValidateGenesis(*gs, tx_config.JSONDecoder, GenTxValidator);
}

ValidatorUpdates AppModule::InitGenesis(const framework::types::Context& ctx, const codec::ProtoCodec& /*cdc*/,
                                        std::string_view section) {
  auto gs = types::UnmarshalGenesisState(section);
  if (!gs) throw errors::Panic(gs.error());
  // Returning before the checks below lets an application without gentxs start even when it has
  // neither keeper nor handler.
  if (gs->GenTxs.empty()) return {};
  // Both are optional inputs of the provider: an application without them
  // may start only without gentxs.
  if (!stakingKeeper_) {
    throw errors::Panic(errors::New("genutil: no staking keeper to deliver the genesis transactions"));
  }
  if (!deliverTx_) {
    throw errors::Panic(errors::New("genutil: no genesis transaction handler to deliver the genesis transactions"));
  }
  auto updates = DeliverGenTxs(ctx, gs->GenTxs, *stakingKeeper_, *deliverTx_, txEncodingConfig_);
  if (!updates) throw errors::Panic(updates.error());
  return std::move(*updates);
}

// Gives the default section whatever the context holds, so delivered gentxs do not appear in an
// export.
std::string AppModule::ExportGenesis(const framework::types::Context& /*ctx*/, const codec::ProtoCodec& cdc) const {
  return DefaultGenesis(cdc);
}

std::shared_ptr<AppModule> ProvideModule(const ModuleInputs& in) {
  TxEncodingConfig enc;
  // The configuration may be null; enc then keeps its default-constructed members.
  if (in.Config) enc = EncodingConfigOf(*in.Config);
  return std::make_shared<AppModule>(in.AccountKeeper, in.StakingKeeper, in.DeliverTx, std::move(enc));
}

void RegisterModule(runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  registry.Register(halvoro::genutil::module::v1::Module::default_instance(),
                    {container::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::genutil
