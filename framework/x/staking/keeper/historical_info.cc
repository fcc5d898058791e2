// Historical info: the header and bonded set of each recent block under
// 0x50 · BE64(height), written at begin block and pruned behind the window.
#include "framework/x/staking/keeper/keeper.h"
#include "framework/x/staking/keeper/store_util.h"
#include "framework/x/staking/types/errors.h"

namespace framework::x::staking::keeper {

namespace {
Bytes HistoricalInfoKey(int64_t height) {
  return Bytes(st::HistoricalInfoKey) + st::BE64(static_cast<uint64_t>(height));
}
}  // namespace

errors::Result<st::HistoricalInfo> Keeper::GetHistoricalInfo(const Context& ctx, int64_t height) const {
  auto got = Store(ctx)->Get(HistoricalInfoKey(height));
  if (!got) return errors::Fail(got.error());
  if (!*got) return errors::Fail(st::ErrNoHistoricalInfo);
  return st::UnmarshalHistoricalInfo(cdc_, **got);
}

errors::Error Keeper::SetHistoricalInfo(const Context& ctx, int64_t height, const st::HistoricalInfo& hi) const {
  return Store(ctx)->Set(HistoricalInfoKey(height), st::MarshalHistoricalInfo(hi));
}

errors::Error Keeper::DeleteHistoricalInfo(const Context& ctx, int64_t height) const {
  return Store(ctx)->Delete(HistoricalInfoKey(height));
}

errors::Error Keeper::IterateHistoricalInfo(const Context& ctx,
                                            const std::function<bool(const st::HistoricalInfo&)>& cb) const {
  return internal::Walk(
      *Store(ctx), st::HistoricalInfoKey, [&](BytesView bz) { return st::UnmarshalHistoricalInfo(cdc_, bz); }, cb);
}

errors::Result<std::vector<st::HistoricalInfo>> Keeper::GetAllHistoricalInfo(const Context& ctx) const {
  std::vector<st::HistoricalInfo> out;
  if (auto err = IterateHistoricalInfo(ctx, [&](const st::HistoricalInfo& hi) {
        out.push_back(hi);
        return false;
      })) {
    return errors::Fail(err);
  }
  return out;
}

errors::Error Keeper::TrackHistoricalInfo(const Context& ctx) const {
  auto entries = HistoricalEntries(ctx);
  if (!entries) return entries.error();
  const int64_t n = *entries;
  const int64_t h = ctx.BlockHeight();

  // Downwards through consecutive records only: with the window unchanged
  // this deletes the one record that fell out of it; the first gap ends it.
  for (int64_t i = h - n; i >= 0; --i) {
    auto got = GetHistoricalInfo(ctx, i);
    if (!got) {
      if (errors::Is(got.error(), st::ErrNoHistoricalInfo)) break;
      return got.error();
    }
    if (auto err = DeleteHistoricalInfo(ctx, i)) return err;
  }
  if (n == 0) return {};

  auto last = GetLastValidators(ctx);
  if (!last) return last.error();
  return SetHistoricalInfo(ctx, h,
                           st::NewHistoricalInfo(*ctx.BlockHeader(), std::move(*last), *valCodec_, PowerReduction()));
}

}  // namespace framework::x::staking::keeper
