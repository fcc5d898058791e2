/*
 * Reads and writes the slashing parameter record and derives from it the window, the minimum of
 * signed blocks, the jail time and the slash fractions. The getters all go through readParams,
 * which hands out a pointer into this thread's own storage, so each takes its value out before
 * another read can change it. SetParams touches no held decode: the byte comparison in the next
 * read notices the change.
 */
#include "framework/x/slashing/keeper/keeper.h"

#include <optional>

#include "framework/x/slashing/types/keys.h"

namespace framework::x::slashing::keeper {

Keeper::Keeper(codec::ProtoCodec cdc, std::shared_ptr<const ::core::store::KVStoreService> store_service,
               std::shared_ptr<const slt::StakingKeeper> sk, std::string authority)
    : cdc_(std::move(cdc)), storeService_(std::move(store_service)), sk_(std::move(sk)),
      authority_(std::move(authority)) {}

std::shared_ptr<core::Logger> Keeper::Logger(const Context& ctx) const {
  return ctx.Logger()->With({{"module", "x/slashing"}});
}

namespace {

// window × fraction, half to even; a missing fraction counts as zero rather
// than stopping the block.
errors::Result<int64_t> MinSignedOf(const Params& p) {
  // Window 5 with fraction 0.5 gives 2.5 and rounds to 2; window 7 gives 3.5 and rounds to 4. A
  // fraction that does not parse is an error, unlike a missing one.
  auto frac = slt::DecFromWire(p.min_signed_per_window());
  if (!frac) return errors::Fail(frac.error());
  if (frac->IsNil()) return int64_t{0};
  return frac->MulInt64(p.signed_blocks_window()).RoundInt64();
}

}  // namespace

// One decode together with the bytes it came from. The minimum is worked out on first request and
// then kept, an error included, until readParams decodes other bytes.
struct Keeper::DecodedParams {
  Bytes bytes;
  Params params;
  std::optional<errors::Result<int64_t>> minSigned;
  bool held = false;

  const errors::Result<int64_t>& MinSigned() {
    if (!minSigned) minSigned = MinSignedOf(params);
    return *minSigned;
  }
};

errors::Result<Keeper::DecodedParams*> Keeper::readParams(const Context& ctx) const {
  // Read for every vote of every block and hardly ever changed: this
  // thread's last decode is kept by its exact stored bytes.
  thread_local DecodedParams last, empty;
  // The store is read even when a decode is held, so read errors still surface and the context's
  // own state decides the answer.
  auto bz = Store(ctx)->Get(slt::ParamsKey);
  if (!bz) return errors::Fail(bz.error());
  if (!bz->has_value()) {
    // The absent record has its own slot, so meeting it does not throw away the decode held in the
    // other.
    if (!empty.held) {
      empty.params.Clear();
      empty.held = true;
    }
    return &empty;
  }
  if (last.held && last.bytes == **bz) return &last;
  // The slot is given up before decoding: a failed decode may leave params half filled, and the
  // same bytes must then fail again instead of matching.
  last.held = false;
  last.minSigned.reset();
  if (auto err = decode(**bz, last.params)) return errors::Fail(err);
  // The bytes move only after decode has finished reading them.
  last.bytes = std::move(**bz);
  last.held = true;
  return &last;
}

errors::Result<Params> Keeper::GetParams(const Context& ctx) const {
  auto p = readParams(ctx);
  if (!p) return errors::Fail(p.error());
  return (*p)->params;
}

errors::Error Keeper::SetParams(const Context& ctx, const Params& p) const {
  auto bz = cdc_.Marshal(&p);
  if (!bz) return bz.error();
  return Store(ctx)->Set(slt::ParamsKey, *bz);
}

errors::Result<int64_t> Keeper::SignedBlocksWindow(const Context& ctx) const {
  auto p = readParams(ctx);
  if (!p) return errors::Fail(p.error());
  return (*p)->params.signed_blocks_window();
}

errors::Result<int64_t> Keeper::MinSignedPerWindow(const Context& ctx) const {
  auto p = readParams(ctx);
  if (!p) return errors::Fail(p.error());
  return (*p)->MinSigned();
}

errors::Result<std::chrono::nanoseconds> Keeper::DowntimeJailDuration(const Context& ctx) const {
  auto p = GetParams(ctx);
  if (!p) return errors::Fail(p.error());
  const auto& d = p->downtime_jail_duration();
  // A record of 1 second and 500000000 nanos gives 1.5 seconds.
  return std::chrono::seconds(d.seconds()) + std::chrono::nanoseconds(d.nanos());
}

namespace {

// Takes the read result whole, so a failed read passes through here and both callers stay one
// line.
errors::Result<LegacyDec> Fraction(const errors::Result<Params>& p, const std::string& (Params::*field)() const) {
  if (!p) return errors::Fail(p.error());
  return slt::DecFromWire(((*p).*field)());
}

}  // namespace

errors::Result<LegacyDec> Keeper::SlashFractionDoubleSign(const Context& ctx) const {
  return Fraction(GetParams(ctx), &Params::slash_fraction_double_sign);
}

errors::Result<LegacyDec> Keeper::SlashFractionDowntime(const Context& ctx) const {
  return Fraction(GetParams(ctx), &Params::slash_fraction_downtime);
}

}  // namespace framework::x::slashing::keeper
