/*
 * Connects the staking keeper to the application: genesis, block processing, message and query
 * services, simulation, commands and assembly by the dependency container. RegisterModule
 * describes ProvideModule to the container, which builds one shared keeper and an AppModule around
 * it, and InvokeSetStakingHooks, which installs the modules' hooks on that same keeper. Once
 * built, AppModule mostly forwards to the keeper or to the simulation functions. Genesis JSON goes
 * through Decode both for validation and for loading. Failures are returned where the signature
 * has room for an error and thrown as a panic where it has not.
 */
#include "framework/x/staking/module.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/container.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/address_hash.h"
#include "framework/types/context.h"
#include "framework/types/module/configurator.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/auth/types/account.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/staking/autocli.h"
#include "framework/x/staking/client/cli/tx.h"
#include "framework/x/staking/genesis.h"
#include "framework/x/staking/keeper/grpc_query.h"
#include "framework/x/staking/keeper/migrations.h"
#include "framework/x/staking/keeper/msg_server.h"
#include "framework/x/staking/keeper/params.h"
#include "framework/x/staking/simulation/simulation.h"
#include "framework/x/staking/types/codec.h"
#include "framework/x/staking/types/historical_info.h"
#include "halvoro/staking/module/v1/module.pb.h"

namespace framework::x::staking {

namespace {

using framework::types::AccAddress;
using framework::types::Coin;
using framework::types::Coins;
using SdkContext = framework::types::Context;

// The section decoded and its consensus keys unpacked: both are the
// codec's decoding step.
errors::Error Decode(const codec::ProtoCodec& cdc, const fm::RawJSON& section, types::GenesisState& gs) {
  // Unpacking comes second because it works on the decoded state. Without an interface registry it
  // is skipped and the keys stay packed, so a caller that needs them has to check the registry
  // itself, as ValidateGenesis does.
  errors::Error err = cdc.UnmarshalJSON(section, &gs);
  if (!err && cdc.InterfaceRegistry() != nullptr) err = types::UnpackInterfaces(gs, *cdc.InterfaceRegistry());
  if (err) {
    // A failure of either step gets the same prefix, and the original error stays attached as the
    // cause.
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kModuleName, err.Message()), err);
  }
  return {};
}

// Lets the bank module's account interface serve where staking expects its own AccountKeeper.
// Calls are forwarded unchanged, so the results are those of the wrapped keeper. The view shares
// ownership of that keeper, which must not be null because every method dereferences it.
class AccountView final : public keeper::AccountKeeper {
 public:
  explicit AccountView(std::shared_ptr<const bank::types::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  bank::types::AccountPtr GetAccount(const SdkContext& ctx, const AccAddress& a) const override {
    return k_->GetAccount(ctx, a);
  }
  bank::types::ModuleAccountPtr GetModuleAccount(const SdkContext& ctx, std::string_view name) const override {
    return k_->GetModuleAccount(ctx, name);
  }
  std::optional<AccAddress> GetModuleAddress(std::string_view name) const override {
    return k_->GetModuleAddress(name);
  }
  void IterateAccounts(const SdkContext& ctx,
                       const std::function<bool(const bank::types::AccountPtr&)>& cb) const override {
    k_->IterateAccounts(ctx, cb);
  }
  void SetModuleAccount(const SdkContext& ctx, const bank::types::ModuleAccountPtr& acc) const override {
    k_->SetModuleAccount(ctx, acc);
  }

 private:
  std::shared_ptr<const bank::types::AccountKeeper> k_;
};

// The matching adapter for the bank keeper. It holds the keeper by value, so unlike AccountView it
// has no pointer that could be null. A method added to the staking BankKeeper interface as pure
// virtual needs a forwarder here too.
class BankView final : public keeper::BankKeeper {
 public:
  explicit BankView(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  errors::Error BurnCoins(const SdkContext& ctx, std::string_view m, const Coins& amt) const override {
    return k_.BurnCoins(ctx, m, amt);
  }
  errors::Error DelegateCoinsFromAccountToModule(const SdkContext& ctx, const AccAddress& from, std::string_view m,
                                                 const Coins& amt) const override {
    return k_.DelegateCoinsFromAccountToModule(ctx, from, m, amt);
  }
  Coins GetAllBalances(const SdkContext& ctx, const AccAddress& a) const override { return k_.GetAllBalances(ctx, a); }
  Coin GetBalance(const SdkContext& ctx, const AccAddress& a, std::string_view d) const override {
    return k_.GetBalance(ctx, a, d);
  }
  Coin GetSupply(const SdkContext& ctx, std::string_view d) const override { return k_.GetSupply(ctx, d); }
  Coins LockedCoins(const SdkContext& ctx, const AccAddress& a) const override { return k_.LockedCoins(ctx, a); }
  errors::Error SendCoinsFromAccountToModule(const SdkContext& ctx, const AccAddress& from, std::string_view m,
                                             const Coins& amt) const override {
    return k_.SendCoinsFromAccountToModule(ctx, from, m, amt);
  }
  errors::Error SendCoinsFromModuleToModule(const SdkContext& ctx, std::string_view from, std::string_view to,
                                            const Coins& amt) const override {
    return k_.SendCoinsFromModuleToModule(ctx, from, to, amt);
  }
  Coins SpendableCoins(const SdkContext& ctx, const AccAddress& a) const override { return k_.SpendableCoins(ctx, a); }
  errors::Error UndelegateCoinsFromModuleToAccount(const SdkContext& ctx, std::string_view m, const AccAddress& to,
                                                   const Coins& amt) const override {
    return k_.UndelegateCoinsFromModuleToAccount(ctx, m, to, amt);
  }

 private:
  bank::keeper::BaseKeeper k_;
};

// What the invoker is given; each part may be missing.
struct InvokeInputs {
  std::shared_ptr<const ModuleConfig> Config;
  std::shared_ptr<keeper::Keeper> Keeper;
  StakingHooksByModule Hooks;
};

// The container fills one described struct while InvokeSetStakingHooks takes separate arguments;
// this bridges the two and lets InvokeInputs stay private to this file.
errors::Error InvokeWithInputs(const InvokeInputs& in) {
  return InvokeSetStakingHooks(in.Config, in.Keeper, in.Hooks);
}

}  // namespace

// ---- basic part ----

std::string AppModuleBasic::Name() const { return kModuleName; }
void AppModuleBasic::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }
void AppModuleBasic::RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  types::RegisterInterfaces(registry);
}
// Adds no routes: both arguments are ignored.
void AppModuleBasic::RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) {}

fm::RawJSON AppModuleBasic::DefaultGenesis(const codec::JSONCodec& cdc) {
  // Apart from the parameters, the fields keep their empty protobuf defaults.
  types::GenesisState gs;
  *gs.mutable_params() = keeper::DefaultParams();
  auto json = cdc.MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

// The codec passed in is ignored in favour of the module's own, because Decode needs a ProtoCodec
// with its interface registry.
errors::Error AppModuleBasic::ValidateGenesis(const codec::JSONCodec&, const fm::TxEncodingConfig*,
                                              const fm::RawJSON& section) {
  types::GenesisState gs;
  if (auto err = Decode(cdc_, section, gs)) return err;
  // Decode succeeds without a registry, so that case has to be refused here before the registry is
  // dereferenced below. Since this check comes second, malformed JSON is reported first.
  if (cdc_.InterfaceRegistry() == nullptr) return errors::New("staking genesis: no interface registry");
  return staking::ValidateGenesis(gs, *cdc_.InterfaceRegistry());
}

std::unique_ptr<framework::cli::Command> AppModuleBasic::GetTxCmd() {
  const auto* registry = cdc_.InterfaceRegistry();
  // The command needs both address codecs from the registry's signing context, and a null command
  // would hide why it could not be built.
  if (registry == nullptr) throw errors::Panic("staking: no interface registry for the address codecs");
  const auto& signing = registry->SigningContext();
  return client::cli::NewTxCmd(signing.GetValidatorAddressCodec(), signing.GetAddressCodec());
}

// ---- module ----

AppModule::AppModule(codec::ProtoCodec cdc, std::shared_ptr<keeper::Keeper> k,
                     std::shared_ptr<const keeper::AccountKeeper> ak, std::shared_ptr<const keeper::BankKeeper> bk)
    : basic_(std::move(cdc)), keeper_(std::move(k)), accountKeeper_(std::move(ak)), bankKeeper_(std::move(bk)) {}

void AppModule::GenerateGenesisState(::framework::types::simulation::SimulationState& state) {
  simulation::GenerateGenesisState(state);
}

void AppModule::RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) {
  simulation::RegisterStoreDecoder(registry, basic_.Codec());
}

// Takes the app parameters and transaction config from the state, but the keepers from the module
// itself. The account and bank keepers given to the constructor are used here.
std::vector<std::shared_ptr<::framework::types::simulation::WeightedOperation>> AppModule::WeightedOperations(
    ::framework::types::simulation::SimulationState state) {
  return simulation::WeightedOperations(state.AppParams, state.TxConfig, accountKeeper_, bankKeeper_, keeper_);
}

std::vector<std::shared_ptr<::framework::types::simulation::WeightedProposalMsg>> AppModule::ProposalMsgs(
    ::framework::types::simulation::SimulationState /*state*/) {
  return simulation::ProposalMsgs();
}

// Unlike WeightedOperations, this hands on the staking keeper alone.
void AppModule::WeightedOperationsX(::framework::testutil::simsx::WeightSource& weights,
                                    ::framework::testutil::simsx::Registry& reg) const {
  simulation::WeightedOperationsX(weights, reg, keeper_);
}

void AppModule::ProposalMsgsX(::framework::testutil::simsx::WeightSource& weights,
                              ::framework::testutil::simsx::Registry& reg) const {
  simulation::ProposalMsgsX(weights, reg);
}

// Needs a non-null keeper, since the querier is built from the dereferenced pointer.
void AppModule::RegisterServices(fm::Configurator& cfg) {
  cfg.MsgServer().RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(keeper_)));
  cfg.QueryServer().RegisterService(keeper::QueryServiceDesc(keeper::NewQuerier(*keeper_)));
  // The callback captures this shared pointer by value, so the migrator stays alive after the
  // method returns and for as long as the callback is kept.
  auto m = std::make_shared<keeper::Migrator>(keeper_);
  // The 5 is the version migrated from: a store at version 5 runs Migrate5to6 and ends at 6. An
  // error at this point means that the registration failed, not that a migration ran.
  if (auto err = cfg.RegisterMigration(kModuleName, 5, [m](const SdkContext& ctx) { return m->Migrate5to6(ctx); })) {
    throw errors::Panic(fmt::format("failed to migrate x/{} from version 5 to 6: {}", kModuleName, err.Message()));
  }
}

// Decodes with the module's own codec, as ValidateGenesis does, and returns the validator updates
// the keeper computes. Undecodable genesis panics before the keeper is touched.
fm::ValidatorUpdates AppModule::InitGenesis(const SdkContext& ctx, const codec::JSONCodec&,
                                            const fm::RawJSON& section) {
  types::GenesisState gs;
  if (auto err = Decode(basic_.Codec(), section, gs)) throw errors::Panic(err);
  return keeper_->InitGenesis(ctx, gs);
}

// Marshals with the codec passed in, whereas InitGenesis ignores its own; writing JSON does not go
// through Decode.
fm::RawJSON AppModule::ExportGenesis(const SdkContext& ctx, const codec::JSONCodec& cdc) {
  const types::GenesisState gs = keeper_->ExportGenesis(ctx);
  auto json = cdc.MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

errors::Error AppModule::BeginBlock(const ::core::appmodule::RequestContext& ctx) {
  return keeper_->BeginBlocker(framework::types::UnwrapSDKContext(ctx));
}

// As in BeginBlock, the keeper works on the SDK context, so the request context is unwrapped
// first. The validator updates or the error go back to the caller as they are.
errors::Result<fm::ValidatorUpdates> AppModule::EndBlock(const ::core::appmodule::RequestContext& ctx) {
  return keeper_->EndBlocker(framework::types::UnwrapSDKContext(ctx));
}

::framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return staking::AutoCLIOptions(); }

// ---- assembly ----

std::shared_ptr<const keeper::AccountKeeper> NewAccountKeeperView(
    std::shared_ptr<const bank::types::AccountKeeper> k) {
  return std::make_shared<AccountView>(std::move(k));
}
std::shared_ptr<const keeper::BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k) {
  return std::make_shared<BankView>(k);
}

// Builds the keeper and the module from what the container supplies. Configuration may be missing;
// the address codecs and the store service are passed on as received.
ModuleOutputs ProvideModule(const ModuleInputs& in) {
  // A missing configuration and an empty authority both end as an empty string, which selects the
  // address of the "gov" module. Other text goes through NewModuleAddressOrBech32Address.
  const std::string configured = in.Config ? in.Config->authority() : std::string();
  const core::Bytes authority = configured.empty()
                                    ? framework::types::Module("gov")
                                    : core::Bytes(auth::types::NewModuleAddressOrBech32Address(configured).Bytes());
  std::string authorityText;
  // The keeper takes the authority as text, and the account keeper's codec does the conversion.
  // Without an account keeper the text stays empty.
  if (in.AccountKeeper) {
    auto text = in.AccountKeeper->AddressCodec().BytesToString(authority);
    if (!text) throw errors::Panic(text.error());
    authorityText = std::move(*text);
  }
  auto k = std::make_shared<keeper::Keeper>(in.Cdc, in.StoreService, in.AccountKeeper, in.BankKeeper, authorityText,
                                            in.ValidatorAddressCodec.Value, in.ConsensusAddressCodec.Value);
  // The module gets its own copy of the keeper pointer here, so this must come before k is moved
  // into the outputs. Both then refer to one keeper, and hooks set on it later reach the module
  // too.
  auto m = std::make_shared<AppModule>(in.Cdc, k, in.AccountKeeper, in.BankKeeper);
  return ModuleOutputs{std::move(k), std::move(m)};
}

// Runs on a finished keeper and installs the hooks as one combined object, ordered by the
// configured hooks_order.
errors::Error InvokeSetStakingHooks(std::shared_ptr<const ModuleConfig> config, std::shared_ptr<keeper::Keeper> k,
                                    const StakingHooksByModule& hooks) {
  // Both are optional inputs, so a missing one means there is nothing to do rather than an error.
  if (!k || !config) return {};
  const types::StakingHooksTable table(hooks.begin(), hooks.end());
  const std::vector<std::string> order(config->hooks_order().begin(), config->hooks_order().end());
  auto multi = types::OrderStakingHooks(table, order);
  if (!multi) return multi.error();
  // Ordering can succeed with an empty result, and then the keeper's hooks are left as they are.
  if (*multi) k->SetHooks(*multi);
  return {};
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace c = ::framework::runtime::container;
  using runtime::ConsensusAddressCodec;
  using runtime::ValidatorAddressCodec;
  // The trailing true marks a field as optional. Config has it because ProvideModule copes with a
  // null configuration.
  c::DescribeIn(c::Field(&ModuleInputs::Config, "Config", true),
                c::Field(&ModuleInputs::ValidatorAddressCodec, "ValidatorAddressCodec"),
                c::Field(&ModuleInputs::ConsensusAddressCodec, "ConsensusAddressCodec"),
                c::Field(&ModuleInputs::AccountKeeper, "AccountKeeper"),
                c::Field(&ModuleInputs::BankKeeper, "BankKeeper"), c::Field(&ModuleInputs::Cdc, "Cdc"),
                c::Field(&ModuleInputs::StoreService, "StoreService"));
  c::DescribeOut(c::Field(&ModuleOutputs::StakingKeeper, "StakingKeeper"),
                 c::Field(&ModuleOutputs::Module, "Module"));
  // All three are optional, which is why InvokeSetStakingHooks checks the pointers first.
  c::DescribeIn(c::Field(&InvokeInputs::Config, "Config", true), c::Field(&InvokeInputs::Keeper, "Keeper", true),
                c::Field(&InvokeInputs::Hooks, "Hooks", true));
  // Each module can contribute one wrapper, and together they arrive as the Hooks input, keyed by
  // module.
  c::OnePerModule<types::StakingHooksWrapper>();
  c::Convertible<std::shared_ptr<AppModule>, fm::ModulePtr>();
  c::Convertible<std::shared_ptr<keeper::Keeper>, std::shared_ptr<const keeper::Keeper>>();
  // Two adapters are chained: the auth keeper is first wrapped in the bank module's account
  // interface, and AccountView then turns that into the interface staking asks for.
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const keeper::AccountKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) {
        return NewAccountKeeperView(bank::accounts::NewAuthAccountKeeper(k));
      });
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<const keeper::BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) { return NewBankKeeperView(k); });
  // The configuration message type is the key under which the container finds both functions. The
  // invoker asks for the keeper that ProvideModule outputs, which ties the two together.
  registry.Register(ModuleConfig::default_instance(), {c::Provide("ProvideModule", &ProvideModule),
                                                       c::Invoke("InvokeSetStakingHooks", &InvokeWithInputs)});
}

}  // namespace framework::x::staking
