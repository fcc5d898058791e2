/*
 * Counts each validator's signed and missed blocks over a sliding window, and slashes and jails a
 * validator that misses too many. For each vote it finds the window slot, updates the bitmap and
 * the counter together, emits a liveness event for a miss, and then tests the counter against the
 * limit. The signing record is changed in memory and saved at the end, while bitmap changes go to
 * the store at once. Slashing, jailing and jail checks go through the staking keeper.
 */
#include <fmt/format.h>

#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/staking/types/time_proto.h"

namespace framework::x::slashing::keeper {

namespace {

constexpr int32_t kBlockIDFlagAbsent = 1;

// The sum is taken in 128 bits because seconds times 10^9 can overflow 64 bits. Division rounds
// toward zero, so a negative remainder borrows one second: -1 ns becomes second -1 with 999999999
// ns.
core::Time Plus(const core::Time& t, std::chrono::nanoseconds d) {
  const __int128 ns = static_cast<__int128>(t.UnixSeconds()) * 1'000'000'000 + t.Nanosecond() + d.count();
  __int128 sec = ns / 1'000'000'000, rem = ns % 1'000'000'000;
  if (rem < 0) rem += 1'000'000'000, sec -= 1;
  return core::Time::Unix(static_cast<int64_t>(sec), static_cast<int64_t>(rem));
}

}  // namespace

errors::Error Keeper::HandleValidatorSignature(const Context& ctx, BytesView cons, int64_t power,
                                               int32_t flag) const {
  const int64_t height = ctx.BlockHeight();
  auto jailed = sk_->IsValidatorJailed(ctx, cons);
  if (!jailed) return jailed.error();
  // A jailed validator's vote is not counted at all: neither the offset nor the bitmap moves.
  if (*jailed) return {};

  auto info = GetValidatorSigningInfo(ctx, cons);
  if (!info) return info.error();
  auto window = SignedBlocksWindow(ctx);
  if (!window) return window.error();
  // Must come before the modulo below, which is undefined for a zero window.
  if (*window <= 0) return errors::Newf("signed blocks window must be positive: {}", *window);

  // The window is a ring: with a window of 100, offset 250 falls on slot 50 and replaces the vote
  // recorded there 100 votes earlier.
  const int64_t index = info->index_offset() % *window;
  info->set_index_offset(info->index_offset() + 1);

  // GetMissedBlockBitmapValue, then SetMissedBlockBitmapValue where the bit
  // changes: both reads happen, the second decode only if the bytes differ.
  auto chunk = loadChunk(ctx, cons, index);
  if (!chunk) return errors::Wrap(chunk.error(), "failed to get the validator's bitmap value");
  const bool previous = chunk->bits.test(static_cast<uint64_t>(index) % kChunkBits);
  const bool missed = flag == kBlockIDFlagAbsent;
  // The counter moves only when the bit changes, which keeps it equal to the number of set bits. A
  // miss in a slot that already holds a miss replaces one with another, so the total stays the
  // same.
  if (previous != missed) {
    if (auto err = setMissedBit(ctx, cons, index, missed, &*chunk)) return err;
    info->set_missed_blocks_counter(info->missed_blocks_counter() + (missed ? 1 : -1));
  }

  auto min_signed = MinSignedPerWindow(ctx);
  if (!min_signed) return min_signed.error();
  // The bech32 text only when an event or a log line needs it.
  errors::Result<std::string> cons_text;
  // Converts the address on the first call and keeps the result, so later calls reuse the text or
  // report the same error.
  auto text = [&] {
    if (cons_text && cons_text->empty()) cons_text = sk_->ConsensusAddressCodec().BytesToString(cons);
    return cons_text.has_value();
  };
  const std::string counter = std::to_string(info->missed_blocks_counter());
  if (missed) {
    if (!text()) return cons_text.error();
    ctx.EventManager()->EmitEvent(framework::types::NewEvent(
        "liveness", {{"address", *cons_text}, {"missed_blocks", counter}, {"height", std::to_string(height)}}));
    // Checking the level first avoids building the log fields when debug output is off.
    if (auto log = Logger(ctx); log->Enabled(core::LogLevel::kDebug)) {
      log->Debug("absent validator", {{"height", std::to_string(height)},
                                      {"validator", *cons_text},
                                      {"missed", counter},
                                      {"threshold", std::to_string(*min_signed)}});
    }
  }

  // A validator gets a full window after its start height before it can be punished: starting at
  // 10 with a window of 100, the first height that counts is 111.
  const int64_t min_height = info->start_height() + *window;
  // With a window of 100 and at least 50 signed, 50 misses are allowed and the 51st passes the
  // limit.
  const int64_t max_missed = *window - *min_signed;
  if (height > min_height && info->missed_blocks_counter() > max_missed) {
    if (!text()) return cons_text.error();
    auto [validator, verr] = sk_->ValidatorByConsAddr(ctx, cons);
    if (verr) return verr;
    // Nothing is slashed or reset here; the counter and the bitmap stay, and the updated record is
    // still saved below.
    if (validator == nullptr || validator->IsJailed()) {
      Logger(ctx)->Info(
          "validator would have been slashed for downtime, but was either not found in store or already jailed",
          {{"validator", *cons_text}});
    } else {
      auto fraction = SlashFractionDowntime(ctx);
      if (!fraction) return fraction.error();
      // The vote is for the previous block, whose validator set was fixed
      // one block earlier still.
      const int64_t distribution_height = height - 2;
      auto burned = sk_->SlashWithInfractionReason(ctx, cons, distribution_height, power, *fraction,
                                                   ::halvoro::staking::v1beta1::INFRACTION_DOWNTIME);
      if (!burned) return burned.error();
      ctx.EventManager()->EmitEvent(framework::types::NewEvent(
          "slash", {{"address", *cons_text},
                    {"power", std::to_string(power)},
                    {"reason", "missing_signature"},
                    {"jailed", *cons_text},
                    {"burned_coins", burned->String()}}));
      if (auto err = sk_->Jail(ctx, cons)) return errors::Wrap(err, "failed to jail validator");
      auto jail = DowntimeJailDuration(ctx);
      if (!jail) return jail.error();
      const core::Time until = Plus(ctx.BlockTime(), *jail);
      staking::types::TimeToProto(until, info->mutable_jailed_until());
      // Counter, offset and bitmap are reset together. If one were left behind, old bits would no
      // longer match the counter, and the validator would come back from jail with misses it has
      // already been punished for.
      info->set_missed_blocks_counter(0);
      info->set_index_offset(0);
      if (auto err = DeleteMissedBlockBitmap(ctx, cons)) return err;
      Logger(ctx)->Info("slashing and jailing validator due to liveness fault",
                        {{"height", std::to_string(height)},
                         {"validator", *cons_text},
                         {"min_height", std::to_string(min_height)},
                         {"threshold", std::to_string(*min_signed)},
                         {"slashed", fraction->String()},
                         {"jailed_until", until.String()}});
    }
  }
  // The one place where the record is saved, for signed, missed and slashed votes alike; the new
  // offset, counter and jail time are lost on any earlier return.
  return SetValidatorSigningInfo(ctx, cons, *info);
}

}  // namespace framework::x::slashing::keeper
