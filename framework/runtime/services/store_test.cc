/*
 * Checks KVStoreService on a multistore with one key: first that the opened store reads, writes
 * and iterates in the Context's store, then that its gas equals that of Context::KVStore. The
 * second test runs one list of operations through both paths on the same meter and compares the
 * costs step by step, so the two lists must stay in the same order.
 */
#include "framework/runtime/services/store.h"

#include <gtest/gtest.h>

#include <vector>

#include "framework/errors/panic.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "olvenar/types/types.pb.h"

namespace framework::runtime::services {
namespace {

TEST(KVStoreService, OpensTheContextsMeteredStore) {
  auto key = store::types::NewKVStoreKey("bank");
  auto raw = store::dbadapter::NewStore(store::db::NewMemDB());
  auto root = store::cachemulti::NewStore(store::cachemulti::StoreMap{{key, raw}});
  auto ctx = types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger());
  auto svc = NewKVStoreService(key);

  auto s = svc->OpenKVStore(ctx);
  ASSERT_FALSE(s->Set("k", "v"));
  EXPECT_GT(ctx.GasMeter()->GasConsumed(), 0u);
  // Through a request context that holds the Context under "sdk-context".
  auto wrapped = core::WithValue(core::Background(), types::SdkContextKey, std::any(ctx));
  // This store is opened separately from the one that wrote, so the value must have gone through
  // to the shared multistore.
  auto got = svc->OpenKVStore(*wrapped)->Get("k");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "v");
  auto it = svc->OpenKVStore(ctx)->Iterator(std::nullopt, std::nullopt);
  // The first check is for the result, the second for the iterator standing on an entry; Key may
  // be read only after both.
  ASSERT_TRUE(it && (*it)->Valid());
  EXPECT_EQ((*it)->Key(), "k");
  (void)(*it)->Close();
  EXPECT_THROW((void)svc->OpenKVStore(*core::Background()), errors::Panic);
}

// The service builds the metered store itself: each operation must cost
// the gas the Context's own store charges, and a Context without a
// multistore must panic as Context::KVStore does.
TEST(KVStoreService, ChargesAsTheContextsStore) {
  auto key = store::types::NewKVStoreKey("bank");
  auto raw = store::dbadapter::NewStore(store::db::NewMemDB());
  auto root = store::cachemulti::NewStore(store::cachemulti::StoreMap{{key, raw}});
  auto ctx = types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger());
  auto svc = NewKVStoreService(key);
  auto gas = [&] { return ctx.GasMeter()->GasConsumed(); };
  // Steps through to the end with an empty body, because moving the iterator may itself cost gas
  // and has to be part of the measurement.
  auto walk = [](auto it) {
    for (; it->Valid(); it->Next()) {
    }
    (void)it->Close();
  };

  std::vector<store::types::Gas> viaService;
  auto before = gas();
  // Records the gas used since the last reading and moves the mark. before is captured by
  // reference, so both runs share it.
  auto step = [&](std::vector<store::types::Gas>& out) {
    out.push_back(gas() - before);
    before = gas();
  };
  ASSERT_FALSE(svc->OpenKVStore(ctx)->Set("alpha", "value-1"));
  step(viaService);
  ASSERT_TRUE(svc->OpenKVStore(ctx)->Get("alpha"));
  step(viaService);
  // A missing key is a successful result holding no value, so the assertion passes; the step
  // measures the cost of a miss.
  ASSERT_TRUE(svc->OpenKVStore(ctx)->Get("absent"));
  step(viaService);
  ASSERT_TRUE(svc->OpenKVStore(ctx)->Has("alpha"));
  step(viaService);
  walk(std::move(*svc->OpenKVStore(ctx)->Iterator(std::nullopt, std::nullopt)));
  step(viaService);
  walk(std::move(*svc->OpenKVStore(ctx)->ReverseIterator(std::nullopt, std::nullopt)));
  step(viaService);
  // Besides being measured, this leaves the store empty again, so the second run starts from the
  // same state as the first. Without it the costs could not be compared fairly.
  ASSERT_FALSE(svc->OpenKVStore(ctx)->Delete("alpha"));
  step(viaService);

  std::vector<store::types::Gas> viaContext;
  // Restarts the measurement, so nothing spent between the runs is counted in the first step of
  // the second.
  before = gas();
  ctx.KVStore(key)->Set("alpha", core::OptView("value-1"));
  step(viaContext);
  (void)ctx.KVStore(key)->Get("alpha");
  step(viaContext);
  (void)ctx.KVStore(key)->Get("absent");
  step(viaContext);
  (void)ctx.KVStore(key)->Has("alpha");
  step(viaContext);
  walk(ctx.KVStore(key)->Iterator(std::nullopt, std::nullopt));
  step(viaContext);
  walk(ctx.KVStore(key)->ReverseIterator(std::nullopt, std::nullopt));
  step(viaContext);
  ctx.KVStore(key)->Delete("alpha");
  step(viaContext);

  EXPECT_EQ(viaService, viaContext);
  // Equal lists could also be all zeros; this shows that each operation was charged.
  for (auto g : viaService) EXPECT_GT(g, 0u);

  // A default Context is found by the service without unwrapping, so the panic comes from the
  // missing multistore, not from a missing Context.
  types::Context zero;
  try {
    (void)svc->OpenKVStore(zero);
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "context has no multistore");
  }
}

}  // namespace
}  // namespace framework::runtime::services
