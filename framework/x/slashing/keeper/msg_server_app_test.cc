// The message service as transactions reach it: unjail and parameter
// updates delivered in blocks through a BaseApp's message router, each
// failure answered with its coded error and leaving the stores as the last
// commit left them.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "framework/runtime/services/store.h"
#include "framework/x/slashing/keeper/msg_server.h"
#include "framework/x/slashing/keeper/testutil_test.h"
#include "framework/x/slashing/types/codec.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::slashing::keeper {
namespace {

namespace bt = ::framework::baseapp::testutil;
namespace skt = ::framework::x::staking::keeper::testutil;
using testutil::Addr;
using testutil::sk::Keeper;

// The slashing keeper and what it stands on, over stores mounted in a
// BaseApp (names apart from the fixture's own "bank").
struct Node {
  // Members are built in the order they are declared, and later ones use earlier ones in their
  // initializers. Each key object goes both to a store service and to MountStores, which is how
  // the keepers and the app come to share the same stores.
  std::shared_ptr<store::types::KVStoreKey> accKey = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::KVStoreKey> balKey = store::types::NewKVStoreKey("balances");
  std::shared_ptr<store::types::KVStoreKey> stakingKey = store::types::NewKVStoreKey("staking");
  std::shared_ptr<store::types::KVStoreKey> slashingKey = store::types::NewKVStoreKey("slashing");
  std::shared_ptr<codec::types::InterfaceRegistry> registry = auth::testing::NewAuthRegistry();
  codec::ProtoCodec cdc{registry};
  std::shared_ptr<const x::tx::signing::AddressCodec> accCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvoro");
  std::shared_ptr<const x::tx::signing::AddressCodec> valCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovaloper");
  std::shared_ptr<const x::tx::signing::AddressCodec> consCodec =
      std::make_shared<x::auth::tx::Bech32AddressCodec>("halvorovalcons");
  std::shared_ptr<const auth::keeper::AccountKeeper> auth = std::make_shared<auth::keeper::AccountKeeper>(
      cdc, runtime::services::NewKVStoreService(accKey), auth::types::ProtoBaseAccount, skt::Fixture::Perms(),
      accCodec, "halvoro", skt::kAuthority);
  std::shared_ptr<bank::accounts::AuthAccountKeeper> bankAccounts = bank::accounts::NewAuthAccountKeeper(auth);
  std::shared_ptr<skt::Bank> bank = std::make_shared<skt::Bank>(bank::keeper::NewBaseKeeper(
      codec::ProtoCodec(), runtime::services::NewKVStoreService(balKey), bankAccounts,
      std::make_shared<bank::keeper::BlockedAddrs>(), skt::kAuthority, core::NewNopLogger()));
  std::shared_ptr<Keeper> staking =
      std::make_shared<Keeper>(cdc, runtime::services::NewKVStoreService(stakingKey),
                               std::make_shared<skt::Accounts>(bankAccounts), bank, skt::kAuthority, valCodec, consCodec);
  // Wraps the same staking keeper the test calls directly, so a validator set up or jailed through
  // that keeper is the one the message handler sees.
  slashing::keeper::Keeper keeper{cdc, runtime::services::NewKVStoreService(slashingKey),
                                  std::make_shared<testutil::Staking>(staking), skt::kAuthority};

  // Stays last: the configure step captures this and uses the keys and the keeper, which must be
  // built by then.
  bt::Fixture f{bt::FixtureOptions()
                    .WithFakeAnte()
                    .WithInterfaces([](codec::types::InterfaceRegistry& reg) { slt::RegisterInterfaces(reg); })
                    .WithConfigure([this](baseapp::BaseApp& app) {
                      app.MountStores({accKey, balKey, stakingKey, slashingKey});
                      // The service gets a copy of the keeper. The copy works on the same store,
                      // so the test can go on using its own.
                      app.GetMsgServiceRouter()->RegisterService(MsgServiceDesc(NewMsgServerImpl(keeper)));
                    })};

  // Returns nothing because the ASSERT macros need a void function; the response goes out through
  // the pointer, and only after the commit succeeded.
  void Block(int64_t h, const std::vector<core::Bytes>& txs, olvenar::aci::ResponseFinalizeBlock* out = nullptr) {
    auto r = f.App().FinalizeBlock(bt::Fixture::Block(h, txs));
    ASSERT_TRUE(r) << r.error().Message();
    ASSERT_TRUE(f.App().Commit());
    if (out != nullptr) *out = *r;
  }
  Context Committed() {
    // The context lies directly on the app's committed stores, not on a branch of them, so writes
    // made through it become part of the next commit.
    return framework::types::NewContext(f.App().CommitMultiStore(), olvenar::types::Header(), false,
                                        core::NewNopLogger());
  }
  // Every committed entry of the staking, slashing and balance stores.
  std::map<std::string, std::map<Bytes, Bytes>> Entries() {
    // Grouped by store name, so equal keys in different stores stay apart. The account store is
    // not included and therefore not compared.
    std::map<std::string, std::map<Bytes, Bytes>> out;
    for (const auto& key : {balKey, stakingKey, slashingKey}) {
      auto s = f.App().CommitMultiStore()->GetKVStore(key);
      for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
        // Key and value are copied out, since the iterator moves on.
        out[key->Name()][Bytes(it->Key())] = Bytes(*it->Value());
      }
    }
    return out;
  }
  core::Bytes Tx(std::shared_ptr<const google::protobuf::Message> m) { return f.Encode(*f.NewTx({std::move(m)})); }
};

// Puts state beside the chain, sends three transactions that must fail in one block, and compares
// the stores before and after. A fourth transaction, which must succeed, then shows that the route
// does write when nothing refuses it.
TEST(SlashingMsgServer, TransactionsThroughTheAppRouter) {
  Node n;
  ASSERT_TRUE(n.f.App().InitChain(n.f.InitChainRequest(1)));
  n.Block(1, {});

  // Committed beside the chain: the parameters and validator 'v', jailed
  // with a self-delegation until long after the next blocks.
  auto ctx = n.Committed().WithBlockTime(core::Time::Unix(1000, 0));
  ASSERT_FALSE(n.staking->SetParams(ctx, testutil::sk::DefaultParams()));
  ASSERT_FALSE(n.keeper.SetParams(ctx, slt::DefaultParams()));
  const std::string op = n.valCodec->BytesToString(Addr('v')).value();
  auto v = testutil::st::NewValidator(op, crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, 'v')),
                                      testutil::st::NewDescription("v", "", "", "", ""))
               .value();
  // Tokens and shares are equal, so one share is worth one token, and the delegation below holds
  // all the shares. The self-delegation is thus the full 10 units, which leaves the jail time as
  // the reason for refusing the early unjail.
  v.Tokens = math::NewInt(10 * skt::M);
  v.DelegatorShares = math::LegacyNewDec(10 * skt::M);
  v.Status = testutil::st::Bonded;
  ASSERT_FALSE(n.staking->SetValidator(ctx, v));
  // Jail below is given only the consensus address, so this index has to exist before it.
  ASSERT_FALSE(n.staking->SetValidatorByConsAddr(ctx, v));
  ASSERT_FALSE(n.staking->SetValidatorByPowerIndex(ctx, v));
  // The delegator is built from the same address bytes as the operator; that makes this a
  // self-delegation.
  ASSERT_FALSE(n.staking->SetDelegation(
      ctx, testutil::st::NewDelegation(n.accCodec->BytesToString(Addr('v')).value(), op,
                                       math::LegacyNewDec(10 * skt::M))));
  const Bytes cons = v.GetConsAddr().value();
  ASSERT_FALSE(n.staking->Jail(ctx, cons));
  ValidatorSigningInfo info;
  info.set_address(n.consCodec->BytesToString(cons).value());
  info.set_start_height(1);
  // The record has to be in place before JailUntil, which changes the jailed_until of an existing
  // one.
  ASSERT_FALSE(n.keeper.SetValidatorSigningInfo(ctx, cons, info));
  ASSERT_FALSE(n.keeper.JailUntil(ctx, cons, core::Time::Unix(4000000000, 0)));
  // That commit is version 2: the next block is 3.
  n.f.App().CommitMultiStore()->Commit();
  // Taken after the manual commit, so the setup counts as the starting state.
  const auto before = n.Entries();

  auto unjail = [](std::string addr) { return std::make_shared<slt::MsgUnjail>(slt::NewMsgUnjail(std::move(addr))); };
  auto update = [](std::string authority) {
    auto m = std::make_shared<slt::MsgUpdateParams>();
    m->set_authority(std::move(authority));
    *m->mutable_params() = slt::DefaultParams();
    // Seven differs from the default window of 100 stored above, so reading 7 at the end can only
    // come from the update.
    m->mutable_params()->set_signed_blocks_window(7);
    return m;
  };
  struct Case {
    std::string name;
    core::Bytes tx;
    std::string codespace;  // empty: refused before the handler
    // Not compared when codespace is empty; such a case only has to give a nonzero code and the
    // expected log text.
    uint32_t code;
    std::string log;  // a part of the answer's log
  };
  // The last two share code 4 and are told apart by codespace. The wrong authority is a
  // well-formed address, so it gets past address decoding and reaches the handler's own check.
  const std::vector<Case> cases = {
      // The address is the message's signer: the transaction road refuses
      // it before the handler (whose own text the direct test checks).
      {"unparsable validator address", n.Tx(unjail("halvorovaloper1nothing")), "", 0, "decoding bech32 failed"},
      {"early unjail", n.Tx(unjail(op)), "slashing", 4, "validator still jailed; cannot be unjailed"},
      {"wrong authority", n.Tx(update(n.accCodec->BytesToString(Addr('o')).value())), "sdk", 4,
       "invalid authority"},
  };
  std::vector<core::Bytes> txs;
  for (const auto& c : cases) txs.push_back(c.tx);
  olvenar::aci::ResponseFinalizeBlock res;
  // All three go into block 3. None may leave a write behind, so one comparison afterwards covers
  // them together.
  n.Block(3, txs, &res);
  // Stops the test here if a result is missing, before the loop indexes by case.
  ASSERT_EQ(res.tx_results_size(), static_cast<int>(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto& r = res.tx_results(static_cast<int>(i));
    EXPECT_NE(r.code(), 0u) << r.log();
    if (!cases[i].codespace.empty()) {
      EXPECT_EQ(r.codespace(), cases[i].codespace) << r.log();
      EXPECT_EQ(r.code(), cases[i].code) << r.log();
    }
    EXPECT_NE(r.log().find(cases[i].log), std::string::npos) << r.log();
  }
  // Compares whole stores, so a stray write under a key the handlers are not expected to touch
  // would show as well.
  EXPECT_EQ(n.Entries(), before);

  // The authority's update goes through the same road.
  n.Block(4, {n.Tx(update(skt::kAuthority))}, &res);
  // The response is reused from block 3, which is why the code is checked before the stored value.
  ASSERT_EQ(res.tx_results(0).code(), 0u) << res.tx_results(0).log();
  // Read through a new context after the commit of block 4, so the value comes from the stores and
  // not from the handler's answer.
  EXPECT_EQ(*n.keeper.SignedBlocksWindow(n.Committed()), 7);
}

}  // namespace
}  // namespace framework::x::slashing::keeper
