/*
 * Connects the accounts keeper to the application: genesis, services, migrations, the pre-block
 * step and construction from configuration. ProvideModule turns the configuration into a keeper
 * and hands a copy of it to AppModule, whose methods mostly decode their input and pass it on to
 * that keeper. Failures in genesis loading and service registration panic, while ValidateGenesis
 * and PreBlock return their errors. RegisterModule makes ProvideModule known to the container.
 */
#include "framework/x/auth/module.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/telemetry/metrics.h"
#include "framework/types/module/configurator.h"
#include "framework/x/auth/keeper/grpc_query.h"
#include "framework/x/auth/migrations/migrations.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/types/genesis.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::auth {

namespace {

// The pre-blocker never changes the consensus parameters.
struct UnchangedParams final : ::core::appmodule::ResponsePreBlock {
  bool IsConsensusParamsChanged() const override { return false; }
};

// The codec a genesis section is read with: the framework's when it is a
// protobuf codec, else the module's own.
const codec::ProtoCodec& GenesisCodec(const codec::JSONCodec& given, const codec::ProtoCodec& own) {
  // The caller's codec is preferred because it may hold a different interface registry from the
  // module's; the result is a reference, so both arguments must outlive its use.
  if (const auto* p = dynamic_cast<const codec::ProtoCodec*>(&given)) return *p;
  return own;
}

}  // namespace

void AppModuleBasic::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { types::RegisterLegacyLodexCodec(cdc); }

void AppModuleBasic::RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  types::RegisterInterfaces(registry);
}

void AppModuleBasic::RegisterGRPCGatewayRoutes(const framework::client::Context& /*clientCtx*/,
                                               fwmodule::ServeMux& /*mux*/) {}

fwmodule::RawJSON AppModuleBasic::DefaultGenesis(const codec::JSONCodec& cdc) {
  // A codec of another kind is not an error: a default-constructed protobuf codec is used in its
  // place.
  const auto* p = dynamic_cast<const codec::ProtoCodec*>(&cdc);
  auto json = types::MarshalGenesisJSON(p ? *p : codec::ProtoCodec(), types::DefaultGenesisState());
  if (!json) throw errors::Panic(json.error());
  return *json;
}

errors::Error AppModuleBasic::ValidateGenesis(const codec::JSONCodec& cdc, const fwmodule::TxEncodingConfig* /*tx*/,
                                              const fwmodule::RawJSON& section) {
  const auto* p = dynamic_cast<const codec::ProtoCodec*>(&cdc);
  auto gs = types::UnmarshalGenesisJSON(p ? *p : codec::ProtoCodec(), section);
  if (!gs) {
    // The text of the decoding error is put into the message, and the error itself is kept as the
    // cause for callers that inspect it.
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kModuleName, gs.error().Message()),
                             gs.error());
  }
  return types::ValidateGenesis(*gs);
}

// Members are initialised in the order the class declares them, not the order written here. basic_
// must come before accountKeeper_, as it reads the parameter that the latter moves from, and sim_
// must come after accountKeeper_ and randGenAccountsFn_, as it reads both members. An empty
// account generator is replaced by the simulation's default.
AppModule::AppModule(codec::ProtoCodec cdc, keeper::AccountKeeper accountKeeper,
                     types::RandomGenesisAccountsFn randGenAccountsFn)
    : basic_(accountKeeper.AddressCodecPtr()),
      cdc_(std::move(cdc)),
      accountKeeper_(std::move(accountKeeper)),
      randGenAccountsFn_(randGenAccountsFn ? std::move(randGenAccountsFn)
                                           : types::RandomGenesisAccountsFn(simulation::RandomGenesisAccounts)),
      sim_(std::make_shared<simulation::ModuleSimulation>(std::make_shared<const keeper::AccountKeeper>(accountKeeper_),
                                                          randGenAccountsFn_)) {}

void AppModule::InitGenesis(const SdkContext& ctx, const codec::JSONCodec& cdc,
                            const fwmodule::RawJSON& section) {
  auto gs = types::UnmarshalGenesisJSON(GenesisCodec(cdc, cdc_), section);
  // The method returns nothing, so a section that cannot be decoded can only be reported by a
  // panic, before the keeper is touched.
  if (!gs) throw errors::Panic(gs.error());
  accountKeeper_.InitGenesis(ctx, *gs);
}

fwmodule::RawJSON AppModule::ExportGenesis(const SdkContext& ctx, const codec::JSONCodec& cdc) {
  auto json = types::MarshalGenesisJSON(GenesisCodec(cdc, cdc_), accountKeeper_.ExportGenesis(ctx));
  if (!json) throw errors::Panic(json.error());
  return *json;
}

void AppModule::RegisterServices(fwmodule::Configurator& cfg) {
  cfg.MsgServer().RegisterService(keeper::MsgServiceDesc(std::make_shared<const keeper::MsgServer>(accountKeeper_)));
  cfg.QueryServer().RegisterService(
      keeper::QueryServiceDesc(std::make_shared<const keeper::QueryServer>(accountKeeper_)));
  // Both lambdas below hold this shared pointer by value, which keeps the migrator alive after
  // this method returns. The migrator keeps only the address of the query server, not a copy.
  auto m = std::make_shared<const migrations::Migrator>(accountKeeper_, cfg.QueryServer());
  // The number is the version being migrated from, so 5 runs the step to 6. An error here comes
  // from registering the step; an error from the step itself is returned through the lambda when
  // it runs.
  if (auto err = cfg.RegisterMigration(kModuleName, 5, [m](const SdkContext& c) { return m->Migrate5to6(c); })) {
    throw errors::Panic(fmt::format("failed to migrate x/{} from version 5 to 6: {}", kModuleName, err.Message()));
  }
  if (auto err = cfg.RegisterMigration(kModuleName, 6, [m](const SdkContext& c) { return m->Migrate6to7(c); })) {
    throw errors::Panic(fmt::format("failed to migrate x/{} from version 6 to 7: {}", kModuleName, err.Message()));
  }
}

errors::Result<std::shared_ptr<const ::core::appmodule::ResponsePreBlock>> AppModule::PreBlock(
    const ::core::appmodule::RequestContext& ctx) {
  const auto start = telemetry::Now();
  struct Timer {
    telemetry::Clock::time_point start;
    // The destructor records the time on every return path below, including the error one.
    ~Timer() { telemetry::ModuleMeasureSince(kModuleName, start, {"pre_blocker"}); }
  } timer{start};
  // The response has no state, so one object is created on the first call and shared by later
  // ones.
  static const auto unchanged = std::make_shared<const UnchangedParams>();
  // With unordered transactions disabled, the stored nonces are neither read nor pruned.
  if (!accountKeeper_.UnorderedTransactionsEnabled()) return unchanged;
  if (auto err = accountKeeper_.RemoveExpiredUnorderedNonces(framework::types::UnwrapSDKContext(ctx))) {
    return errors::Fail(err);
  }
  return unchanged;
}

ModuleOutputs ProvideModule(ModuleInputs in) {
  static const halvoro::auth::module::v1::Module kEmpty;
  // A missing configuration is read as an empty message, so the code below needs no null checks:
  // no module accounts are listed, the authority falls back to "gov" and unordered transactions
  // stay off.
  const halvoro::auth::module::v1::Module& cfg = in.Config ? *in.Config : kEmpty;
  keeper::PermissionMap perms;
  for (const auto& p : cfg.module_account_permissions()) {
    // Assignment replaces, so if an account is listed twice the last entry's permissions count and
    // the two lists are not merged.
    perms[p.account()] = std::vector<std::string>(p.permissions().begin(), p.permissions().end());
  }
  // A bech32 account address is taken as given; any other text names a module.
  const framework::types::AccAddress authority =
      types::NewModuleAddressOrBech32Address(cfg.authority().empty() ? std::string_view("gov") : cfg.authority());
  // The authority is passed on as address text, whether it was configured as an address or as a
  // module name. A null account prototype is replaced by the base account's.
  auto k = std::make_shared<keeper::AccountKeeper>(
      in.Cdc, in.StoreService, in.AccountI ? in.AccountI : keeper::AccountPrototype(&types::ProtoBaseAccount), perms,
      in.AddressCodec, cfg.bech32_prefix(), authority.String(),
      std::vector<keeper::InitOption>{keeper::WithUnorderedTransactions(cfg.enable_unordered_transactions())});
  // The module gets its own copy of the keeper, while the shared pointer goes out separately for
  // other users, so replacing a member of one object does not change the other.
  auto m = std::make_shared<AppModule>(in.Cdc, *k, std::move(in.RandomGenesisAccountsFn));
  return ModuleOutputs{std::move(k), std::move(m)};
}

void RegisterModule(runtime::container::ModuleRegistry& registry) {
  namespace container = ::framework::runtime::container;
  // The default instance stands for the type of the configuration message; the configured values
  // reach ProvideModule through its inputs.
  registry.Register(halvoro::auth::module::v1::Module::default_instance(),
                    {container::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::auth
