/*
 * Connects the authorisation keeper to the application: genesis, services, the store migration,
 * begin-block pruning and dependency wiring. ProvideModule builds a keeper from the container's
 * inputs and hands it both to the module and to other modules. The auth and bank keepers are
 * reached through two small adapters that expose just what this module calls. Genesis and wiring
 * failures panic where the signature has no error to return.
 */
#include "framework/x/authz/module/module.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/container.h"
#include "framework/runtime/container/registry.h"
#include "framework/types/module/configurator.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/authz/client/cli/tx.h"
#include "framework/x/authz/codec.h"
#include "framework/x/authz/errors.h"
#include "framework/x/authz/keeper/grpc_query.h"
#include "framework/x/authz/keeper/msg_server.h"
#include "framework/x/authz/migrations/v2/store.h"
#include "framework/x/bank/keeper/keeper.h"
#include "halvoro/authz/module/v1/module.pb.h"

namespace framework::x::authz::module {

namespace {

// Shared by validation and initialisation, so both report a malformed section with the same text.
// The decoder's error is kept as the cause.
errors::Error UnmarshalGenesis(const codec::ProtoCodec& cdc, const fm::RawJSON& section, GenesisState& gs) {
  if (auto err = cdc.UnmarshalJSON(section, &gs)) {
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kModuleName, err.Message()), err);
  }
  return {};
}

class AuthView final : public AccountKeeper {
 public:
  explicit AuthView(std::shared_ptr<const auth::keeper::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  // Loads the account to learn whether it exists; a null result means there is none.
  bool HasAccount(const framework::types::Context& ctx, const AccAddress& addr) const override {
    return k_->GetAccount(ctx, addr) != nullptr;
  }
  // The new account is built first and then stored. No check for an existing account is made here;
  // callers can ask HasAccount before.
  void CreateAccount(const framework::types::Context& ctx, const AccAddress& addr) const override {
    k_->SetAccount(ctx, k_->NewAccountWithAddress(ctx, addr));
  }

 private:
  std::shared_ptr<const auth::keeper::AccountKeeper> k_;
};

// Holds its own copy of the bank keeper, so the view does not depend on the lifetime of the object
// it was made from.
class BankView final : public BankKeeper {
 public:
  explicit BankView(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  bool BlockedAddr(const AccAddress& addr) const override { return k_.BlockedAddr(addr); }

 private:
  bank::keeper::BaseKeeper k_;
};

// Two upper-case digits for each byte, so 0x0a gives "0A". HexLower is the lower-case counterpart
// for keys.
std::string Hex(core::BytesView b) {
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02X}", c);
  return out;
}

}  // namespace

// The keeper is completed from the member bankKeeper_ because the parameter bk has already been
// moved from. This needs bankKeeper_ to be declared before keeper_ in the class, since members are
// initialised in that order.
AppModule::AppModule(codec::ProtoCodec cdc, keeper::Keeper k, std::shared_ptr<const AccountKeeper> ak,
                     std::shared_ptr<const BankKeeper> bk)
    : cdc_(std::move(cdc)),
      accountKeeper_(std::move(ak)),
      bankKeeper_(std::move(bk)),
      keeper_(k.SetBankKeeper(bankKeeper_)) {}

std::string AppModule::Name() const { return kModuleName; }
void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { authz::RegisterLegacyLodexCodec(cdc); }
void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) { authz::RegisterModuleInterfaces(registry); }
void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) {}

// The default is a GenesisState with no fields set, so a new chain starts without grants.
fm::RawJSON AppModule::DefaultGenesis(const codec::JSONCodec& cdc) {
  GenesisState gs;
  auto json = cdc.MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

// The section is decoded with the module's own codec, not the one passed in. InitGenesis does the
// same, so a section that decodes here decodes there too.
errors::Error AppModule::ValidateGenesis(const codec::JSONCodec&, const fm::TxEncodingConfig*,
                                         const fm::RawJSON& section) {
  GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) return err;
  return authz::ValidateGenesis(gs);
}

std::unique_ptr<framework::cli::Command> AppModule::GetTxCmd() {
  return client::cli::GetTxCmd(accountKeeper_->AddressCodec());
}

void AppModule::RegisterServices(fm::Configurator& cfg) {
  cfg.QueryServer().RegisterService(keeper::QueryServiceDesc(keeper::NewQueryServer(keeper_)));
  cfg.MsgServer().RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(keeper_)));
  // The callback holds the migrator by shared pointer, so it stays usable after this method has
  // returned. The 1 is the version migrated from.
  auto m = std::make_shared<migrations::v2::Migrator>(keeper_);
  if (auto err = cfg.RegisterMigration(kModuleName, 1, [m](const framework::types::Context& ctx) {
        return m->Migrate1to2(ctx);
      })) {
    throw errors::Panic(fmt::format("failed to migrate x/{} from version 1 to 2: {}", kModuleName, err.Message()));
  }
}

// Decoding and storing both panic on failure, so a chain does not start from a genesis section
// that was only partly accepted.
void AppModule::InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec&,
                            const fm::RawJSON& section) {
  GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) throw errors::Panic(err);
  if (auto err = keeper_.InitGenesis(ctx, gs)) throw errors::Panic(err);
}

fm::RawJSON AppModule::ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) {
  GenesisState gs = keeper_.ExportGenesis(ctx);
  auto json = cdc.MarshalJSON(&gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

// The limit bounds the work of one block to 200 queue entries. If 450 have expired, they take
// three blocks: 200, 200 and 50. An error is passed on to the caller.
errors::Error AppModule::BeginBlock(const ::core::appmodule::RequestContext& ctx) {
  return keeper_.DequeueAndDeleteExpiredGrants(framework::types::UnwrapSDKContext(ctx), kBeginBlockPruneLimit);
}

::framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return module::AutoCLIOptions(); }

void AppModule::RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) const {
  registry[kStoreKey] = NewStoreDecoder(cdc_);
}

::framework::types::simulation::StoreDecoder NewStoreDecoder(codec::ProtoCodec cdc) {
  // Decodes two raw store entries for a side-by-side comparison, one per output line. The key of a
  // alone picks the message type, so both pairs must be of the same kind. The codec is captured by
  // value because the returned function outlives this call. Failures panic rather than use the
  // Result.
  return [cdc](const ::framework::types::simulation::KVPair& a,
               const ::framework::types::simulation::KVPair& b) -> errors::Result<std::string> {
    // The arguments are empty messages whose types select what to decode; being copies, they can
    // be filled in place.
    auto both = [&](auto ma, auto mb) -> std::string {
      if (auto err = cdc.Unmarshal(a.Value, ma)) throw errors::Panic(err);
      if (auto err = cdc.Unmarshal(b.Value, mb)) throw errors::Panic(err);
      return ma.ShortDebugString() + "\n" + mb.ShortDebugString();
    };
    // An empty key has no first byte to read. It matches neither prefix and ends in the panic
    // below, with an empty key text.
    const uint8_t first = a.Key.empty() ? 0 : static_cast<uint8_t>(a.Key[0]);
    if (!a.Key.empty() && first == GrantKey) return both(Grant(), Grant());
    if (!a.Key.empty() && first == GrantQueuePrefix) return both(GrantQueueItem(), GrantQueueItem());
    throw errors::Panic(fmt::format("invalid authz key {}", Hex(a.Key)));
  };
}

std::shared_ptr<const AccountKeeper> NewAccountKeeperView(std::shared_ptr<const auth::keeper::AccountKeeper> k) {
  return std::make_shared<AuthView>(std::move(k));
}
std::shared_ptr<const BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k) {
  return std::make_shared<BankView>(k);
}

// The module receives the keeper without a bank keeper and adds it in its constructor, while the
// keeper given to other modules gets the same bank keeper in the returned outputs. Both therefore
// use one store service and one router.
ModuleOutputs ProvideModule(const ModuleInputs& in) {
  keeper::Keeper k = keeper::NewKeeper(in.StoreService, in.Cdc, in.MsgServiceRouter, in.AccountKeeper);
  auto m = std::make_shared<AppModule>(in.Cdc, k, in.AccountKeeper, in.BankKeeper);
  return ModuleOutputs{k.SetBankKeeper(in.BankKeeper), std::move(m)};
}

// Tells the container the names of ProvideModule's input and output fields and which provided
// types may stand in for the requested ones. A new field in ModuleInputs or ModuleOutputs needs an
// entry here as well.
void Declare() {
  namespace c = ::framework::runtime::container;
  c::DescribeIn(c::Field(&ModuleInputs::Cdc, "Cdc"), c::Field(&ModuleInputs::AccountKeeper, "AccountKeeper"),
                c::Field(&ModuleInputs::BankKeeper, "BankKeeper"),
                c::Field(&ModuleInputs::MsgServiceRouter, "MsgServiceRouter"),
                c::Field(&ModuleInputs::StoreService, "StoreService"));
  c::DescribeOut(c::Field(&ModuleOutputs::AuthzKeeper, "AuthzKeeper"), c::Field(&ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<AppModule>, fm::ModulePtr>();
  c::Convertible<std::shared_ptr<baseapp::MsgServiceRouter>, std::shared_ptr<const baseapp::MessageRouter>>();
  // The two conversions above need no function, as the pointers convert by themselves. The auth
  // and bank keepers need one, which wraps each in its view.
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const AccountKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) { return NewAccountKeeperView(k); });
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<const BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) { return NewBankKeeperView(k); });
}

// Ties the provider to the module's configuration message, so that message's type is what selects
// ProvideModule.
void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace c = ::framework::runtime::container;
  registry.Register(halvoro::authz::module::v1::Module::default_instance(),
                    {c::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::authz::module
