// Test support for the staking message server: the keeper fixture with the
// service registered in a message router, messages delivered on a branch of
// the fixture's store that is written only when the message succeeds (as the
// transaction runner does), the whole state of the three stores for the
// "nothing changed" checks, and the messages written short.
#ifndef FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_TESTUTIL_TEST_H_

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "framework/baseapp/msgservice_router.h"
#include "framework/x/staking/keeper/cons_rotation_testutil_test.h"
#include "framework/x/staking/keeper/msg_server.h"
#include "framework/x/staking/types/codec.h"

namespace framework::x::staking::keeper::testutil {

struct Outcome {
  errors::Error err;
  errors::ACIInfoResult info;  // codespace, code and log of a failure
  framework::types::Events events;
  std::shared_ptr<google::protobuf::Message> response;
  bool ok() const { return !err; }
};

struct MsgFixture : RotFixture {
  std::shared_ptr<baseapp::MsgServiceRouter> router = std::make_shared<baseapp::MsgServiceRouter>();

  MsgFixture() {
    st::RegisterInterfaces(*registry);
    router->SetInterfaceRegistry(registry);
    router->RegisterService(MsgServiceDesc(NewMsgServerImpl(keeper)));
  }

  // The message through its route on a fresh branch, written back only on
  // success.
  Outcome Deliver(const google::protobuf::Message& m) {
    const baseapp::MsgServiceHandler* h = router->Handler(m);
    if (h == nullptr) throw errors::Panic(errors::New("no route for " + m.GetDescriptor()->full_name()));
    auto [branch, write] = ctx.CacheContext();
    auto r = (*h)(branch, m);
    Outcome o;
    if (!r) {
      o.err = r.error();
      o.info = errors::ACIInfo(o.err, false);
      return o;
    }
    write();
    o.events = r->Events;
    if (!r->MsgResponses.empty()) {
      const auto& any = r->MsgResponses.front();
      const auto* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(any.TypeUrl.substr(1));
      if (d != nullptr) {
        o.response.reset(google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
        (void)o.response->ParseFromString(any.Value);
      }
    }
    return o;
  }

  // Every key and value of the account, bank (balances and supply) and
  // staking stores.
  using State = std::map<std::string, std::map<Bytes, Bytes>>;
  State Snapshot() const {
    State out;
    for (const auto& [name, key] : {std::pair<std::string, store::types::StoreKeyRef>{"acc", accKey},
                                    {"bank", bankKey}, {"staking", stakingKey}}) {
      auto s = ctx.MultiStore()->GetKVStore(key);
      auto& m = out[name];
      for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
        m[Bytes(it->Key())] = Bytes(it->Value().value_or(BytesView()));
      }
    }
    return out;
  }

  // ---- messages ----
  static Coin Stake(int64_t n) { return NewInt64Coin("stake", n); }
  static st::CommissionRates Rates(int64_t rate = 10, int64_t max = 20, int64_t change = 1) {
    return st::NewCommissionRates(math::LegacyNewDecWithPrec(rate, 2), math::LegacyNewDecWithPrec(max, 2),
                                  math::LegacyNewDecWithPrec(change, 2));
  }
  // Operator Addr(c), key Key(k) (Key(c) by default), min self delegation 1.
  std::shared_ptr<st::MsgCreateValidator> CreateMsg(char c, int64_t amount, char k = 0) const {
    return st::NewMsgCreateValidator(ValText(Addr(c)), Key(k == 0 ? c : k), Stake(amount),
                                     st::NewDescription(std::string("v") + c, "", "", "", ""), Rates(),
                                     math::NewInt(1))
        .value();
  }
  // A funded operator's validator, created through its message.
  void Create(char c, int64_t amount, char k = 0) {
    FundAcc(c, amount);
    if (auto o = Deliver(*CreateMsg(c, amount, k)); !o.ok()) throw errors::Panic(o.err);
  }
  // Runs the validator-set update, bonding the validators with power.
  void Bond() {
    if (auto r = keeper->ApplyAndReturnValidatorSetUpdates(ctx); !r) throw errors::Panic(r.error());
  }
  std::shared_ptr<st::MsgDelegate> DelegateMsg(char d, char v, const Coin& amount) const {
    return st::NewMsgDelegate(AccText(Addr(d)), ValText(Addr(v)), amount);
  }
  std::shared_ptr<st::MsgUndelegate> UndelegateMsg(char d, char v, const Coin& amount) const {
    return st::NewMsgUndelegate(AccText(Addr(d)), ValText(Addr(v)), amount);
  }
  std::shared_ptr<st::MsgBeginRedelegate> RedelegateMsg(char d, char src, char dst, const Coin& amount) const {
    return st::NewMsgBeginRedelegate(AccText(Addr(d)), ValText(Addr(src)), ValText(Addr(dst)), amount);
  }
  std::shared_ptr<st::MsgCancelUnbondingDelegation> CancelMsg(char d, char v, int64_t height,
                                                               const Coin& amount) const {
    return st::NewMsgCancelUnbondingDelegation(AccText(Addr(d)), ValText(Addr(v)), height, amount);
  }
  std::shared_ptr<st::MsgRotateConsPubKey> RotateMsg(char v, char k) const {
    return st::NewMsgRotateConsPubKey(ValText(Addr(v)), Key(k)).value();
  }
};

// One failing case of a table: the error's codespace, code and full text.
struct Failure {
  std::string codespace;
  uint32_t code;
  std::string log;
};

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_MSG_SERVER_TESTUTIL_TEST_H_
