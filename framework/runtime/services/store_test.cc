#include "framework/runtime/services/store.h"

#include <gtest/gtest.h>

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
  auto got = svc->OpenKVStore(*wrapped)->Get("k");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, "v");
  auto it = svc->OpenKVStore(ctx)->Iterator(std::nullopt, std::nullopt);
  ASSERT_TRUE(it && (*it)->Valid());
  EXPECT_EQ((*it)->Key(), "k");
  (void)(*it)->Close();
  EXPECT_THROW((void)svc->OpenKVStore(*core::Background()), errors::Panic);
}

}  // namespace
}  // namespace framework::runtime::services
