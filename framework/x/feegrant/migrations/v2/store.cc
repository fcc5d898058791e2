/*
 * Builds the expiry queue from the grants already stored. One pass reads all grants into memory; a
 * second decodes each one, asks its allowance for the expiry and then queues, deletes or skips it.
 * The block time decides between queueing and deleting, so the result depends only on the store
 * and the context.
 */
#include "framework/x/feegrant/migrations/v2/store.h"

#include <utility>
#include <vector>

#include "framework/types/collections.h"
#include "framework/x/feegrant/keys.h"

namespace framework::x::feegrant::migrations::v2 {

core::Bytes FeeAllowancePrefixQueue(const Time& expiration, core::BytesView grantKeyRest) {
  core::Bytes key(1, static_cast<char>(FeeAllowanceQueueKeyPrefix));
  key += framework::types::FormatTimeString(expiration);
  // Appended by length, because the key holds raw bytes and may contain zeros.
  key.append(grantKeyRest.data(), grantKeyRest.size());
  return key;
}

errors::Error MigrateStore(const Context& ctx, const ::core::store::KVStoreService& storeService,
                           const codec::ProtoCodec& cdc) {
  auto store = storeService.OpenKVStore(ctx);
  const core::Bytes start(1, static_cast<char>(FeeAllowanceKeyPrefix));
  // The end bound is exclusive: 0x00 up to 0x01 covers the grants and leaves out the queue.
  const core::Bytes end(1, static_cast<char>(FeeAllowanceKeyPrefix + 1));
  // The grants as they were when the walk began: read them all first, so
  // the writes below cannot disturb the walk whatever the store's iterator.
  std::vector<std::pair<core::Bytes, core::Bytes>> grants;
  {
    auto it = store->Iterator(core::OptView(start), core::OptView(end));
    if (!it) return it.error();
    for (; (*it)->Valid(); (*it)->Next()) grants.emplace_back(core::Bytes((*it)->Key()), core::Bytes(*(*it)->Value()));
    (void)(*it)->Close();
  }
  const Time now = ctx.BlockTime();
  for (const auto& [key, value] : grants) {
    Grant g;
    if (auto err = cdc.Unmarshal(value, g)) return err;
    auto a = feegrant::GetGrant(g);
    if (!a) return a.error();
    auto exp = (*a)->ExpiresAt();
    if (!exp) return exp.error();
    if (!*exp) continue;
    // Strictly earlier: an expiry equal to the block time is still queued.
    if (**exp < now) {
      if (auto err = store->Delete(key)) return err;
      continue;
    }
    // substr(1) drops the 0x00 prefix, leaving the length-prefixed grantee and granter as the
    // queue key's tail.
    if (auto err = store->Set(FeeAllowancePrefixQueue(**exp, core::BytesView(key).substr(1)), "\x01")) return err;
  }
  return {};
}

}  // namespace framework::x::feegrant::migrations::v2
