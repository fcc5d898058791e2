// Missed-block chunks and slashing parameters come back from the store,
// where a bug or a damaged database may leave anything. Arbitrary bytes as
// a stored chunk and as the parameter record are read, set, listed and
// validated: each answers with a value or an error, never a crash, and
// a chunk that decodes re-encodes to the 136 bytes the keeper writes.
#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/logger.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/keys.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/types/types.pb.h"

namespace fw = framework;
namespace slk = framework::x::slashing::keeper;
namespace slt = framework::x::slashing::types;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t split = std::min<size_t>(data[0] * 2u, size - 3);
  const int64_t index = (data[1] << 8 | data[2]) % 2048;
  const std::string chunk(reinterpret_cast<const char*>(data + 3), split);
  const std::string params(reinterpret_cast<const char*>(data + 3 + split), size - 3 - split);

  slk::Chunk c;
  if (!slk::DecodeChunk(chunk, &c)) {
    const std::string again = slk::EncodeChunk(c);
    FUZZ_CHECK(again.size() == slk::kChunkBytes);
    slk::Chunk back;
    FUZZ_CHECK(!slk::DecodeChunk(again, &back) && back == c);
  }
  slt::Params p;
  if (p.ParseFromString(params)) {
    (void)slt::Validate(p);
    slt::GenesisState gs;
    *gs.mutable_params() = p;
    (void)slt::ValidateGenesis(gs);
  }

  auto key = fw::store::types::NewKVStoreKey("slashing");
  auto root = fw::store::cachemulti::NewStore(
      fw::store::cachemulti::StoreMap{{key, fw::store::dbadapter::NewStore(fw::store::db::NewMemDB())}});
  auto ctx = fw::types::NewContext(root->CacheMultiStore(), olvenar::types::Header(), false,
                                   fw::core::NewNopLogger());
  slk::Keeper k(fw::codec::ProtoCodec(), fw::runtime::services::NewKVStoreService(key), nullptr, "authority");
  const std::string cons(20, 'c');
  auto s = ctx.MultiStore()->GetKVStore(key);
  s->Set(slt::ValidatorMissedBlockBitmapChunkKey(cons, static_cast<uint64_t>(index) / slk::kChunkBits), chunk);
  s->Set(slt::ParamsKey, params);

  (void)k.GetParams(ctx);
  (void)k.MinSignedPerWindow(ctx);
  (void)k.SlashFractionDowntime(ctx);
  auto bit = k.GetMissedBlockBitmapValue(ctx, cons, index);
  if (!k.SetMissedBlockBitmapValue(ctx, cons, index, !(bit && *bit))) {
    auto stored = s->Get(slt::ValidatorMissedBlockBitmapChunkKey(cons, static_cast<uint64_t>(index) / slk::kChunkBits));
    FUZZ_CHECK(stored && stored->size() == slk::kChunkBytes);
  }
  int64_t visited = 0;
  (void)k.IterateMissedBlockBitmap(ctx, cons, [&](int64_t, bool) { return ++visited % 700 == 0; });
  (void)k.GetValidatorMissedBlocks(ctx, cons);
  return 0;
}
