// The send and multi-send operations delivered through an application: a
// base application with the bank's message service over the bank store,
// no ante handler.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/store/db/memdb.h"
#include "framework/types/tx/tx.h"
#include "framework/x/auth/tx/address_codec.h"
#include "framework/x/auth/tx/config.h"
#include "framework/x/bank/keeper/msg_server.h"
#include "framework/x/bank/keeper/testutil_test.h"
#include "framework/x/bank/simulation/simulation.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/tx/signing/context.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::bank::simulation {
namespace {

using namespace keeper::testutil;  // NOLINT
namespace ft = ::framework::types;

// Initialisation follows declaration order: key and ak come before bank because the keeper is
// built from both. The constructor then takes the application through genesis and block 1, so a
// finished SimApp has committed state and funded accounts. The init chainer captures this, which
// ties the application to the object it was built in.
struct SimApp {
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("bank");
  std::shared_ptr<StubAccountKeeper> ak = std::make_shared<StubAccountKeeper>(DefaultPerms());
  keeper::BaseKeeper bank = keeper::NewBaseKeeper(codec::ProtoCodec(), runtime::services::NewKVStoreService(key), ak,
                                                  std::make_shared<keeper::BlockedAddrs>(), ModuleAddr("gov").String(),
                                                  core::NewNopLogger());
  std::shared_ptr<x::auth::tx::TxConfig> txConfig;
  std::shared_ptr<baseapp::BaseApp> app;
  std::vector<sim::Account> accounts;

  // Builds the codec and transaction config first, because the application takes its decoder and
  // encoder from them, then the store and message service, then the genesis accounts. n is the
  // number of accounts, each starting with 1000 stake.
  explicit SimApp(int n) {
    codec::types::InterfaceRegistryOptions o;
    o.ProtoFiles = &x::tx::signing::GlobalFiles();
    o.SigningOptions.AddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
    o.SigningOptions.ValidatorAddressCodec = std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
    auto reg = codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
    ft::tx::RegisterInterfaces(*reg);
    crypto::codec::RegisterInterfaces(*reg);
    types::RegisterInterfaces(*reg);
    txConfig = x::auth::tx::NewTxConfigWithOptions(codec::ProtoCodec(reg), {}).value();
    app = baseapp::NewBaseApp("sim", core::NewNopLogger(), store::db::NewMemDB(), txConfig->GetTxDecoder(),
                              {baseapp::SetChainID("sim-chain")});
    app->SetInterfaceRegistry(reg);
    app->SetTxEncoder(txConfig->GetTxEncoder());
    // The store key has to be the same object the bank keeper was built with, and it is mounted
    // before LoadLatestVersion opens the stores.
    app->MountStores({key});
    app->GetMsgServiceRouter()->RegisterService(keeper::MsgServiceDesc(keeper::NewMsgServerImpl(bank)));
    // A fixed seed of its own gives the same accounts in each run, whatever seed an operation is
    // later driven with.
    sim::Rand ar(11);
    accounts = sim::RandomAccounts(ar, n);
    // Runs inside InitChain below, not here, so accounts must already be filled when that call is
    // made.
    app->SetInitChainer([this](ft::Context ctx, const olvenar::aci::RequestInitChain&)
                            -> errors::Result<olvenar::aci::ResponseInitChain> {
      if (auto err = bank.SetParams(ctx, types::DefaultParams())) return errors::Fail(err);
      uint64_t number = 0;
      for (const auto& a : accounts) {
        // Numbers run 0, 1, 2 and so on in account order. The operations read them back through
        // the account keeper when they sign.
        ak->Put(std::make_shared<Account>(a.Address, number++));
        if (auto err = bank.UncheckedSetBalance(ctx, a.Address, NewInt64Coin("stake", 1000))) return errors::Fail(err);
      }
      return olvenar::aci::ResponseInitChain();
    });
    if (auto err = app->LoadLatestVersion()) throw errors::Panic(err);
    olvenar::aci::RequestInitChain req;
    req.set_chain_id("sim-chain");
    req.set_initial_height(1);
    if (auto r = app->InitChain(req); !r) throw errors::Panic(r.error());
    olvenar::aci::RequestFinalizeBlock block;
    // Block 1 matches the initial height set above. It carries no transactions and is committed so
    // that Block() can go on with height 2.
    block.set_height(1);
    block.mutable_time()->set_seconds(1700000001);
    if (auto r = app->FinalizeBlock(block); !r) throw errors::Panic(r.error());
    if (auto r = app->Commit(); !r) throw errors::Panic(r.error());
  }
  ft::Context Block() {
    olvenar::types::Header h;
    h.set_chain_id("sim-chain");
    h.set_height(2);
    return app->NewNextBlockContext(h);
  }
  // Adds up the stake of the generated accounts only; coins held by another address would show up
  // as a shortfall.
  math::Int Total(const ft::Context& ctx) const {
    math::Int sum = math::ZeroInt();
    for (const auto& a : accounts) sum = sum.Add(bank.GetBalance(ctx, a.Address, "stake").Amount);
    return sum;
  }
};

TEST(BankSimulation, DeliveredThroughTheApplication) {
  // Each kind of operation gets a new application, so the totals checked at the end come from that
  // kind alone.
  for (const bool multi : {false, true}) {
    SCOPED_TRACE(multi);
    SimApp s(4);
    // One context serves all five seeds and the checks after them. Later operations therefore draw
    // from balances that earlier ones have changed.
    const ft::Context ctx = s.Block();
    sim::Operation op = multi ? SimulateMsgMultiSend(s.txConfig.get(), s.ak, s.bank)
                              : SimulateMsgSend(s.txConfig.get(), s.ak, s.bank);
    int delivered = 0;
    for (int64_t seed = 1; seed <= 5; ++seed) {
      sim::Rand r(seed);
      sim::OperationResult res = op(r, *s.app, ctx, s.accounts, "sim-chain");
      // An error means that building or delivering the transaction failed. A no-op, such as an
      // empty coin draw, has no error but OK is false, and is passed over below.
      ASSERT_FALSE(res.Err) << res.Err.Message() << " " << res.Msg.Comment;
      if (!res.Msg.OK) continue;
      ++delivered;
      EXPECT_EQ(res.Msg.Route, "bank");
      EXPECT_EQ(res.Msg.Name, multi ? "/halvoro.bank.v1beta1.MsgMultiSend" : "/halvoro.bank.v1beta1.MsgSend");
    }
    // Without this the loop would also pass if all five seeds ended as no-ops.
    EXPECT_GT(delivered, 0);
    // Coins moved between the accounts; none were made or lost (no fee is
    // charged without an ante handler).
    EXPECT_EQ(s.Total(ctx).Int64(), 4000);
    int changed = 0;
    // Each comparison adds 0 or 1, so this counts the accounts whose balance moved. The total
    // alone would still be 4000 if nothing had been sent.
    for (const auto& a : s.accounts) changed += s.bank.GetBalance(ctx, a.Address, "stake").Amount.Int64() != 1000;
    EXPECT_GT(changed, 0);
  }
}

}  // namespace
}  // namespace framework::x::bank::simulation
