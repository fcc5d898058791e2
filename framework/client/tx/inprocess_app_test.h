// Test and benchmark support: the chain application in memory, past its
// first block, with one funded key of a "memory" keyring, reached through
// a client Context whose engine RPC client is a fake: ACI queries (the
// account query, the transaction service's Simulate) go to the
// application's query router, broadcasts are recorded and answered code 0.
#ifndef FRAMEWORK_CLIENT_TX_INPROCESS_APP_TEST_H_
#define FRAMEWORK_CLIENT_TX_INPROCESS_APP_TEST_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/testutil_test.h"
#include "framework/client/context.h"
#include "framework/client/tx/tx.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/core/logger.h"
#include "framework/crypto/keyring/keystore.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "framework/x/auth/types/account_retriever.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client::tx::testutil {

// Used for the application, its genesis request and the client contexts alike. Signing puts the
// chain ID into the signer data, so these have to agree.
inline constexpr char kAppChain[] = "txflow-1";
// Fixed, so that alice's key and address are the same in every run.
inline constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// One bank send of `amount` stake.
inline MsgPtr BankSend(const std::string& from, const std::string& to, const std::string& amount) {
  // The amount is passed on as text without a check here, so a test can ask for more than the
  // balance.
  auto send = std::make_shared<halvoro::bank::v1beta1::MsgSend>();
  send->set_from_address(from);
  send->set_to_address(to);
  auto* c = send->add_amount();
  c->set_denom("stake");
  c->set_amount(amount);
  return send;
}

// Overrides the query and broadcast calls and leaves the rest to the base class. It holds only a
// reference to the application, which must outlive it.
class AppNode final : public client::testutil::UnimplementedZarvRPC {
 public:
  explicit AppNode(app::App& a) : app_(a) {}

  Result<ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                  const HexBytes& data) override {
    // Both query forms end in ACIQueryWithOptions, so a query is counted once whichever form the
    // client uses.
    return ACIQueryWithOptions(ctx, path, data, {});
  }
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                             const HexBytes& data, ACIQueryOptions opts) override {
    olvenar::aci::RequestQuery req;
    req.set_path(path);
    req.set_data(data.Bytes());
    req.set_height(opts.Height);
    {
      // The lock covers the counters alone and is released before the application runs the query.
      std::lock_guard l(mu_);
      ++queries;
      // A simulation raises both counters: one Simulate call adds 1 to queries and 1 to
      // simulations.
      if (path == "/halvoro.tx.v1beta1.Service/Simulate") ++simulations;
    }
    ResultACIQuery r;
    // Whatever the application answers goes into the response, so a failed query reaches the
    // client as response content and not as a failed Result.
    r.Response.Msg = app_.Base().Query(ctx, req);
    return r;
  }
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef&, const Bytes& tx) override {
    std::lock_guard l(mu_);
    // The transaction is only recorded, not run, so a broadcast changes no balance or sequence in
    // the application.
    broadcasts.push_back(tx);
    ResultBroadcastTx r;
    // The same 32 bytes for every transaction; the hash cannot tell two broadcasts apart.
    r.Hash = HexBytes(std::string(32, '\x07'));
    return r;
  }
  Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) override {
    return BroadcastTxSync(ctx, tx);
  }

  // Public and read without the mutex, so tests should read these once the calls that change them
  // have returned.
  std::vector<Bytes> broadcasts;
  int queries = 0;
  int simulations = 0;

 private:
  app::App& app_;
  std::mutex mu_;
};

// The application after its first block: the keyring's key "alice" (the
// mnemonic above) holds 1000000 stake as account 0, "bob" (no key) 1000000
// stake as account 1.
struct InProcessApp {
  std::unique_ptr<app::App> App;
  std::shared_ptr<crypto::keyring::Keyring> Keyring;
  std::shared_ptr<AppNode> Node;
  types::AccAddress Alice;
  std::string AliceText;
  // Set by a member initialiser, so it is ready when the constructor body builds the genesis
  // state.
  std::string BobText = app::testing::NewKey(2).Text;

  InProcessApp() {
    auto db = store::db::NewDB("application", std::string(store::db::MemDBBackend), "");
    // A constructor has no result to return, so each setup failure is thrown as a panic.
    if (!db.has_value()) throw errors::Panic(db.error());
    App = app::App::New(core::NewNopLogger(), std::shared_ptr<store::db::DB>(std::move(*db)), true,
                        std::make_shared<server::types::MapAppOptions>(), {baseapp::SetChainID(kAppChain)});
    Keyring = crypto::keyring::NewInMemory();
    auto rec = Keyring->NewAccount("alice", kMnemonic, "", "m/44'/118'/0'/0/0", *crypto::keyring::Secp256k1Algo());
    if (!rec.has_value()) throw errors::Panic(rec.error());
    // The address comes from the new key record and is needed below, so the key must exist before
    // the genesis state is built.
    Alice = types::AccAddress(rec->PubKey->Address());
    AliceText = Alice.String();
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kAppChain);
    init.set_initial_height(1);
    init.mutable_time()->set_seconds(1700000000);
    // The order of the addresses matters: alice comes first and becomes account 0, bob second and
    // account 1.
    init.set_app_state_bytes(app::testing::FundedAppState(*App, std::vector<std::string>{AliceText, BobText}));
    if (auto r = App->Base().InitChain(init); !r.has_value()) throw errors::Panic(r.error());
    olvenar::aci::RequestFinalizeBlock block;
    // Matches the initial height given at genesis, with a block time 5 seconds after the genesis
    // time.
    block.set_height(1);
    block.mutable_time()->set_seconds(1700000005);
    if (auto r = App->Base().FinalizeBlock(block); !r.has_value()) throw errors::Panic(r.error());
    // FinalizeBlock only computes the block's state; Commit makes it the committed state that
    // queries read.
    if (auto r = App->Base().Commit(); !r.has_value()) throw errors::Panic(r.error());
    App->Runtime().RegisterTxService(client::Context());
    Node = std::make_shared<AppNode>(*App);
  }

  // Signing as alice, online, for chain kAppChain.
  Context ClientContext() const {
    // Each call builds a new Context, but the node, keyring and application parts are shared, so
    // counters and recorded broadcasts add up across contexts.
    Context c;
    c.Client = Node;
    c.TxConfig = App->TxConfig();
    c.Codec = App->AppCodec();
    c.InterfaceRegistry = App->InterfaceRegistry();
    c.Keyring = Keyring;
    c.AccountRetriever = std::make_shared<x::auth::types::AccountRetriever>();
    c.ChainID = kAppChain;
    c.From = "alice";
    c.FromName = "alice";
    c.FromAddress = Alice;
    return c;
  }

  // Offline, no node: the key `name` of `keyring` signs for `chain`.
  Context OfflineContext(std::shared_ptr<crypto::keyring::Keyring> keyring, const std::string& name,
                         const std::string& chain) const {
    Context c = ClientContext();
    c.Client = nullptr;
    c.Keyring = std::move(keyring);
    c.Offline = true;
    c.ChainID = chain;
    c.From = c.FromName = name;
    // Looks the key up through c.Keyring because the parameter was moved from above. The name must
    // exist in that keyring, as the result is taken without a check.
    c.FromAddress = types::AccAddress(c.Keyring->Key(name).value().PubKey->Address());
    return c;
  }
};

}  // namespace framework::client::tx::testutil

#endif  // FRAMEWORK_CLIENT_TX_INPROCESS_APP_TEST_H_
