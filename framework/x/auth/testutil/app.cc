/*
 * Builds a complete application in one process for tests, and the requests that drive it. The
 * constructor fills one interface registry, derives the transaction config and codec from it,
 * builds the keeper and modules on those, then mounts the stores and installs the handlers before
 * the engine loads its latest version. Callers pass what InitChainRequest, Block and Sign return
 * to the engine from App(). The handlers capture the AuthApp itself, so the engine must not be
 * used after it is gone.
 */
#include "framework/x/auth/testutil/app.h"

#include "framework/baseapp/testutil/fixture.h"
#include "framework/core/json_value.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/store.h"
#include "framework/store/db/db.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/types/module/configurator.h"
#include "framework/std/codec.h"
#include "framework/x/tx/signing/resolvers.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/types/codec.h"
#include "framework/x/auth/vesting/types/codec.h"
#include "framework/x/consensus/keeper/keeper.h"
#include "halvoro/auth/module/v1/module.pb.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::auth::testutil {

namespace {

// Turns a failed result into a thrown errors::Panic, so that setup code can use the value
// directly. The value is moved out of the by-value parameter.
template <class T>
T Must(errors::Result<T> r) {
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

}  // namespace

Key NewKey(uint32_t seed) {
  core::Bytes secret(32, '\0');
  // Seed 0 gives the secret 1, since zero is no valid secp256k1 private key.
  const uint32_t v = seed + 1;
  // Writes v from the last byte backwards: seed 255 gives v = 256, so secret[30] becomes 1 and
  // secret[31] stays 0.
  for (int i = 0; i < 4; ++i) secret[31 - i] = static_cast<char>((v >> (8 * i)) & 0xff);
  Key k;
  k.Priv = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, secret);
  k.Pub = k.Priv->PubKey();
  k.Address = sdk::AccAddress(k.Pub->Address());
  k.Text = k.Address.String();
  return k;
}

AuthApp::AuthApp(const std::string& dir, AuthAppOptions o)
    : AccKey(store::types::NewKVStoreKey("acc")), BankKey(store::types::NewKVStoreKey("bank")) {
  // The program's registrations, without the test messages' own interface.
  codec::types::InterfaceRegistryOptions ro;
  ro.ProtoFiles = &x::tx::signing::GlobalFiles();
  ro.SigningOptions.AddressCodec = std::make_shared<tx::Bech32AddressCodec>("halvoro");
  ro.SigningOptions.ValidatorAddressCodec = std::make_shared<tx::Bech32AddressCodec>("halvorovaloper");
  Registry = Must(codec::types::NewInterfaceRegistryWithOptions(std::move(ro)));
  std_::RegisterInterfaces(*Registry);
  types::RegisterInterfaces(*Registry);
  vesting::types::RegisterInterfaces(*Registry);
  TxConfig = Must(tx::NewTxConfigWithOptions(codec::ProtoCodec(Registry), {}));
  const codec::ProtoCodec cdc(Registry);

  // The accounts module through its provider, as the assembly gets it.
  auto cfg = std::make_shared<halvoro::auth::module::v1::Module>();
  cfg->set_bech32_prefix("halvoro");
  cfg->add_module_account_permissions()->set_account("fee_collector");
  cfg->set_enable_unordered_transactions(o.Unordered);
  ModuleInputs in;
  in.Config = cfg;
  in.StoreService = runtime::services::NewKVStoreService(AccKey);
  in.Cdc = cdc;
  in.AddressCodec = std::make_shared<tx::Bech32AddressCodec>("halvoro");
  ModuleOutputs out = ProvideModule(std::move(in));
  Keeper = out.AccountKeeper;
  Auth = out.Module;
  Bank = std::make_shared<StubBank>(Keeper, BankKey);
  Bank->SetAccountsKey(AccKey);
  // Each name needs an address in the keeper, because the result is dereferenced at once;
  // "fee_collector" is the module account configured above.
  for (const std::string& m : o.Blocked) Bank->Block(*Keeper->GetModuleAddress(m));
  Vesting = vesting::ProvideModule({Keeper, Bank}).Module;
  auto bank_module = std::make_shared<StubBankModule>(Bank);
  // TxConfig and cdc were built from this same shared registry, so the bank messages are added to
  // it rather than to a copy.
  bank_module->RegisterInterfaces(*Registry);

  Manager = fwmodule::NewManagerFromMap({{"auth", Auth}, {"bank", bank_module}, {"vesting", Vesting}});
  Manager.SetOrderInitGenesis({"auth", "bank", "vesting"});
  Manager.SetOrderPreBlockers({"auth"});

  auto db = Must(store::db::NewDB("application", std::string(store::db::GoLevelDBBackend), dir));
  app_ = std::make_unique<baseapp::BaseApp>("authapp", core::NewNopLogger(),
                                            std::shared_ptr<store::db::DB>(std::move(db)), TxConfig->GetTxDecoder(),
                                            std::vector<baseapp::BaseAppOption>{baseapp::SetChainID(kChainID)});
  app_->SetInterfaceRegistry(Registry);
  app_->SetTxEncoder(TxConfig->GetTxEncoder());
  // The engine keeps the consensus parameters in a store of their own.
  auto params = store::types::NewKVStoreKey("consensus");
  // Mounted before LoadLatestVersion at the end. AccKey and BankKey must be the same key objects
  // that the keeper's store service and the stub bank use.
  app_->MountStores({AccKey, BankKey, params});
  app_->SetParamStore(x::consensus::keeper::NewKeeper(cdc, runtime::services::NewKVStoreService(params), "",
                                                      std::make_shared<runtime::services::EventService>())
                          .ParamStore());

  auto configurator = fwmodule::NewConfigurator(cdc, *app_->GetMsgServiceRouter(), *app_->GetGRPCQueryRouter());
  if (auto err = Manager.RegisterServices(*configurator)) throw errors::Panic(err);

  // The codec is captured by value because the handler outlives the constructor's local variable.
  app_->SetInitChainer([this, cdc](sdk::Context ctx, const olvenar::aci::RequestInitChain& req)
                           -> errors::Result<olvenar::aci::ResponseInitChain> {
    auto doc = core::ParseJSON(req.app_state_bytes());
    if (!doc || !doc->IsObject()) throw errors::Panic("the application state is not a JSON object");
    fwmodule::GenesisState state;
    // Each top-level member goes on as raw JSON text under its module's name, so every module
    // parses its own section.
    for (const auto& [name, v] : doc->members) state[name] = v.raw;
    return Manager.InitGenesis(ctx, cdc, state);
  });
  app_->SetPreBlocker([this](sdk::Context ctx, const olvenar::aci::RequestFinalizeBlock&) {
    return Manager.PreBlock(ctx);
  });
  app_->SetBeginBlocker([this](sdk::Context ctx) { return Manager.BeginBlock(ctx); });
  app_->SetEndBlocker([this](sdk::Context ctx) { return Manager.EndBlock(ctx); });

  ante::HandlerOptions h;
  h.AccountKeeper = ante::NewAccountKeeperView(Keeper);
  h.BankKeeper = Bank;
  // An aliasing pointer: it points at the handler map inside TxConfig but shares ownership of the
  // whole TxConfig, so the map lives as long as the ante handler holds it.
  h.SignModeHandler = std::shared_ptr<const x::tx::signing::HandlerMap>(TxConfig, &TxConfig->SignModeHandler());
  app_->SetAnteHandler(Must(ante::NewAnteHandler(std::move(h))));
  if (auto err = app_->LoadLatestVersion()) throw errors::Panic(err);
}

// Closes the engine so that a later AuthApp can reopen the same directory. An error from Close is
// dropped, as a destructor cannot return it.
AuthApp::~AuthApp() {
  if (app_) (void)app_->Close();
}

// The texts are spliced in without JSON escaping, so addresses and coin lists must hold no quotes
// or backslashes. Each pair is used twice: its address makes an account here, and the whole pair
// makes an entry of the bank section.
std::string AuthApp::AppState(const std::vector<std::pair<std::string, std::string>>& balances) {
  std::string accounts;
  for (size_t i = 0; i < balances.size(); ++i) {
    accounts += (i ? "," : "") + std::string("{\"@type\":\"/halvoro.auth.v1beta1.BaseAccount\",\"address\":\"") +
                balances[i].first + "\"}";
  }
  return "{\"auth\":{\"params\":{\"max_memo_characters\":\"256\",\"tx_sig_limit\":\"7\",\"tx_size_cost_per_byte\":"
         "\"10\",\"sig_verify_cost_ed25519\":\"590\",\"sig_verify_cost_secp256k1\":\"1000\","
         "\"sig_verify_cost_mldsa65\":\"750\"},\"accounts\":[" +
         accounts + "]},\"bank\":" + BankGenesis(balances) + ",\"vesting\":{}}";
}

olvenar::aci::RequestInitChain AuthApp::InitChainRequest(const std::string& app_state) const {
  olvenar::aci::RequestInitChain req;
  req.set_chain_id(kChainID);
  req.set_initial_height(1);
  // The same second as Block's default time, so a first block built with that default is not
  // earlier than genesis.
  req.mutable_time()->set_seconds(1700000000);
  req.set_app_state_bytes(app_state);
  req.mutable_consensus_params()->mutable_block()->set_max_bytes(22020096);
  req.mutable_consensus_params()->mutable_block()->set_max_gas(-1);
  return req;
}

olvenar::aci::RequestFinalizeBlock AuthApp::Block(int64_t height, const std::vector<core::Bytes>& txs,
                                                  int64_t unix_seconds) {
  olvenar::aci::RequestFinalizeBlock req;
  req.set_height(height);
  req.mutable_time()->set_seconds(unix_seconds);
  // A stand-alone hash made of 32 copies of the height's low byte, not derived from the
  // transactions. Height 1 gives 32 bytes of 0x01, and so does height 257.
  req.set_hash(std::string(32, static_cast<char>(height)));
  for (const core::Bytes& t : txs) req.add_txs(t);
  return req;
}

// Nothing is compared with the state here: the caller must pass the account number and sequence
// that the chain will expect when the transaction runs. The chain id is the one InitChainRequest
// sets.
core::Bytes AuthApp::Sign(const Key& from, uint64_t account_number, uint64_t sequence,
                          const std::vector<std::shared_ptr<const google::protobuf::Message>>& msgs,
                          const sdk::Coins& fee, uint64_t gas) const {
  ante::testutil::TxPlan plan;
  plan.Msgs = msgs;
  plan.Fee = fee;
  plan.Gas = gas;
  ante::testutil::SignerPlan signer = ante::testutil::Signer(from, account_number, sequence);
  signer.ChainID = kChainID;
  plan.Signers.push_back(std::move(signer));
  auto t = ante::testutil::BuildTx(*TxConfig, std::move(plan));
  return Must(TxConfig->GetTxEncoder()(*t));
}

// The addresses are stored as given, without a check, while an amount that does not parse throws
// through Must.
std::shared_ptr<const google::protobuf::Message> AuthApp::Send(const std::string& from, const std::string& to,
                                                               const std::string& amount) {
  auto m = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  m->set_from_address(from);
  m->set_to_address(to);
  sdk::CoinsToProto(Must(sdk::ParseCoinsNormalized(amount)), m->mutable_amount());
  return m;
}

// The header carries only the chain id. Height and time stay unset, which matters for
// time-dependent answers such as the spendable balance of a vesting account.
sdk::Context AuthApp::Committed() const {
  olvenar::types::Header h;
  h.set_chain_id(kChainID);
  return app_->NewUncachedContext(false, h);
}

}  // namespace framework::x::auth::testutil
