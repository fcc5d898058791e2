// How the client gets from a block it trusts to a new one: forwards one
// height at a time, forwards by bisection, or backwards by hash links. Only
// the target is saved, and only once its whole path has been verified.
#include <fmt/format.h>

#include <cstdlib>

#include "engine/light/client.h"
#include "engine/light/client_internal.h"

namespace engine::light {

namespace errors = framework::errors;
using errors::Fail;

namespace {

// The Reason of an ErrVerificationFailed at the top of `err`, else absent.
const ErrVerificationFailed* asVerificationFailed(const Error& err) {
  // Only the outermost node is tested, without following causes. The check on err comes first so
  // that a successful result, which holds no node, simply gives null.
  return err ? dynamic_cast<const ErrVerificationFailed*>(err.get()) : nullptr;
}

// An ErrInvalidHeader wrapped in an ErrVerificationFailed does not match here, so callers pass
// either the bare result of a check or the Reason of the wrapper.
bool isInvalidHeader(const Error& err) { return err && dynamic_cast<const ErrInvalidHeader*>(err.get()) != nullptr; }

}  // namespace

// Chooses the starting block by height. With 1 and 10 stored, a target of 12 starts at 10 and a
// target of 5 starts at 1; with 5 as the lowest stored block, a target of 2 walks backwards from
// 5. All three routes leave their outcome in err, so a failure is logged in one place and nothing
// is stored.
Error Client::verifyLightBlock(const RequestContextRef& ctx, const LightBlockPtr& newLightBlock, Time now) {
  logger_->Info("VerifyHeader", {"height", newLightBlock->Height(), "hash", newLightBlock->Hash()});
  if (verificationMode_ != kSequential && verificationMode_ != kSkipping) {
    // The options set only the two modes: anything else is memory gone bad.
    logger_->Error(fmt::format("Unknown verification mode: {:b}", verificationMode_));
    std::abort();
  }
  // A client built over an empty store has nothing to verify from.
  if (!latestTrustedBlock_) return errors::New("no trusted light block to verify from");
  auto forward = [&](const LightBlockPtr& from) {
    return verificationMode_ == kSequential ? verifySequential(ctx, from, newLightBlock, now)
                                            : verifySkippingAgainstPrimary(ctx, from, newLightBlock, now);
  };

  Error err;
  auto first = trustedStore_->FirstLightBlockHeight();
  if (!first) {
    err = errors::WithCause("can't get first light block height: " + first.error().Message(), first.error());
  } else if (newLightBlock->Height() >= latestTrustedBlock_->Height()) {
    err = forward(latestTrustedBlock_);
  } else if (newLightBlock->Height() < *first) {
    // backwards works on raw header pointers. firstBlock and newLightBlock own those headers and
    // outlive the call.
    auto firstBlock = trustedStore_->LightBlock(*first);
    if (!firstBlock)
      err = errors::WithCause("can't get first light block: " + firstBlock.error().Message(), firstBlock.error());
    else
      err = backwards(ctx, (*firstBlock)->SignedHeader->Header.get(), newLightBlock->SignedHeader->Header.get());
  } else {
    auto before = trustedStore_->LightBlockBefore(newLightBlock->Height());
    if (!before)
      err = errors::WithCause(fmt::format("can't get signed header before height {}: {}", newLightBlock->Height(),
                                          before.error().Message()),
                              before.error());
    else
      err = forward(*before);
  }
  if (err) {
    logger_->Error("Can't verify", {"err", err});
    return err;
  }
  return updateTrustedLightBlock(newLightBlock);
}

// Asks for a new primary and accepts it only if its block at the target height has the target's
// hash. Returns null on either failure, and the callers then report the error they already had. A
// hash mismatch does not undo a change of primary that findNewPrimary has made.
LightBlockPtr Client::replacePrimary(const RequestContextRef& ctx, const LightBlockPtr& target, const Error& failed,
                                     engine::libs::log::Level replaceFailedLevel) {
  logger_->Error("primary sent invalid header -> replacing", {"err", failed});
  auto replacement = findNewPrimary(ctx, target->Height(), true);
  if (!replacement) {
    const engine::libs::log::Value kv[] = {"err", replacement.error()};
    logger_->Log(replaceFailedLevel, "failed to replace primary. Returning original error", kv);
    return nullptr;
  }
  if ((*replacement)->Hash() != target->Hash()) {
    logger_->Error("Replacement provider has a different light block",
                   {"newHash", target->Hash(), "replHash", (*replacement)->Hash()});
    return nullptr;
  }
  return *replacement;
}

// Checks each height above the trusted one against its predecessor. From 10 to 13 it fetches 11
// and 12, uses newBlock itself for 13, and gives the detector the trace 10, 11, 12, 13.
Error Client::verifySequential(const RequestContextRef& ctx, const LightBlockPtr& trusted,
                               const LightBlockPtr& newBlock, Time now) {
  LightBlockPtr verified = trusted;
  std::vector<LightBlockPtr> trace{trusted};
  for (int64_t h = trusted->Height() + 1; h <= newBlock->Height(); ++h) {
    LightBlockPtr interim = newBlock;
    if (h != newBlock->Height()) {
      auto got = lightBlockFromPrimary(ctx, h);
      // A failed fetch ends the walk here without trying another primary; only a block that was
      // received and found invalid leads to a replacement.
      if (!got) return NewErrVerificationFailed(verified->Height(), h, got.error());
      interim = *got;
    }
    logger_->Debug("Verify adjacent newLightBlock against verifiedBlock",
                   {"trustedHeight", verified->Height(), "trustedHash", verified->Hash(), "newHeight",
                    interim->Height(), "newHash", interim->Hash()});
    Error err = VerifyAdjacent(verified->SignedHeader.get(), interim->SignedHeader.get(), interim->ValidatorSet.get(),
                               trustingPeriod_, now, maxClockDrift_);
    if (!err) {
      verified = interim;
      trace.push_back(interim);
      continue;
    }
    Error failed = NewErrVerificationFailed(verified->Height(), interim->Height(), err);
    // Other failures, such as an expired trusted header, are not put down to the primary and go
    // straight back to the caller.
    if (!isInvalidHeader(err)) return failed;
    // An invalid target is reported and the primary kept. Only an invalid block on the way is
    // worth asking a new primary for, since the target itself stays the same.
    if (interim->Height() == newBlock->Height()) {
      logger_->Debug("Target header is invalid", {"err", failed});
      return failed;
    }
    if (!replacePrimary(ctx, newBlock, failed, engine::libs::log::Level::kDebug)) return failed;
    --h;  // the same height again, from the new primary
  }
  return detectDivergence(ctx, trace, now);
}

// Tries the target first and, when the trusted validators cannot vouch for it, a block nearer to
// the verified one. cache holds the target at index 0 and ever lower pivots behind it; depth is
// the one being tried. The returned trace starts with trusted, ends with newBlock and lists only
// blocks that verified. No primary is replaced here, because source may be any provider.
Result<std::vector<LightBlockPtr>> Client::verifySkipping(const RequestContextRef& ctx, const ProviderPtr& source,
                                                          const LightBlockPtr& trusted,
                                                          const LightBlockPtr& newBlock, Time now) {
  LightBlockPtr verified = trusted;
  std::vector<LightBlockPtr> trace{trusted};
  std::vector<LightBlockPtr> cache{newBlock};
  size_t depth = 0;
  while (true) {
    // Holds its own reference, because cache can grow or shrink while the candidate is still in
    // use.
    const LightBlockPtr candidate = cache[depth];
    logger_->Debug("Verify non-adjacent newHeader against verifiedBlock",
                   {"trustedHeight", verified->Height(), "trustedHash", verified->Hash(), "newHeight",
                    candidate->Height(), "newHash", candidate->Hash()});
    Error err = Verify(verified->SignedHeader.get(), verified->ValidatorSet.get(), candidate->SignedHeader.get(),
                       candidate->ValidatorSet.get(), trustingPeriod_, now, maxClockDrift_, trustLevel_);
    if (!err) {
      // Index 0 is the target, so success there ends the search.
      if (depth == 0) {
        trace.push_back(newBlock);
        return trace;
      }
      verified = candidate;
      // Drops the block just verified and anything deeper, but keeps the higher pivots. After 6
      // verifies in {17, 10, 6}, the cache is {17, 10}: 17 is tried again from 6, and if it fails
      // 10 is reused without a fetch.
      cache.resize(depth);
      trace.push_back(verified);
      depth = 0;
      continue;
    }
    if (dynamic_cast<const ErrNewValSetCantBeTrusted*>(err.get()) != nullptr) {
      // A new pivot is fetched only when no lower one is left in the cache.
      if (depth == cache.size() - 1) {
        // Multiplying before dividing matters in integer arithmetic, as 9 / 16 alone is 0. From 1
        // to 17 the pivot is 1 + 144 / 16 = 10; from 1 to 10 it is 1 + 81 / 16 = 6; from 1 to 3 it
        // is 1 + 18 / 16 = 2.
        const int64_t pivot = verified->Height() + (candidate->Height() - verified->Height()) * 9 / 16;
        auto got = source->LightBlock(ctx, pivot);
        if (!got) {
          // With a benign answer the source merely lacks the pivot, so the trust failure is
          // returned unwrapped. Callers tell the two outcomes apart by the missing
          // ErrVerificationFailed.
          if (internal::IsBenign(got.error())) return Fail(err);
          return Fail(NewErrVerificationFailed(verified->Height(), pivot, got.error()));
        }
        cache.push_back(*got);
      }
      ++depth;
      continue;
    }
    return Fail(NewErrVerificationFailed(verified->Height(), candidate->Height(), err));
  }
}

// Runs the bisection with the current primary as source, then either hands the trace to the
// detector or decides whether the primary must go.
Error Client::verifySkippingAgainstPrimary(const RequestContextRef& ctx, const LightBlockPtr& trusted,
                                           const LightBlockPtr& newBlock, Time now) {
  auto trace = verifySkipping(ctx, Primary(), trusted, newBlock, now);
  const Error err = framework::errors::ErrorOf(trace);
  const ErrVerificationFailed* failed = asVerificationFailed(err);
  // This covers success and also a trust failure that came back unwrapped; in the second case the
  // detector receives an empty trace and its answer becomes the result.
  if (failed == nullptr) return detectDivergence(ctx, trace ? *trace : std::vector<LightBlockPtr>{}, now);
  if (!isInvalidHeader(failed->Reason)) return err;
  if (failed->To == newBlock->Height()) {
    logger_->Debug("Target header is invalid", {"err", err});
    return err;
  }
  auto replacement = replacePrimary(ctx, newBlock, err, engine::libs::log::Level::kError);
  if (!replacement) return err;
  // Starts again from the original trusted block, so pivots served by the former primary are not
  // reused.
  return verifySkippingAgainstPrimary(ctx, trusted, replacement, now);
}

// Goes down one height at a time, checking each header against the one above it. From 5 to 2 it
// fetches 4 and 3 and uses newHeader for 2. It does not call the detector.
Error Client::backwards(const RequestContextRef& ctx, const engine::types::Header* trusted,
                        const engine::types::Header* newHeader) {
  // Headers fetched on the way are kept alive by their blocks.
  LightBlockPtr holder;
  const engine::types::Header* verified = trusted;
  while (verified->Height > newHeader->Height) {
    const engine::types::Header* interim = newHeader;
    LightBlockPtr fetched;
    if (verified->Height - 1 != newHeader->Height) {
      auto got = lightBlockFromPrimary(ctx, verified->Height - 1);
      if (!got)
        return errors::WithCause(
            fmt::format("failed to obtain the header at height #{}: {}", verified->Height - 1, got.error().Message()),
            got.error());
      fetched = *got;
      interim = fetched->SignedHeader->Header.get();
    }
    logger_->Debug("Verify newHeader against verifiedHeader",
                   {"trustedHeight", verified->Height, "trustedHash", verified->Hash(), "newHeight", interim->Height,
                    "newHash", interim->Hash()});
    if (Error err = VerifyBackwards(interim, verified)) {
      logger_->Error("backwards verification failed, replacing primary...", {"err", err, "primary", *Primary()});
      auto replacement = findNewPrimary(ctx, newHeader->Height, true);
      if (!replacement) {
        logger_->Debug("failed to replace primary. Returning original error", {"err", replacement.error()});
        return err;
      }
      if ((*replacement)->Hash() != newHeader->Hash()) {
        logger_->Debug("replaced primary but new primary has a different block to the initial one");
        return err;
      }
      // Resumes from the last header that linked up, not from the top. replacement stays alive
      // until the nested call returns, which keeps its raw header valid.
      return backwards(ctx, verified, (*replacement)->SignedHeader->Header.get());
    }
    // Assigning holder may release the block that verified still points into, so verified has to
    // move to interim before it is read again. The last step fetches nothing, as the caller owns
    // newHeader.
    holder = fetched ? fetched : holder;
    verified = interim;
  }
  return {};
}

}  // namespace engine::light
