// The three governance services over the keeper fixture, called directly
// with the fixture's block context, and what the tests read back of them.
#ifndef FRAMEWORK_X_GOV_KEEPER_SERVICES_TESTUTIL_TEST_H_
#define FRAMEWORK_X_GOV_KEEPER_SERVICES_TESTUTIL_TEST_H_

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/x/gov/keeper/grpc_query.h"
#include "framework/x/gov/keeper/legacy_msg_server.h"
#include "framework/x/gov/keeper/msg_server.h"
#include "framework/x/gov/keeper/testutil_test.h"

namespace framework::x::gov::keeper::testutil {

// An infinite meter that adds up the charges by descriptor.
class RecordingGasMeter final : public store::types::GasMeter {
 public:
  void ConsumeGas(store::types::Gas amount, std::string_view descriptor) override {
    inner_->ConsumeGas(amount, descriptor);
    by_[std::string(descriptor)] += amount;
  }
  store::types::Gas GasConsumed() const override { return inner_->GasConsumed(); }
  store::types::Gas GasConsumedToLimit() const override { return inner_->GasConsumedToLimit(); }
  store::types::Gas GasRemaining() const override { return inner_->GasRemaining(); }
  bool IsOutOfGas() const override { return inner_->IsOutOfGas(); }
  bool IsPastLimit() const override { return inner_->IsPastLimit(); }
  store::types::Gas Limit() const override { return inner_->Limit(); }
  void RefundGas(store::types::Gas amount, std::string_view descriptor) override {
    inner_->RefundGas(amount, descriptor);
  }
  std::string String() const override { return inner_->String(); }
  store::types::Gas By(std::string_view descriptor) const {
    auto it = by_.find(std::string(descriptor));
    return it == by_.end() ? 0 : it->second;
  }

 private:
  std::shared_ptr<store::types::GasMeter> inner_ = store::types::NewInfiniteGasMeter();
  std::map<std::string, store::types::Gas, std::less<>> by_;
};

// The error's text; empty on success.
template <typename R>
std::string ErrText(const R& r) {
  return r ? std::string() : r.error().Message();
}

struct Services {
  Fixture& f;
  std::shared_ptr<MsgServer> Msg;
  std::shared_ptr<LegacyMsgServer> Legacy;
  std::shared_ptr<QueryServer> Query;

  explicit Services(Fixture& fx)
      : f(fx),
        Msg(NewMsgServerImpl(fx.keeper.get())),
        Legacy(NewLegacyMsgServerImpl(fx.Text(fx.GovAddr()), Msg)),
        Query(NewQueryServer(fx.keeper.get())) {}

  core::RequestContextRef Call() const { return std::make_shared<Context>(f.ctx); }

  // A submission of one bank send by the governance account, with an
  // initial deposit of `deposit` stake that the proposer 'p' is given.
  gpb::MsgSubmitProposal SubmitMsg(int64_t deposit) const {
    f.Fund(f.Acc('p'), f.Stake(deposit));
    auto m = types::v1::NewMsgSubmitProposal({f.Send(f.GovAddr(), f.Acc('r'))}, f.Stake(deposit), f.Text(f.Acc('p')),
                                             "", "title", "summary", false);
    if (!m) throw errors::Panic(m.error());
    return m->ToProto();
  }

  // The attributes of every event of the type so far, in order.
  std::vector<std::vector<std::pair<std::string, std::string>>> Events(std::string_view type) const {
    std::vector<std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& e : f.ctx.EventManager()->events()) {
      if (e.Type != type) continue;
      auto& attrs = out.emplace_back();
      for (const auto& a : e.Attributes) attrs.emplace_back(a.Key, a.Value);
    }
    return out;
  }
  // The values of one attribute over those events.
  std::vector<std::string> Attribute(std::string_view type, std::string_view key) const {
    std::vector<std::string> out;
    for (const auto& attrs : Events(type)) {
      for (const auto& [k, v] : attrs) {
        if (k == key) out.push_back(v);
      }
    }
    return out;
  }
};

}  // namespace framework::x::gov::keeper::testutil

#endif  // FRAMEWORK_X_GOV_KEEPER_SERVICES_TESTUTIL_TEST_H_
