/*
 * Walks all grants once and only collects: the keys to delete, and the type URLs grouped by
 * instant and pair. The changes follow after the iterator is closed, so the store is not modified
 * under it, and a grant that fails to decode ends the migration before the first write.
 */
#include "framework/x/authz/migrations/v2/store.h"

#include <map>
#include <utility>
#include <vector>

#include "framework/runtime/services/store.h"
#include "framework/store/prefix/prefix.h"
#include "framework/x/authz/keys.h"

namespace framework::x::authz::migrations::v2 {

errors::Error MigrateStore(const framework::types::Context& ctx, const ::core::store::KVStoreService& storeService,
                           const codec::ProtoCodec& cdc) {
  auto raw = storeService.OpenKVStore(ctx);
  auto adapter = std::make_shared<runtime::services::KVStoreAdapter>(raw);
  auto grants = store::prefix::NewStore(adapter, core::Bytes(1, static_cast<char>(GrantKey)));
  const Time now = ctx.BlockTime();
  // Queue key to its type URLs in walk order; written after the walk.
  std::map<core::Bytes, GrantQueueItem> queue;
  std::vector<core::Bytes> expired;
  {
    auto it = grants->Iterator(std::nullopt, std::nullopt);
    // Closes the iterator on the early error return as well.
    struct Closer {
      store::types::Iterator* it;
      ~Closer() { (void)it->Close(); }
    } closer{it.get()};
    for (; it->Valid(); it->Next()) {
      Grant g;
      if (auto err = cdc.Unmarshal(*it->Value(), g)) return err;
      const auto exp = GrantExpiration(g);
      if (!exp) continue;
      // With a block time at nanosecond 5, an expiration at 4 is deleted and one at 5 is queued.
      if (*exp < now) {
        expired.emplace_back(it->Key());
        continue;
      }
      auto parts = ParseGrantKey(it->Key());
      // The first grant of a pair and instant creates the entry and later ones append to it. The
      // prefix store yields keys without the 0x01 byte, hence ParseGrantKey.
      queue[GrantQueueKey(*exp, parts.Granter, parts.Grantee)].add_msg_type_urls(parts.MsgType);
    }
  }
  for (const auto& key : expired) grants->Delete(key);
  for (const auto& [key, item] : queue) {
    auto bz = cdc.Marshal(&item);
    if (!bz) return bz.error();
    if (auto err = raw->Set(key, *bz)) return err;
  }
  return {};
}

}  // namespace framework::x::authz::migrations::v2
