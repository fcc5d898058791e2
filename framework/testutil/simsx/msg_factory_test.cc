// Message factories: creation, the delivery-result handlers and the future
// operations registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/panic.h"
#include "framework/testutil/simsx/msg_factory.h"
#include "framework/testutil/simsx/testing_test.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::testutil::simsx {
namespace {

using MsgSend = halvoro::bank::v1beta1::MsgSend;

// Counts Add calls and drops both arguments, so a null factory can be passed to it.
struct CountingRegistry final : FutureOpsRegistry {
  int adds = 0;
  void Add(core::Time, std::shared_ptr<SimMsgFactoryX>) override { ++adds; }
};

// Drives the three kinds of factory through one fixture: the plain one, the one that stores a
// handler for each call, and the one that passes on a registry.
TEST(SimFactories, FactoriesCreateAndHandleResults) {
  testing::DataFixture f;
  auto ds = f.Source();
  SimMsgFactoryFn<MsgSend> plain([](const core::RequestContext&, ChainDataSource& d, SimulationReporter& rep) {
    SimAccount from = d.AnyAccount(rep);
    auto m = std::make_shared<MsgSend>();
    m->set_from_address(from.AddressBech32);
    return std::pair<std::vector<SimAccount>, std::shared_ptr<MsgSend>>({from}, m);
  });
  auto [signers, msg] = plain.Create()(f.store.ctx, ds, f.reporter);
  ASSERT_EQ(signers.size(), 1u);
  EXPECT_EQ(plain.Cast(msg)->from_address(), signers[0].AddressBech32);
  EXPECT_EQ(codec::types::MsgTypeURL(*plain.MsgType()), "/halvoro.bank.v1beta1.MsgSend");
  const errors::Error boom = errors::New("boom");
  EXPECT_EQ(plain.DeliveryResultHandler()(boom), boom);  // a failed delivery counts
  EXPECT_FALSE(plain.DeliveryResultHandler()(errors::Error()));
  // MsgMultiSend is a protobuf message too, so it converts to MsgPtr, but the dynamic cast to
  // MsgSend yields null and Cast throws.
  EXPECT_THROW(plain.Cast(std::make_shared<halvoro::bank::v1beta1::MsgMultiSend>()), errors::Panic);

  // The handler a call returns is kept; none gives the default.
  bool tolerate = true;
  // The lambda captures tolerate by reference, so flipping the flag below changes what the next
  // call returns without building a new factory.
  auto handling = NewSimMsgFactoryWithDeliveryResultHandler<MsgSend>(
      [&](const core::RequestContext&, ChainDataSource&, SimulationReporter&) {
        // While tolerate is false, h stays an empty std::function, which the factory replaces with
        // expectNoError.
        SimDeliveryResultHandler h;
        if (tolerate) h = [](errors::Error) { return errors::Error(); };
        return std::make_tuple(std::vector<SimAccount>{}, std::make_shared<MsgSend>(), h);
      });
  // The created function has to run before DeliveryResultHandler is read, because the call itself
  // stores the handler. Until then the factory answers with expectNoError.
  handling->Create()(f.store.ctx, ds, f.reporter);
  EXPECT_FALSE(handling->DeliveryResultHandler()(boom));
  tolerate = false;
  handling->Create()(f.store.ctx, ds, f.reporter);
  EXPECT_EQ(handling->DeliveryResultHandler()(boom), boom);

  // The registry stored at the time of the call is the one handed over.
  CountingRegistry reg1, reg2;
  auto lazy = NewSimMsgFactoryWithFutureOps<MsgSend>(
      [](const core::RequestContext&, ChainDataSource&, SimulationReporter&, FutureOpsRegistry* reg) {
        // The first call below arrives with a null registry, hence the check.
        if (reg) reg->Add(core::Time::Unix(1, 0), nullptr);
        return std::pair<std::vector<SimAccount>, std::shared_ptr<MsgSend>>({}, std::make_shared<MsgSend>());
      });
  // One created function serves all four calls. It reaches the registry through the factory's own
  // pointer, so lazy must outlive it, and a later SetFutureOpsRegistry takes effect without
  // another Create.
  auto create = lazy->Create();
  create(f.store.ctx, ds, f.reporter);  // none stored yet
  lazy->SetFutureOpsRegistry(&reg1);
  create(f.store.ctx, ds, f.reporter);
  lazy->SetFutureOpsRegistry(&reg2);
  create(f.store.ctx, ds, f.reporter);
  create(f.store.ctx, ds, f.reporter);
  // Of the four calls, the first has no registry, the second adds to reg1 and the last two add to
  // reg2, giving 1 and 2.
  EXPECT_EQ(reg1.adds, 1);
  EXPECT_EQ(reg2.adds, 2);
  EXPECT_EQ(lazy->DeliveryResultHandler()(boom), boom);
}

}  // namespace
}  // namespace framework::testutil::simsx
