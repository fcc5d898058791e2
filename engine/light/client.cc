/*
 * Builds a light client over a trusted store and answers requests for verified blocks from that
 * store or, failing that, from the primary provider. Construction applies the options, restores
 * the latest stored block, reconciles it with the caller's trust options and, if needed, downloads
 * a first block to trust. Later requests look in the store first where a height is given;
 * otherwise they fetch from the primary and pass the block to verifyLightBlock.
 * latestTrustedBlock_ mirrors the store's newest block in memory, and mu_ is taken by the public
 * entry points that change state, so the internal steps expect it to be held already.
 */
#include "engine/light/client.h"

#include <fmt/format.h>

#include <utility>

#include "engine/types/validation.h"

namespace engine::light {

namespace errors = framework::errors;
using errors::Fail;

Option SequentialVerification() {
  return [](Client* c) { c->verificationMode_ = kSequential; };
}
// The level is stored unchecked here; NewClientFromTrustedStore validates it once all options have
// run. When several options set the same field, the last one wins.
Option SkippingVerification(Fraction trust_level) {
  return [trust_level](Client* c) {
    c->verificationMode_ = kSkipping;
    c->trustLevel_ = trust_level;
  };
}
Option ConfirmationFunction(ConfirmationFunc fn) {
  return [fn = std::move(fn)](Client* c) { c->confirmationFn_ = fn; };
}
Option Logger(engine::libs::log::LoggerRef logger) {
  return [logger = std::move(logger)](Client* c) { c->logger_ = logger; };
}
Option MaxRetryAttempts(uint16_t attempts) {
  return [attempts](Client* c) { c->maxRetryAttempts_ = attempts; };
}
Option Sleeper(SleepFunc fn) {
  return [fn = std::move(fn)](Client* c) { c->sleep_ = fn; };
}

// Raises the closing flag first, then takes the lingering tasks out under lingerMu_ and finishes
// them with that lock released.
Client::~Client() {
  closing_->store(true);
  std::vector<std::shared_ptr<CompareTask>> tasks;
  {
    std::lock_guard lock(lingerMu_);
    tasks.swap(lingering_);
  }
  for (auto& t : tasks) finishComparisons(t);
}

Result<ClientPtr> NewClientFromTrustedStore(std::string chainID, Duration trustingPeriod, ProviderPtr primary,
                                            std::vector<ProviderPtr> witnesses, StorePtr trustedStore,
                                            std::vector<Option> options) {
  ClientPtr c(new Client());
  c->chainID_ = std::move(chainID);
  c->trustingPeriod_ = trustingPeriod;
  c->primary_ = std::move(primary);
  c->witnesses_ = std::move(witnesses);
  c->trustedStore_ = std::move(trustedStore);
  c->logger_ = engine::libs::log::NewNopLogger();
  for (const auto& opt : options) opt(c.get());
  // An option may have installed an empty logger or callback, so the defaults are filled in after
  // the options have run. The default confirmation answers yes, which means that a client without
  // a callback goes ahead with removals without asking.
  if (!c->logger_) c->logger_ = engine::libs::log::NewNopLogger();
  if (!c->confirmationFn_) c->confirmationFn_ = [](const std::string&) { return true; };

  if (c->witnesses_.empty()) return Fail(ErrNoWitnesses);
  for (size_t i = 0; i < c->witnesses_.size(); ++i) {
    const auto& w = c->witnesses_[i];
    std::string id = w->ChainID();
    if (id != c->chainID_)
      return Fail(errors::Newf("witness #{}: {} is on another chain {}, expected {}", i, w->String(), id,
                               c->chainID_));
  }
  if (Error err = ValidateTrustLevel(c->trustLevel_)) return Fail(err);
  // Declared after c, so on a failed restore the lock is released before the client that owns the
  // mutex is destroyed.
  std::lock_guard lock(c->mu_);
  if (Error err = c->restoreTrustedLightBlock()) return Fail(err);
  return c;
}

// Extends NewClientFromTrustedStore with a check against the trust options. An empty store goes
// straight to the download. With height 100 stored, options for height 100 and a matching hash
// download nothing, while options for height 150 first confirm block 100 with the primary and then
// fetch and trust block 150.
Result<ClientPtr> NewClient(const RequestContextRef& ctx, std::string chainID, TrustOptions trustOptions,
                            ProviderPtr primary, std::vector<ProviderPtr> witnesses, StorePtr trustedStore,
                            std::vector<Option> options) {
  if (Error err = trustOptions.ValidateBasic())
    return Fail(errors::WithCause("invalid TrustOptions: " + err.Message(), err));
  auto c = NewClientFromTrustedStore(std::move(chainID), trustOptions.Period, std::move(primary),
                                     std::move(witnesses), std::move(trustedStore), std::move(options));
  if (!c) return c;
  Client& cl = **c;
  std::lock_guard lock(cl.mu_);
  if (cl.latestTrustedBlock_) {
    cl.logger_->Info("Checking trusted light block using options");
    if (Error err = cl.checkTrustedHeaderUsingOptions(ctx, trustOptions)) return Fail(err);
  }
  // The pointer is tested again because the check above may have emptied the store, in which case
  // trust starts afresh from the options.
  if (!cl.latestTrustedBlock_ || cl.latestTrustedBlock_->Height() < trustOptions.Height) {
    cl.logger_->Info("Downloading trusted light block using options");
    if (Error err = cl.initializeWithTrustOptions(ctx, trustOptions)) return Fail(err);
  }
  return c;
}

// Leaves latestTrustedBlock_ as it was when the store has no positive height, so callers that need
// a clean result reset it beforehand.
Error Client::restoreTrustedLightBlock() {
  auto last = trustedStore_->LastLightBlockHeight();
  if (!last) return errors::WithCause("can't get last trusted light block height: " + last.error().Message(), last.error());
  if (*last > 0) {
    auto lb = trustedStore_->LightBlock(*last);
    if (!lb) return errors::WithCause("can't get last trusted light block: " + lb.error().Message(), lb.error());
    latestTrustedBlock_ = *lb;
    logger_->Info("Restored trusted light block", {"height", *last});
  }
  return {};
}

// Chooses the hash that the stored block must match. Options above the stored height cannot vouch
// for it directly, so the primary is asked for its block at the stored height; at equal heights
// the options' own hash is used. A mismatch empties the store if confirmed and is an error if
// refused.
Error Client::checkTrustedHeaderUsingOptions(const RequestContextRef& ctx, const TrustOptions& opts) {
  const LightBlockPtr latest = latestTrustedBlock_;
  const int64_t h = latest->Height();
  HexBytes primaryHash;
  if (opts.Height > h) {
    auto lb = lightBlockFromPrimary(ctx, h);
    if (!lb) return lb.error();
    primaryHash = (*lb)->Hash();
  } else if (opts.Height == h) {
    primaryHash = opts.Hash;
  } else {
    const HexBytes trustedHash = latest->Hash();
    logger_->Info("Client initialized with old header (trusted is more recent)",
                  {"old", opts.Height, "trustedHeight", h, "trustedHash", trustedHash});
    std::string q = fmt::format("Rollback to {} ({})? Note this will remove newer light blocks up to {} ({})",
                                opts.Height, opts.Hash, h, trustedHash);
    // Declining the rollback is not an error: the client carries on with the newer stored block
    // and skips the hash comparison.
    if (!confirmationFn_(q)) return {};
    if (Error err = cleanupAfter(opts.Height))
      return errors::WithCause(fmt::format("cleanupAfter({}): {}", opts.Height, err.Message()), err);
    logger_->Info("Rolled back to older header (newer headers were removed)", {"old", opts.Height});
    primaryHash = opts.Hash;
  }
  const HexBytes latestHash = latestTrustedBlock_->Hash();
  if (primaryHash != latestHash) {
    logger_->Info("Prev. trusted header's hash (h1) doesn't match hash from primary provider (h2)",
                  {"h1", latestHash, "h2", primaryHash});
    std::string q = fmt::format(
        "Prev. trusted header's hash {} doesn't match hash {} from primary provider. Remove all the stored light "
        "blocks?",
        latestHash, primaryHash);
    if (!confirmationFn_(q)) return errors::New("refused to remove the stored light blocks despite hashes mismatch");
    if (Error err = cleanupLocked()) return errors::WithCause("failed to cleanup: " + err.Message(), err);
  }
  return {};
}

Error Client::cleanupAfter(int64_t height) {
  LightBlockPtr prev = latestTrustedBlock_;
  while (true) {
    const int64_t below = prev->Height();
    auto lb = trustedStore_->LightBlockBefore(below);
    if (!lb) {
      if (errors::Is(lb.error(), store::ErrLightBlockNotFound)) break;
      return errors::WithCause(fmt::format("failed to get header before {}: {}", below, lb.error().Message()),
                               lb.error());
    }
    if ((*lb)->Height() <= height) break;
    if (Error err = trustedStore_->DeleteLightBlock((*lb)->Height()))
      logger_->Error("can't remove a trusted header & validator set", {"err", err, "height", (*lb)->Height()});
    prev = *lb;
  }
  latestTrustedBlock_ = nullptr;
  return restoreTrustedLightBlock();
}

// Establishes the first trusted block. The hash must equal the one in the options, the commit must
// verify against the block's own validator set, and the witnesses are consulted last. Nothing is
// saved until all of these have passed, so a failure leaves the store as it was.
Error Client::initializeWithTrustOptions(const RequestContextRef& ctx, const TrustOptions& opts) {
  auto got = lightBlockFromPrimary(ctx, opts.Height);
  if (!got) return got.error();
  const LightBlockPtr& lb = *got;
  if (Error err = lb->ValidateBasic(chainID_)) return err;
  const HexBytes hash = lb->Hash();
  if (hash != opts.Hash) return errors::Newf("expected header's hash {}, but got {}", opts.Hash, hash);
  const auto& commit = lb->SignedHeader->Commit;
  if (Error err = engine::types::VerifyCommitLight(chainID_, lb->ValidatorSet.get(), commit->BlockID, lb->Height(),
                                                   commit.get()))
    return errors::WithCause("invalid commit: " + err.Message(), err);
  if (Error err = compareFirstLightBlockWithWitnesses(ctx, lb)) return err;
  return updateTrustedLightBlock(lb);
}

Error Client::updateTrustedLightBlock(const LightBlockPtr& lb) {
  logger_->Debug("updating trusted light block", {"light_block", *lb});
  if (Error err = trustedStore_->SaveLightBlock(lb))
    return errors::WithCause("failed to save trusted header: " + err.Message(), err);
  // A pruning size of 0 turns pruning off here, unlike the Prune(0) call in cleanupLocked, which
  // is meant to empty the store.
  if (pruningSize_ > 0) {
    if (Error err = trustedStore_->Prune(pruningSize_)) return errors::WithCause("prune: " + err.Message(), err);
  }
  // The pointer only moves upwards: saving height 50 while the latest is 100 stores the block but
  // keeps 100 as the latest.
  if (!latestTrustedBlock_ || lb->Height() > latestTrustedBlock_->Height()) latestTrustedBlock_ = lb;
  return {};
}

Error Client::Cleanup() {
  std::lock_guard lock(mu_);
  return cleanupLocked();
}

// Expects mu_ to be held. The pointer is dropped before pruning, so it does not outlive the call
// even if Prune fails.
Error Client::cleanupLocked() {
  logger_->Info("Removing all the data");
  latestTrustedBlock_ = nullptr;
  return trustedStore_->Prune(0);
}

// Turns a requested height into one to look up, with 0 standing for the latest. If the last stored
// height is 100, then 0 gives 100, 42 gives 42, and 101 and -5 are errors. A returned height is
// within range but not necessarily stored, so the lookup that follows can still fail.
Result<int64_t> Client::compareWithLatestHeight(int64_t height) const {
  auto last = trustedStore_->LastLightBlockHeight();
  if (!last) return Fail(errors::WithCause("can't get last trusted height: " + last.error().Message(), last.error()));
  if (*last == -1) return Fail(errors::New("no headers exist"));
  if (height > *last) return Fail(errors::Newf("unverified header/valset requested (latest: {})", *last));
  if (height == 0) return *last;
  if (height < 0) return Fail(errors::New("negative height"));
  return height;
}

// Does not lock mu_, which lets the verifying methods call it while they hold that mutex.
Result<LightBlockPtr> Client::TrustedLightBlock(int64_t height) const {
  auto h = compareWithLatestHeight(height);
  if (!h) return Fail(h.error());
  return trustedStore_->LightBlock(*h);
}

Result<int64_t> Client::LastTrustedHeight() const { return trustedStore_->LastLightBlockHeight(); }
Result<int64_t> Client::FirstTrustedHeight() const { return trustedStore_->FirstLightBlockHeight(); }

// A null block without an error means there was nothing to do: either the store is empty or the
// primary has nothing above the last trusted height. Callers must test the pointer as well as the
// error.
Result<LightBlockPtr> Client::Update(const RequestContextRef& ctx, Time now) {
  std::lock_guard lock(mu_);
  auto last = trustedStore_->LastLightBlockHeight();
  if (!last) return Fail(errors::WithCause("can't get last trusted height: " + last.error().Message(), last.error()));
  if (*last == -1) return LightBlockPtr();
  auto latest = lightBlockFromPrimary(ctx, 0);
  if (!latest) return Fail(latest.error());
  if ((*latest)->Height() > *last) {
    if (Error err = verifyLightBlock(ctx, *latest, now)) return Fail(err);
    logger_->Info("Advanced to new state", {"height", (*latest)->Height(), "hash", (*latest)->Hash()});
    return *latest;
  }
  return LightBlockPtr();
}

// When verification fails, the fetched block is still returned beside the error, so a non-null
// block alone does not mean it is trusted.
std::pair<LightBlockPtr, Error> Client::VerifyLightBlockAtHeight(const RequestContextRef& ctx, int64_t height,
                                                                 Time now) {
  if (height <= 0) return {nullptr, errors::New("negative or zero height")};
  std::lock_guard lock(mu_);
  // Any failed lookup, not just a height above the latest, falls through to the primary.
  if (auto lb = TrustedLightBlock(height)) {
    logger_->Info("Header has already been verified", {"height", height, "hash", (*lb)->Hash()});
    return {*lb, {}};
  }
  auto lb = lightBlockFromPrimary(ctx, height);
  if (!lb) return {nullptr, lb.error()};
  return {*lb, verifyLightBlock(ctx, *lb, now)};
}

// The caller's header is compared by hash only; what gets verified is the primary's block at that
// height. If a trusted block is already stored there, it decides the answer alone: the primary is
// not contacted and `now` plays no part.
Error Client::VerifyHeader(const RequestContextRef& ctx, const engine::types::Header* header, Time now) {
  if (header == nullptr) return errors::New("nil header");
  if (header->Height <= 0) return errors::New("negative or zero height");
  std::lock_guard lock(mu_);
  const HexBytes given = header->Hash();
  if (auto lb = TrustedLightBlock(header->Height)) {
    const HexBytes stored = (*lb)->Hash();
    if (stored == given) {
      logger_->Info("Header has already been verified", {"height", header->Height, "hash", given});
      return {};
    }
    return errors::Newf("existing trusted header {} does not match newHeader {}", stored, given);
  }
  auto lb = lightBlockFromPrimary(ctx, header->Height);
  if (!lb)
    return errors::WithCause("failed to retrieve light block from primary to verify against: " + lb.error().Message(),
                             lb.error());
  const HexBytes fetched = (*lb)->Hash();
  // Comparing before verifying keeps a block that is not the one asked about from going through
  // verification.
  if (fetched != given) return errors::Newf("light block header {} does not match newHeader {}", fetched, given);
  return verifyLightBlock(ctx, *lb, now);
}

}  // namespace engine::light
