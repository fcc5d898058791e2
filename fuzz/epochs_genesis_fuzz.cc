// The epochs' genesis section comes from a file that operators pass around:
// any JSON is refused by decoding or by validation, or imports into a fresh
// store without error, every epoch once, with a start time, and exports
// in identifier order.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/codec/proto_codec.h"
#include "framework/core/logger.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "framework/x/epochs/keeper/keeper.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/types/types.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace et = ::framework::x::epochs::types;
  static const framework::codec::ProtoCodec cdc;
  et::GenesisState gs;
  if (cdc.UnmarshalJSON(fuzz::AsView(data, size), &gs)) return 0;
  if (auto err = et::Validate(gs)) {
    FUZZ_CHECK(!err.Message().empty());
    return 0;
  }
  auto key = framework::store::types::NewKVStoreKey("epochs");
  auto root = framework::store::cachemulti::NewStore(framework::store::cachemulti::StoreMap{
      {key, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}});
  olvenar::types::Header h;
  h.set_height(1);
  h.mutable_time()->set_seconds(1700000000);
  const auto ctx = framework::types::NewContext(root, h, false, framework::core::NewNopLogger());
  auto k = framework::x::epochs::keeper::NewKeeper(framework::runtime::services::NewKVStoreService(key), cdc);
  FUZZ_CHECK(!k->InitGenesis(ctx, gs));
  auto out = k->ExportGenesis(ctx);
  FUZZ_CHECK(out.has_value());
  FUZZ_CHECK(out->epochs_size() == gs.epochs_size());
  for (int i = 0; i < out->epochs_size(); ++i) {
    FUZZ_CHECK(!et::StartTime(out->epochs(i)).IsZero());
    if (i > 0) FUZZ_CHECK(out->epochs(i - 1).identifier() < out->epochs(i).identifier());
  }
  // Two blocks advance it without a failure.
  FUZZ_CHECK(!k->BeginBlocker(ctx));
  FUZZ_CHECK(!k->BeginBlocker(ctx.WithBlockTime(framework::core::Time::Unix(1700000000 + 86400, 0))));
  return 0;
}
