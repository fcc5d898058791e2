/*
 * Connects the application's modules to the dependency container. RegisterAll first has Declare
 * describe the providers' input and output structs and the conversions from one module's keeper to
 * the interface another expects, then registers providers under the modules' settings messages.
 * The conversions wrap keepers in small adaptors that forward calls. Some modules are placeholders
 * that accept any JSON object as genesis and write nothing. The rest supports start-up: a stored
 * map of module versions, a check on where the first validators come from, and the genutil basics
 * for the command line.
 */
#include "app/modules.h"

#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/runtime/module.h"
#include "framework/types/context.h"
#include "framework/x/auth/ante/ante.h"
#include "framework/x/auth/module.h"
#include "framework/x/auth/tx/config/module.h"
#include "framework/x/auth/vesting/module.h"
#include "framework/x/bank/accounts/adapter.h"
#include "framework/x/bank/module.h"
#include "framework/x/authz/module/module.h"
#include "framework/x/feegrant/module/module.h"
#include "framework/x/consensus/module/module.h"
#include "framework/x/epochs/module/module.h"
#include "framework/x/genutil/module.h"
#include "framework/x/genutil/types/genesis_state.h"
#include "framework/x/staking/module.h"
#include "framework/x/gov/types/v1/codec.h"
#include "framework/x/gov/types/v1beta1/codec.h"
#include "halvoro/authz/module/v1/module.pb.h"
#include "halvoro/consensus/module/v1/module.pb.h"
#include "halvoro/distribution/module/v1/module.pb.h"
#include "halvoro/epochs/module/v1/module.pb.h"
#include "halvoro/evidence/module/v1/module.pb.h"
#include "halvoro/feegrant/module/v1/module.pb.h"
#include "halvoro/genutil/module/v1/module.pb.h"
#include "halvoro/gov/module/v1/module.pb.h"
#include "halvoro/mint/module/v1/module.pb.h"
#include "halvoro/slashing/module/v1/module.pb.h"
#include "halvoro/tx/config/v1/config.pb.h"
#include "halvoro/upgrade/module/v1/module.pb.h"
#include "x/quorvane/module/module.h"

namespace app {

namespace c = ::framework::runtime::container;
namespace errors = ::framework::errors;
namespace sdk = ::framework::types;
namespace auth = ::framework::x::auth;
namespace bank = ::framework::x::bank;
namespace genutil = ::framework::x::genutil;
namespace staking = ::framework::x::staking;
namespace qv = ::x::quorvane;

// The codec and the transaction configuration go unused, which is why InitGenesis can pass null
// for the latter. Contents are not looked at: {} and {"a":1} both pass, while [] or text that does
// not parse gives an error naming the module.
errors::Error PlaceholderModule::ValidateGenesis(const framework::codec::JSONCodec&, const fm::TxEncodingConfig*,
                                                 const fm::RawJSON& section) {
  auto doc = framework::core::ParseJSON(section);
  if (!doc || !doc->IsObject()) return errors::Newf("{} genesis must be a JSON object", name_);
  return {};
}

// Validates the section itself and throws on a bad one, as the return type has no room for an
// error. It writes no state and returns no validator updates, so a placeholder adds nothing to the
// first validator set.
fm::ValidatorUpdates PlaceholderModule::InitGenesis(const sdk::Context&, const framework::codec::JSONCodec& cdc,
                                                    const fm::RawJSON& section) {
  if (auto err = ValidateGenesis(cdc, nullptr, section); err) throw errors::Panic(err);
  return {};
}

namespace {

// Until governance runs, its messages are known to the codecs, so that a
// proposal can be built, printed and signed offline.
class GovPlaceholder final : public PlaceholderModule {
 public:
  GovPlaceholder() : PlaceholderModule("gov") {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry& registry) override {
    framework::x::gov::types::v1beta1::RegisterInterfaces(registry);
    framework::x::gov::types::v1::RegisterInterfaces(registry);
  }
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex& cdc) override {
    framework::x::gov::types::v1beta1::RegisterLegacyLodexCodec(cdc);
    framework::x::gov::types::v1::RegisterLegacyLodexCodec(cdc);
  }
};

class UpgradePlaceholder final : public PlaceholderModule {
 public:
  UpgradePlaceholder() : PlaceholderModule("upgrade") {}
};

// First byte of each version key, followed by the module name. GetModuleVersionMap scans on it, so
// a changed value would hide the entries already stored.
constexpr uint8_t kVersionMapPrefix = 0x02;

}  // namespace

// Merges vm into the stored map: a name missing from vm keeps its old version, and nothing is
// deleted. The first failing write ends the loop, with the earlier entries already set in the
// store.
errors::Error UpgradeKeeper::SetModuleVersionMap(const sdk::Context& ctx, const fm::VersionMap& vm) const {
  if (vm.empty()) return {};
  auto store = store_->OpenKVStore(ctx);
  for (const auto& [name, v] : vm) {  // a std::map: name order
    framework::core::Bytes key(1, static_cast<char>(kVersionMapPrefix));
    key += name;
    framework::core::Bytes val(8, '\0');
    // Big-endian, as the reader expects. For v = 258 the shifts by 8 and 0 yield the last two
    // bytes, 1 and 2, and the six before them are 0.
    for (int i = 0; i < 8; ++i) val[i] = static_cast<char>(static_cast<uint8_t>(v >> (56 - 8 * i)));
    if (auto err = store->Set(key, val); err) return err;
  }
  return {};
}

// An empty map is not an error: it means that no version is stored. A failure to open the iterator
// is returned.
errors::Result<fm::VersionMap> UpgradeKeeper::GetModuleVersionMap(const sdk::Context& ctx) const {
  auto store = store_->OpenKVStore(ctx);
  // The range from 0x02 up to 0x03 takes in every key that starts with 0x02, whatever the length
  // of the module name after it.
  const framework::core::Bytes start(1, static_cast<char>(kVersionMapPrefix)),
      end(1, static_cast<char>(kVersionMapPrefix + 1));
  auto it = store->Iterator(framework::core::OptView(start), framework::core::OptView(end));
  if (!it.has_value()) return errors::Fail(it.error());
  fm::VersionMap out;
  for (; (*it)->Valid(); (*it)->Next()) {
    const std::string k((*it)->Key());
    const auto value = (*it)->Value();
    uint64_t n = 0;
    // Undoes the big-endian write: bytes 1 and 2 give (1 << 8) | 2 = 258. The cast to uint8_t
    // matters where char is signed, as a byte of 0x80 or more would otherwise widen to a negative
    // number and set all the higher bits. A missing value reads as 0.
    for (char b : value.value_or(std::string_view())) n = (n << 8) | static_cast<uint8_t>(b);
    out[k.substr(1)] = n;
  }
  return out;
}

namespace {

// ---- adaptors: one module's keeper as another's expected interface ----

class AnteBank final : public auth::ante::BankKeeper {
 public:
  explicit AnteBank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  errors::Error IsSendEnabledCoins(const sdk::Context& ctx, const sdk::Coins& coins) const override {
    return k_.IsSendEnabledCoins(ctx, coins);
  }
  errors::Error SendCoins(const sdk::Context& ctx, const sdk::AccAddress& from, const sdk::AccAddress& to,
                          const sdk::Coins& coins) const override {
    return k_.SendCoins(ctx, from, to, coins);
  }
  errors::Error SendCoinsFromAccountToModule(const sdk::Context& ctx, const sdk::AccAddress& sender,
                                             std::string_view module, const sdk::Coins& coins) const override {
    return k_.SendCoinsFromAccountToModule(ctx, sender, module, coins);
  }

 private:
  // Held by value: the adaptor has its own copy and does not point into the container's output.
  bank::keeper::BaseKeeper k_;
};

// Like AnteBank, but for the vesting module's interface, which asks for BlockedAddr and not for
// transfers to a module account.
class VestingBank final : public auth::vesting::BankKeeper {
 public:
  explicit VestingBank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  bool BlockedAddr(const sdk::AccAddress& addr) const override { return k_.BlockedAddr(addr); }
  errors::Error IsSendEnabledCoins(const sdk::Context& ctx, const sdk::Coins& coins) const override {
    return k_.IsSendEnabledCoins(ctx, coins);
  }
  errors::Error SendCoins(const sdk::Context& ctx, const sdk::AccAddress& from, const sdk::AccAddress& to,
                          const sdk::Coins& coins) const override {
    return k_.SendCoins(ctx, from, to, coins);
  }

 private:
  bank::keeper::BaseKeeper k_;
};

class QuorvaneBank final : public qv::types::BankKeeper {
 public:
  explicit QuorvaneBank(bank::keeper::BaseKeeper k) : k_(std::move(k)) {}
  sdk::Coins SpendableCoins(const framework::core::RequestContext& ctx, const sdk::AccAddress& addr) const override {
    return k_.SpendableCoins(ctx, addr);
  }

 private:
  bank::keeper::BaseKeeper k_;
};

class QuorvaneAuth final : public qv::types::AuthKeeper {
 public:
  explicit QuorvaneAuth(std::shared_ptr<const auth::keeper::AccountKeeper> k) : k_(std::move(k)) {}
  const framework::x::tx::signing::AddressCodec& AddressCodec() const override { return k_->AddressCodec(); }
  auth::types::AccountPtr GetAccount(const framework::core::RequestContext& ctx,
                                     const sdk::AccAddress& addr) const override {
    // This interface is given the general request context while the account keeper wants the SDK
    // one, so ctx must carry an SDK context to unwrap. QuorvaneBank hands its ctx on unchanged.
    return k_->GetAccount(sdk::UnwrapSDKContext(ctx), addr);
  }

 private:
  std::shared_ptr<const auth::keeper::AccountKeeper> k_;
};

// Wraps the bank module's view of accounts, not the auth keeper itself. Declare makes that view
// from the auth keeper, so a genutil call passes through two adaptors before it reaches the
// accounts.
class GenutilAccounts final : public genutil::AccountKeeper {
 public:
  explicit GenutilAccounts(std::shared_ptr<const bank::types::AccountKeeper> k) : k_(std::move(k)) {}
  void IterateAccounts(const framework::core::RequestContext& ctx,
                       const std::function<bool(const bank::types::AccountPtr&)>& cb) const override {
    k_->IterateAccounts(ctx, cb);
  }
  bank::types::AccountPtr NewAccount(const framework::core::RequestContext& ctx,
                                     bank::types::AccountPtr account) const override {
    return k_->NewAccount(ctx, std::move(account));
  }
  void SetAccount(const framework::core::RequestContext& ctx, const bank::types::AccountPtr& account) const override {
    k_->SetAccount(ctx, account);
  }

 private:
  std::shared_ptr<const bank::types::AccountKeeper> k_;
};

// The genesis utility module in the framework's interfaces.
class GenutilModule final : public fm::AppModule, public fm::HasACIGenesis, public fm::HasConsensusVersion {
 public:
  GenutilModule(std::shared_ptr<genutil::AppModule> m, framework::codec::ProtoCodec cdc,
                std::shared_ptr<const auth::tx::TxConfig> tx)
      : m_(std::move(m)), cdc_(std::move(cdc)), tx_(std::move(tx)) {}
  void IsAppModule() const override {}
  void IsOnePerModuleType() const override {}
  std::string Name() const override { return m_->Name(); }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  // The wrapped module works on a ProtoCodec, so the passed JSONCodec is set aside for cdc_, kept
  // from construction; the other genesis methods do the same.
  fm::RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override { return m_->DefaultGenesis(cdc_); }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const fm::TxEncodingConfig*,
                                const fm::RawJSON& section) override {
    // Genesis transactions cannot be decoded without a TxConfig, so with none the section passes
    // unread. GenutilBasic is stricter in that case and still checks the form.
    if (!tx_) return {};
    return m_->ValidateGenesis(cdc_, genutil::EncodingConfigOf(*tx_), section);
  }
  fm::ValidatorUpdates InitGenesis(const sdk::Context& ctx, const framework::codec::JSONCodec&,
                                   const fm::RawJSON& section) override {
    return m_->InitGenesis(ctx, cdc_, section);
  }
  fm::RawJSON ExportGenesis(const sdk::Context& ctx, const framework::codec::JSONCodec&) override {
    return m_->ExportGenesis(ctx, cdc_);
  }
  uint64_t ConsensusVersion() const override { return m_->ConsensusVersion(); }

 private:
  std::shared_ptr<genutil::AppModule> m_;
  framework::codec::ProtoCodec cdc_;
  std::shared_ptr<const auth::tx::TxConfig> tx_;
};

// The command line's and the genesis tools' "genutil" basic: the module's
// own, with the default genesis-transaction message check (exactly one
// MsgCreateValidator), which the module built by its provider lacks.
class GenutilBasic final : public fm::AppModuleBasic, public fm::HasGenesisBasics {
 public:
  GenutilBasic() : b_(genutil::DefaultMessageValidator) {}
  std::string Name() const override { return b_.Name(); }
  void RegisterGRPCGatewayRoutes(const framework::client::Context&, fm::ServeMux&) override {}
  void RegisterInterfaces(framework::codec::types::InterfaceRegistry&) override {}
  void RegisterLegacyLodexCodec(framework::codec::LegacyLodex&) override {}
  fm::RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override {
    return b_.DefaultGenesis(framework::codec::ProtoCodec());
  }
  // Without a transaction configuration the gentxs cannot be decoded: only
  // the section's form is checked.
  errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const fm::TxEncodingConfig* tx,
                                const fm::RawJSON& section) override {
    if (tx == nullptr) {
      auto gs = genutil::types::UnmarshalGenesisState(section);
      if (!gs) return errors::Newf("failed to unmarshal genutil genesis state: {}", gs.error().Message());
      return {};
    }
    return b_.ValidateGenesis(framework::codec::ProtoCodec(), genutil::EncodingConfigOf(*tx), section);
  }

 private:
  genutil::AppModuleBasic b_;
};

// The staking keeper as the genesis utility module's: the set update
// after the gentxs.
class GenutilStaking final : public genutil::StakingKeeper {
 public:
  explicit GenutilStaking(std::shared_ptr<const staking::keeper::Keeper> k) : k_(std::move(k)) {}
  errors::Result<fm::ValidatorUpdates> ApplyAndReturnValidatorSetUpdates(const sdk::Context& ctx) override {
    return k_->ApplyAndReturnValidatorSetUpdates(ctx);
  }

 private:
  std::shared_ptr<const staking::keeper::Keeper> k_;
};

// The runtime's genesis-transaction handler as the genesis utility
// module's.
class GenutilDeliver final : public genutil::TxHandler {
 public:
  explicit GenutilDeliver(std::shared_ptr<framework::runtime::GenesisTxHandler> h) : h_(std::move(h)) {}
  errors::Error ExecuteGenesisTx(framework::core::BytesView tx) override { return h_->ExecuteGenesisTx(tx); }

 private:
  std::shared_ptr<framework::runtime::GenesisTxHandler> h_;
};

// Filled by the container as described by the DescribeIn call in Declare. The fields noted as
// optional must carry true there, and ProvideGenutil has to cope with them being null.
struct GenutilInputs {
  framework::codec::ProtoCodec Cdc;
  std::shared_ptr<const bank::types::AccountKeeper> Accounts;  // optional
  std::shared_ptr<genutil::StakingKeeper> Staking;             // optional
  std::shared_ptr<genutil::TxHandler> DeliverTx;               // optional
  std::shared_ptr<const auth::tx::TxConfig> TxConfig;
};
fm::ModulePtr ProvideGenutil(const GenutilInputs& in) {
  genutil::ModuleInputs gi;
  // A missing account keeper must stay null: an adaptor around null would look present to genutil
  // and fail on its first call.
  gi.AccountKeeper = in.Accounts ? std::make_shared<GenutilAccounts>(in.Accounts) : nullptr;
  // This and the handler below arrive already adapted: Declare converts the staking keeper to
  // GenutilStaking and the runtime's handler to GenutilDeliver.
  gi.StakingKeeper = in.Staking;
  gi.DeliverTx = in.DeliverTx;
  gi.Config = in.TxConfig;
  return std::make_shared<GenutilModule>(genutil::ProvideModule(gi), in.Cdc, in.TxConfig);
}

// ---- placeholders ----

fm::ModulePtr ProvidePlaceholder(c::ModuleKey key) {
  // The configured module name makes the choice: "gov" yields the variant that registers
  // governance messages, while "mint" yields a plain placeholder of that name.
  if (key.Name == "gov") return std::make_shared<GovPlaceholder>();
  return std::make_shared<PlaceholderModule>(key.Name);
}

struct UpgradeOutputs {
  std::shared_ptr<const UpgradeKeeper> Keeper;
  fm::ModulePtr Module;
};
// Returns the keeper next to the module, which holds no reference to it, so the version map is
// reached through the Keeper output and not through the module.
UpgradeOutputs ProvideUpgrade(std::shared_ptr<const ::core::store::KVStoreService> store) {
  return {std::make_shared<UpgradeKeeper>(std::move(store)), std::make_shared<UpgradePlaceholder>()};
}

// An absent settings message counts as the default one, so the provider receives a value in either
// case.
halvoro::tx::config::v1::Config TxSettings(const std::shared_ptr<const halvoro::tx::config::v1::Config>& p) {
  return p ? *p : halvoro::tx::config::v1::Config();
}

// Tells the container what plain C++ types do not reveal: the fields of the input and output
// structs, and which types may stand in for others. A trailing true on a field makes it optional.
// A new field in a struct described here needs an entry of its own to take part in the wiring.
void Declare() {
  using framework::runtime::ValidatorAddressCodec;
  // auth
  c::DescribeIn(c::Field(&auth::ModuleInputs::Config, "Config"),
                c::Field(&auth::ModuleInputs::StoreService, "StoreService"), c::Field(&auth::ModuleInputs::Cdc, "Cdc"),
                c::Field(&auth::ModuleInputs::AddressCodec, "AddressCodec"),
                c::Field(&auth::ModuleInputs::RandomGenesisAccountsFn, "RandomGenesisAccountsFn", true),
                c::Field(&auth::ModuleInputs::AccountI, "AccountI", true));
  c::DescribeOut(c::Field(&auth::ModuleOutputs::AccountKeeper, "AccountKeeper"),
                 c::Field(&auth::ModuleOutputs::Module, "Module"));
  // The provider returns its concrete module type; this lets the container use it as a ModulePtr.
  c::Convertible<std::shared_ptr<auth::AppModule>, fm::ModulePtr>();
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const auth::keeper::AccountKeeper>>();
  // A pointer cast is not enough here: NewAuthAccountKeeper builds an adaptor to the bank module's
  // account interface. GenutilInputs::Accounts has the same type and so is filled through this
  // conversion too.
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const bank::types::AccountKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) -> std::shared_ptr<const bank::types::AccountKeeper> {
        return bank::accounts::NewAuthAccountKeeper(k);
      });
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<auth::ante::AccountKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) { return auth::ante::NewAccountKeeperView(k); });
  c::Convertible<std::shared_ptr<auth::keeper::AccountKeeper>, std::shared_ptr<const qv::types::AuthKeeper>>(
      [](const std::shared_ptr<auth::keeper::AccountKeeper>& k) -> std::shared_ptr<const qv::types::AuthKeeper> {
        return std::make_shared<QuorvaneAuth>(k);
      });
  // vesting
  c::DescribeIn(c::Field(&auth::vesting::ModuleInputs::AccountKeeper, "AccountKeeper"),
                c::Field(&auth::vesting::ModuleInputs::BankKeeper, "BankKeeper"));
  c::DescribeOut(c::Field(&auth::vesting::ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<auth::vesting::AppModule>, fm::ModulePtr>();
  // bank
  c::DescribeIn(c::Field(&bank::ModuleInputs::Config, "Config"), c::Field(&bank::ModuleInputs::Cdc, "Cdc"),
                c::Field(&bank::ModuleInputs::StoreService, "StoreService"),
                c::Field(&bank::ModuleInputs::Logger, "Logger", true),
                c::Field(&bank::ModuleInputs::AccountKeeper, "AccountKeeper"));
  c::DescribeOut(c::Field(&bank::ModuleOutputs::BankKeeper, "BankKeeper"),
                 c::Field(&bank::ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<bank::AppModule>, fm::ModulePtr>();
  // The keeper is a plain value here, not a pointer, and the lambda copies it into an adaptor. The
  // vesting and quorvane conversions below follow the same pattern, one for each interface.
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<auth::ante::BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) -> std::shared_ptr<auth::ante::BankKeeper> {
        return std::make_shared<AnteBank>(k);
      });
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<const auth::vesting::BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) -> std::shared_ptr<const auth::vesting::BankKeeper> {
        return std::make_shared<VestingBank>(k);
      });
  c::Convertible<bank::keeper::BaseKeeper, std::shared_ptr<const qv::types::BankKeeper>>(
      [](const bank::keeper::BaseKeeper& k) -> std::shared_ptr<const qv::types::BankKeeper> {
        return std::make_shared<QuorvaneBank>(k);
      });
  // Marks the send restriction as a type of which each module may provide its own, instead of one
  // value for the whole container.
  c::OnePerModule<bank::types::SendRestrictionFn>();
  // tx
  namespace txc = auth::tx::config;
  // Two fields need more than a plain match. Config passes through TxSettings, which turns a
  // possibly null pointer into a value, and the validator codec is looked up under its own type,
  // which keeps it apart from AddressCodec. The bank, account and fee-grant keepers are optional,
  // so a TxConfig can be built without them.
  c::DescribeIn(
      c::FieldFrom<std::shared_ptr<const halvoro::tx::config::v1::Config>>(&txc::ModuleInputs::Config, "Config",
                                                                            &TxSettings),
      c::Field(&txc::ModuleInputs::AddressCodec, "AddressCodec"),
      c::FieldAs<ValidatorAddressCodec>(&txc::ModuleInputs::ValidatorAddressCodec, "ValidatorAddressCodec"),
      c::Field(&txc::ModuleInputs::Codec, "Codec"), c::Field(&txc::ModuleInputs::ProtoFileResolver, "ProtoFileResolver"),
      c::Field(&txc::ModuleInputs::BankKeeper, "BankKeeper", true),
      c::Field(&txc::ModuleInputs::AccountKeeper, "AccountKeeper", true),
      c::Field(&txc::ModuleInputs::FeeGrantKeeper, "FeeGrantKeeper", true),
      c::Field(&txc::ModuleInputs::CustomSignModeHandlers, "CustomSignModeHandlers", true),
      c::Field(&txc::ModuleInputs::CustomGetSigners, "CustomGetSigners"));
  c::DescribeOut(c::Field(&txc::ModuleOutputs::TxConfig, "TxConfig"),
                 c::Field(&txc::ModuleOutputs::TxConfigOptions, "TxConfigOptions"),
                 c::Field(&txc::ModuleOutputs::BaseAppOption, "BaseAppOption"));
  c::Convertible<std::shared_ptr<auth::tx::TxConfig>, std::shared_ptr<const auth::tx::TxConfig>>();
  // genutil
  c::Convertible<std::shared_ptr<staking::keeper::Keeper>, std::shared_ptr<genutil::StakingKeeper>>(
      [](const std::shared_ptr<staking::keeper::Keeper>& k) -> std::shared_ptr<genutil::StakingKeeper> {
        // Shares the staking keeper rather than copying it, unlike the bank adaptors.
        return std::make_shared<GenutilStaking>(k);
      });
  c::Convertible<std::shared_ptr<framework::runtime::GenesisTxHandler>, std::shared_ptr<genutil::TxHandler>>(
      [](const std::shared_ptr<framework::runtime::GenesisTxHandler>& h) -> std::shared_ptr<genutil::TxHandler> {
        return std::make_shared<GenutilDeliver>(h);
      });
  // The codec and TxConfig are required, while the other three may be missing; ProvideGenutil
  // passes such a gap on as null.
  c::DescribeIn(c::Field(&GenutilInputs::Cdc, "Cdc"), c::Field(&GenutilInputs::Accounts, "Accounts", true),
                c::Field(&GenutilInputs::Staking, "Staking", true),
                c::Field(&GenutilInputs::DeliverTx, "DeliverTx", true), c::Field(&GenutilInputs::TxConfig, "TxConfig"));
  // quorvane
  namespace qm = qv::module;
  // None of these is optional: quorvane cannot be built unless auth and bank supply the keepers
  // that QuorvaneAuth and QuorvaneBank wrap.
  c::DescribeIn(c::Field(&qm::ModuleInputs::Config, "Config"), c::Field(&qm::ModuleInputs::StoreService, "StoreService"),
                c::Field(&qm::ModuleInputs::Cdc, "Cdc"), c::Field(&qm::ModuleInputs::AddressCodec, "AddressCodec"),
                c::Field(&qm::ModuleInputs::AuthKeeper, "AuthKeeper"),
                c::Field(&qm::ModuleInputs::BankKeeper, "BankKeeper"));
  c::DescribeOut(c::Field(&qm::ModuleOutputs::QuorvaneKeeper, "QuorvaneKeeper"),
                 c::Field(&qm::ModuleOutputs::Module, "Module"));
  c::Convertible<std::shared_ptr<qm::AppModule>, fm::ModulePtr>();
  // upgrade
  c::DescribeOut(c::Field(&UpgradeOutputs::Keeper, "Keeper"), c::Field(&UpgradeOutputs::Module, "Module"));
  // feegrant: its keeper also fills the ante chain's FeeGrantKeeper
  framework::x::feegrant::module::Declare();
  framework::x::authz::module::Declare();
}

}  // namespace

// Declare runs first so that the structs and conversions are known before the providers that use
// them are registered. Each registration ties a settings message to its providers, so a new module
// needs a line here before a configuration can name it.
void RegisterAll(c::ModuleRegistry& registry) {
  Declare();
  framework::runtime::RegisterModule(registry);
  auth::RegisterModule(registry);
  auth::vesting::RegisterModule(registry);
  bank::RegisterModule(registry);
  // One provider serves several settings types; the ModuleKey it receives tells which module is
  // being built.
  auto placeholder = [&](const google::protobuf::Message& settings) {
    registry.Register(settings, {c::Provide("ProvidePlaceholder", &ProvidePlaceholder)});
  };
  staking::RegisterModule(registry);
  placeholder(halvoro::slashing::module::v1::Module::default_instance());
  auth::tx::config::RegisterModule(registry);
  // Names ProvideGenutil directly, so that the module comes out wrapped in GenutilModule with its
  // keepers adapted.
  registry.Register(halvoro::genutil::module::v1::Module::default_instance(),
                    {c::Provide("ProvideModule", &ProvideGenutil)});
  framework::x::authz::module::RegisterModule(registry);
  // Not a plain placeholder, as this provider must also supply a keeper and needs a store for it.
  registry.Register(halvoro::upgrade::module::v1::Module::default_instance(),
                    {c::Provide("ProvideModule", &ProvideUpgrade)});
  placeholder(halvoro::distribution::module::v1::Module::default_instance());
  placeholder(halvoro::evidence::module::v1::Module::default_instance());
  placeholder(halvoro::mint::module::v1::Module::default_instance());
  framework::x::feegrant::module::RegisterModule(registry);
  // Registered like the other placeholders; it becomes a GovPlaceholder if its configured name is
  // exactly "gov".
  placeholder(halvoro::gov::module::v1::Module::default_instance());
  framework::x::consensus::module::RegisterModule(registry);
  framework::x::epochs::module::RegisterModule(registry);
  qv::module::RegisterModule(registry);
}

// Refuses a genesis just when both lists have entries. Validators with an empty gen_txs pass, as
// do genesis transactions without validators; having neither is not an error here.
errors::Error ValidateFirstValidatorSet(const fm::GenesisState& sections) {
  // False for a missing section, text that does not parse, a missing member or an empty list.
  // Malformed input is thus not reported by this check, which concerns itself with two lists that
  // are really filled.
  auto listed = [&](const char* section, const char* member) {
    auto it = sections.find(section);
    if (it == sections.end()) return false;
    auto doc = framework::core::ParseJSON(it->second);
    if (!doc || !doc->IsObject()) return false;
    const auto* list = doc->Find(member);
    return list != nullptr && list->IsArray() && !list->items.empty();
  };
  if (listed("staking", "validators") && listed("genutil", "gen_txs")) {
    return errors::New(
        "the staking genesis lists validators and genutil has genesis transactions: the first validator set must "
        "come from one of them");
  }
  return {};
}

void SupplyCustomBasics(c::Container& ctr) {
  framework::runtime::CustomModuleBasics basics;
  // Keyed by module name, so this string must match the name under which the genutil module is
  // configured.
  basics.Value["genutil"] = std::make_shared<GenutilBasic>();
  ctr.Supply(basics);
}

}  // namespace app
