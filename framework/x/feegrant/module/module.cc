/*
 * Connects the fee-allowance keeper to the application. The container calls ProvideModule with the
 * store service, codec and keeper views; it builds one keeper and hands it out twice, inside the
 * AppModule and as an output for other modules. AppModule then forwards genesis, services,
 * migration and end-block work to its keeper. Small view classes adapt the concrete account and
 * bank keepers to the narrow interfaces used here, and this keeper to the one the ante chain
 * expects. Declare describes these types and conversions to the container and has to run before
 * RegisterModule.
 */
#include "framework/x/feegrant/module/module.h"

// Before the module's own types: it names the framework's types as `types`.
#include "framework/x/auth/ante/ante.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/runtime/container/container.h"
#include "framework/runtime/container/registry.h"
#include "framework/x/auth/keeper/keeper.h"
#include "framework/x/bank/keeper/keeper.h"
#include "framework/x/feegrant/client/cli/tx.h"
#include "framework/types/module/configurator.h"
#include "framework/x/feegrant/codec.h"
#include "framework/x/feegrant/errors.h"
#include "framework/x/feegrant/keeper/grpc_query.h"
#include "framework/x/feegrant/keeper/msg_server.h"
#include "framework/x/feegrant/keys.h"
#include "framework/x/feegrant/migrations/v2/store.h"
#include "halvoro/feegrant/module/v1/module.pb.h"

namespace framework::x::feegrant::module {

namespace {

// Shared by ValidateGenesis, which returns the error, and InitGenesis, which panics with it. The
// cause's text goes into the message and the cause itself stays attached.
errors::Error UnmarshalGenesis(const codec::ProtoCodec& cdc, const fm::RawJSON& section, GenesisState& gs) {
  if (auto err = cdc.UnmarshalJSON(section, &gs)) {
    return errors::WithCause(fmt::format("failed to unmarshal {} genesis state: {}", kModuleName, err.Message()), err);
  }
  return {};
}

// The account keeper reduced to what fee allowances need: the address codec, an existence check
// and account creation.
class AuthView final : public AccountKeeper {
 public:
  explicit AuthView(std::shared_ptr<const auth::keeper::AccountKeeper> k) : k_(std::move(k)) {}
  const x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  bool HasAccount(const framework::types::Context& ctx, const AccAddress& addr) const override {
    // The account keeper answers a missing account with null, which becomes a plain yes or no
    // here.
    return k_->GetAccount(ctx, addr) != nullptr;
  }
  void CreateAccount(const framework::types::Context& ctx, const AccAddress& addr) const override {
    // Two steps: the account is first made for the address, then written to the store. Without
    // SetAccount a later HasAccount would not find it.
    k_->SetAccount(ctx, k_->NewAccountWithAddress(ctx, addr));
  }

 private:
  std::shared_ptr<const auth::keeper::AccountKeeper> k_;
};

class BankView final : public BankKeeper {
 public:
  explicit BankView(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  bool BlockedAddr(const AccAddress& addr) const override { return k_.BlockedAddr(addr); }

 private:
  bank::keeper::BaseKeeper k_;
};

// Lets the ante chain charge a granter's allowance without depending on this module's keeper type.
// The arguments and the error pass through unchanged.
class AnteView final : public auth::ante::FeegrantKeeper {
 public:
  explicit AnteView(keeper::Keeper k) : k_(std::move(k)) {}
  errors::Error UseGrantedFees(const framework::types::Context& ctx, const AccAddress& granter,
                               const AccAddress& grantee, const Coins& fee,
                               const std::vector<MsgPtr>& msgs) const override {
    return k_.UseGrantedFees(ctx, granter, grantee, fee, msgs);
  }

 private:
  keeper::Keeper k_;
};

}  // namespace

// keeper_ is set from bankKeeper_, not from bk, which has already been moved from. This relies on
// bankKeeper_ being declared before keeper_ in the class, since members are initialised in
// declaration order.
AppModule::AppModule(codec::ProtoCodec cdc, std::shared_ptr<const AccountKeeper> ak,
                     std::shared_ptr<const BankKeeper> bk, keeper::Keeper k)
    : cdc_(std::move(cdc)),
      accountKeeper_(std::move(ak)),
      bankKeeper_(std::move(bk)),
      keeper_(k.SetBankKeeper(bankKeeper_)) {}

std::string AppModule::Name() const { return kModuleName; }
void AppModule::RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) { feegrant::RegisterLegacyLodexCodec(cdc); }
void AppModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) { feegrant::RegisterInterfaces(registry); }
void AppModule::RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) {}

fm::RawJSON AppModule::DefaultGenesis(const codec::JSONCodec& cdc) {
  GenesisState gs;
  auto json = cdc.MarshalJSON(&gs);
  // This method has no error to return, so a failed encoding is raised as a panic; ExportGenesis
  // does the same.
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

errors::Error AppModule::ValidateGenesis(const codec::JSONCodec&, const fm::TxEncodingConfig*,
                                         const fm::RawJSON& section) {
  GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) return err;
  // The check takes the decoded state together with what GivenEmptySpendLimits reads from the raw
  // JSON, so both must come from the same section.
  return feegrant::ValidateGenesis(gs, GivenEmptySpendLimits(section));
}

std::unique_ptr<framework::cli::Command> AppModule::GetTxCmd() {
  return client::cli::GetTxCmd(accountKeeper_->AddressCodec());
}

void AppModule::RegisterServices(fm::Configurator& cfg) {
  cfg.MsgServer().RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(keeper_)));
  cfg.QueryServer().RegisterService(keeper::QueryServiceDesc(keeper::NewQueryServer(keeper_)));
  // Held by a shared pointer that the callback captures, because the migration runs after this
  // method has returned.
  auto m = std::make_shared<migrations::v2::Migrator>(keeper_);
  // The 1 is the version migrated from. Raising kConsensusVersion to 3 would call for another
  // registration, from 2.
  if (auto err = cfg.RegisterMigration(kModuleName, 1, [m](const framework::types::Context& ctx) {
        return m->Migrate1to2(ctx);
      })) {
    throw errors::Panic(fmt::format("failed to migrate x/feegrant from version 1 to 2: {}", err.Message()));
  }
}

void AppModule::InitGenesis(const framework::types::Context& ctx, const codec::JSONCodec&,
                            const fm::RawJSON& section) {
  GenesisState gs;
  if (auto err = UnmarshalGenesis(cdc_, section, gs)) throw errors::Panic(err);
  if (auto err = keeper_.InitGenesis(ctx, gs)) throw errors::Panic(err);
}

fm::RawJSON AppModule::ExportGenesis(const framework::types::Context& ctx, const codec::JSONCodec& cdc) {
  auto gs = keeper_.ExportGenesis(ctx);
  if (!gs) throw errors::Panic(gs.error());
  auto json = cdc.MarshalJSON(&*gs);
  if (!json) throw errors::Panic(json.error());
  return std::move(*json);
}

errors::Error AppModule::EndBlock(const ::core::appmodule::RequestContext& ctx) {
  // The limit bounds the work of one block. With 450 expired grants and no new ones, successive
  // blocks remove 200, 200 and 50.
  return keeper_.RemoveExpiredAllowances(framework::types::UnwrapSDKContext(ctx), kEndBlockPruneLimit);
}

::framework::autocli::ModuleOptionsPtr AppModule::AutoCLIOptions() const { return module::AutoCLIOptions(); }

void AppModule::RegisterStoreDecoder(::framework::types::simulation::StoreDecoderRegistry& registry) const {
  registry[kStoreKey] = NewStoreDecoder(cdc_);
}

::framework::types::simulation::StoreDecoder NewStoreDecoder(codec::ProtoCodec cdc) {
  // The codec is captured by value, so the decoder can be used after the module that registered it
  // is gone.
  return [cdc](const ::framework::types::simulation::KVPair& a,
               const ::framework::types::simulation::KVPair& b) -> errors::Result<std::string> {
    // Only the first key's prefix is looked at; the pair is expected to share one key. An empty
    // key falls through to the panic below.
    if (!a.Key.empty() && static_cast<uint8_t>(a.Key[0]) == FeeAllowanceKeyPrefix) {
      Grant ga, gb;
      // Undecodable values panic instead of returning an error, although the return type has room
      // for one.
      if (auto err = cdc.Unmarshal(a.Value, ga)) throw errors::Panic(err);
      if (auto err = cdc.Unmarshal(b.Value, gb)) throw errors::Panic(err);
      return ga.ShortDebugString() + "\n" + gb.ShortDebugString();
    }
    std::string hex;
    // unsigned char keeps bytes from 0x80 up from being sign-extended: the key 0x01 0xff prints as
    // "01FF".
    for (unsigned char c : a.Key) hex += fmt::format("{:02X}", c);
    throw errors::Panic(fmt::format("invalid feegrant key {}", hex));
  };
}

std::shared_ptr<const AccountKeeper> NewAccountKeeperView(std::shared_ptr<const auth::keeper::AccountKeeper> k) {
  return std::make_shared<AuthView>(std::move(k));
}
std::shared_ptr<const BankKeeper> NewBankKeeperView(const bank::keeper::BaseKeeper& k) {
  // The view holds its own copy of the bank keeper, so the caller's object need not outlive it.
  return std::make_shared<BankView>(k);
}
std::shared_ptr<auth::ante::FeegrantKeeper> NewAnteFeegrantKeeper(keeper::Keeper k) {
  return std::make_shared<AnteView>(std::move(k));
}

ModuleOutputs ProvideModule(const ModuleInputs& in) {
  keeper::Keeper k = keeper::NewKeeper(in.Cdc, in.StoreService, in.AccountKeeper);
  auto m = std::make_shared<AppModule>(in.Cdc, in.AccountKeeper, in.BankKeeper, k);
  // k was built without a bank keeper. The module adds it in its constructor, and the keeper
  // handed to other modules gets it here; leaving out either call would give the two different
  // setups.
  return ModuleOutputs{k.SetBankKeeper(in.BankKeeper), std::move(m)};
}

void Declare() {
  namespace c = ::framework::runtime::container;
  // C++ cannot list a struct's fields by itself, so they are named by hand. A field added to
  // ModuleInputs or ModuleOutputs needs an entry here too.
  c::DescribeIn(c::Field(&ModuleInputs::StoreService, "StoreService"), c::Field(&ModuleInputs::Cdc, "Cdc"),
                c::Field(&ModuleInputs::AccountKeeper, "AccountKeeper"),
                c::Field(&ModuleInputs::BankKeeper, "BankKeeper"));
  c::DescribeOut(c::Field(&ModuleOutputs::Keeper, "Keeper"), c::Field(&ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<AppModule>, fm::ModulePtr>();
  // Other modules provide the concrete keepers, while ModuleInputs asks for the interfaces. These
  // conversions bridge the two, wrapping the keeper in its view.
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const AccountKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) { return NewAccountKeeperView(k); });
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<const BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) { return NewBankKeeperView(k); });
  // The reverse direction: the keeper this module puts out can satisfy a request for the ante
  // chain's interface.
  c::Convertible<keeper::Keeper, std::shared_ptr<auth::ante::FeegrantKeeper>>(
      [](const keeper::Keeper& k) { return NewAnteFeegrantKeeper(k); });
}

void RegisterModule(framework::runtime::container::ModuleRegistry& registry) {
  namespace c = ::framework::runtime::container;
  // The module is registered under its configuration message type, with ProvideModule as its
  // single provider.
  registry.Register(ModuleConfig::default_instance(), {c::Provide("ProvideModule", &ProvideModule)});
}

}  // namespace framework::x::feegrant::module
