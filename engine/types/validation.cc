/*
 * Decides whether a commit carries enough signed voting power from a validator set. The entry
 * points check their arguments, fill a Walk with the threshold and counting rules, and pass it to
 * verify, which picks the single or the batch path. Both paths go through the commit's slots in
 * order and share the same helpers for lookup, slot checks, cache hits and counting. The single
 * path verifies a signature before adding its power. The batch path adds power first and verifies
 * the collected signatures after the threshold is passed, so a commit with several faults can
 * yield different errors on the two paths.
 */
#include "engine/types/validation.h"

#include <fmt/format.h>

#include "engine/crypto/batch/batch.h"
#include "engine/types/errors/errors.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote_set.h"
#include "framework/core/bytes.h"

namespace engine::types {

namespace fe = framework::errors;
using fe::Error;

std::string ErrNotEnoughVotingPowerSigned::Message() const {
  return fmt::format("invalid commit -- insufficient voting power: got {}, needed more than {}", Got, Needed);
}

namespace {

struct Walk {
  // An exclusive bound: the tally must be greater, so with needed 2 a tally of 2 fails and 3
  // passes.
  int64_t needed = 0;
  bool ignore_nil = false;     // light and trusting variants skip nil precommits
  bool count_commit_only = false;  // the full variant counts only precommits for the block
  // When set, the walk goes on past the threshold, so a bad signature in a late slot is still
  // found. When clear, it stops at the slot that lifts the tally over needed.
  bool count_all = false;
  // Slot i belongs to validator i, which relies on the commit and the set having the same size and
  // order. Trusting walks clear this because their set may differ from the signers' set.
  bool by_index = true;
  // Borrowed from the caller; null turns caching off.
  SignatureCache* cache = nullptr;
};

// Keeps the concrete type inside the Error, so callers can pick it out with fe::As and read both
// numbers.
Error notEnough(int64_t got, int64_t needed) {
  return Error(std::make_shared<ErrNotEnoughVotingPowerSigned>(got, needed));
}

bool ignored(const Walk& w, const CommitSig& sig) {
  return sig.BlockIDFlag == BlockIDFlagAbsent || (w.ignore_nil && sig.BlockIDFlag == BlockIDFlagNil);
}

// Light and trusting walks can leave count_commit_only clear because ignored() has already dropped
// their nil slots. In the full walk a nil slot gets here and adds no power, though its signature
// is verified.
bool counted(const Walk& w, const CommitSig& sig) {
  return !w.count_commit_only || sig.BlockIDFlag == BlockIDFlagCommit;
}

// Both walks call this before testing for a missing validator, so val can be null.
Error invalidSigs(const Validator* val, size_t i, const Error& cause) {
  auto text = fmt::format("invalid signatures from {} at index {}", types::String(val), i);
  return cause ? fe::WithCause(std::move(text), cause) : fe::New(std::move(text));
}

// The validator a slot belongs to, with its index; (null, -1) when the slot
// names an address outside the set (by-address walks skip it).
struct Found {
  ValidatorPtr val;
  int32_t index = -1;
};

// An index past the end of the set gives the empty Found rather than an out-of-range read.
Found lookup(const Walk& w, const ValidatorSet& vals, const CommitSig& sig, size_t i) {
  if (w.by_index) {
    if (i < vals.Validators.size()) return {vals.Validators[i], static_cast<int32_t>(i)};
    return {};
  }
  auto [idx, val] = vals.GetByAddressMut(sig.ValidatorAddress.Bytes());
  return {val, idx};
}

// The checks of a found slot that both modes make: the address at the
// index, or a validator named twice.
Error checkSlot(const Walk& w, const Found& f, const CommitSig& sig, size_t i,
                std::unordered_map<int32_t, size_t>& seen) {
  // Index mode leaves seen untouched: two slots cannot map to one validator, so comparing
  // addresses is enough. Callers must have dropped a null f.val first.
  if (w.by_index) {
    if (!(f.val->Address == sig.ValidatorAddress)) {
      return fe::Newf("validator address mismatch at index {}: expected {}, got {}", i, f.val->Address.String(),
                      sig.ValidatorAddress.String());
    }
    return Error();
  }
  // Keyed by position in the set, holding the first slot that named it. If slots 0 and 2 carry one
  // address, the second emplace fails and the error names 0 and 2. Without this, one validator's
  // power could be counted twice.
  auto [it, inserted] = seen.emplace(f.index, i);
  if (!inserted) return fe::Newf("double vote from {} ({} and {})", f.val->String(), it->second, i);
  return Error();
}

// The cache key is the signature alone, so the stored address and sign bytes must match too.
// Otherwise a signature verified for one vote would be accepted for another.
bool cacheHit(const SignatureCache* cache, const std::string& sig, framework::core::BytesView addr,
              const std::string& sign_bytes) {
  if (cache == nullptr) return false;
  const auto* e = cache->Find(sig);
  return e != nullptr && e->ValidatorAddress == addr && e->VoteSignBytes == sign_bytes;
}

Error wrongSignature(size_t i, const std::string& sig) {
  return fe::Newf("wrong signature (#{}): {}", i, framework::core::HexUpper(sig));
}

Error verifyCommitSingle(std::string_view chain_id, const ValidatorSet& vals, const Commit& commit, const Walk& w) {
  int64_t tally = 0;
  std::unordered_map<int32_t, size_t> seen;
  for (size_t i = 0; i < commit.Signatures.size(); ++i) {
    const auto& sig = commit.Signatures[i];
    if (ignored(w, sig)) continue;
    Found f = lookup(w, vals, sig, i);
    // Runs before the null test below, so a malformed slot is refused even when its signer is not
    // in the set.
    if (auto err = sig.ValidateBasic()) return invalidSigs(f.val.get(), i, err);
    if (!f.val) continue;  // an address outside the trusted set counts for nothing
    if (auto err = checkSlot(w, f, sig, i, seen)) return err;
    if (!f.val->PubKey) return fe::Newf("validator {} has a nil PubKey at index {}", f.val->String(), i);
    // Takes the slot number, not f.index: the bytes come from the commit's slot, and the two
    // numbers can differ in a by-address walk.
    std::string sb = CommitVoteSignBytes(commit, chain_id, static_cast<int32_t>(i));
    std::string key_addr = w.cache ? f.val->PubKey->Address().Bytes() : std::string();
    if (!cacheHit(w.cache, sig.Signature, key_addr, sb)) {
      if (!f.val->PubKey->VerifySignature(sb, sig.Signature)) return wrongSignature(i, sig.Signature);
      // Reached after the signature has verified; adding it earlier would let a bad signature pass
      // as a hit later.
      if (w.cache) w.cache->Add(sig.Signature, {key_addr, sb});
    }
    if (counted(w, sig)) tally += f.val->VotingPower;
    // Slots after this one stay unchecked.
    if (!w.count_all && tally > w.needed) return Error();
  }
  if (tally > w.needed) return Error();
  return notEnough(tally, w.needed);
}

Error verifyCommitBatch(std::string_view chain_id, ValidatorSet& vals, const Commit& commit, const Walk& w) {
  auto proposer = vals.GetProposer();
  std::unique_ptr<engine::crypto::BatchVerifier> bv;
  // The proposer's key picks the verifier for the whole batch, which fits the other keys because
  // shouldBatchVerify requires one key type across the set.
  if (proposer && proposer->PubKey) bv = engine::crypto::batch::CreateBatchVerifier(*proposer->PubKey).first;
  if (!bv || commit.Signatures.size() < 2)
    return fe::New("unsupported signature algorithm or insufficient signatures for batch verification");

  int64_t tally = 0;
  std::unordered_map<int32_t, size_t> seen;
  // Maps a position in the batch to its slot. If slot 0 was a cache hit and slots 1 and 2 were
  // added, this holds {1, 2}, and flag 1 of the result speaks of slot 2.
  std::vector<size_t> batched;
  // Runs parallel to batched when there is a cache, and stays empty otherwise.
  std::vector<std::string> batched_sb;
  for (size_t i = 0; i < commit.Signatures.size(); ++i) {
    const auto& sig = commit.Signatures[i];
    if (ignored(w, sig)) continue;
    Found f = lookup(w, vals, sig, i);
    // Commits come from peers: a flag no slot may carry (or a keyless
    // validator) is refused here as in single mode, before any sign bytes
    // are built for it.
    if (sig.BlockIDFlag != BlockIDFlagCommit && sig.BlockIDFlag != BlockIDFlagNil)
      return invalidSigs(f.val.get(), i, Error());
    if (!f.val) continue;
    if (auto err = checkSlot(w, f, sig, i, seen)) return err;
    if (!f.val->PubKey) return fe::Newf("validator {} has a nil PubKey at index {}", f.val->String(), i);
    std::string sb = CommitVoteSignBytes(commit, chain_id, static_cast<int32_t>(i));
    std::string key_addr = w.cache ? f.val->PubKey->Address().Bytes() : std::string();
    if (!cacheHit(w.cache, sig.Signature, key_addr, sb)) {
      if (auto err = bv->Add(*f.val->PubKey, sb, sig.Signature)) return err;
      batched.push_back(i);
      if (w.cache) batched_sb.push_back(std::move(sb));
    }
    // This power is provisional: its signature may still fail in Verify below.
    if (counted(w, sig)) tally += f.val->VotingPower;
    if (!w.count_all && tally > w.needed) break;
  }
  // Tested before Verify, so a commit with too little power costs no batch verification.
  if (tally <= w.needed) return notEnough(tally, w.needed);
  // Nothing is left to verify, as when the counted slots were cache hits.
  if (batched.empty()) return Error();
  auto [ok, flags] = bv->Verify();
  // Takes a batch position, not a slot number. Call it with a cache present: it dereferences
  // w.cache and reads batched_sb, which is empty without one.
  auto remember = [&](size_t k) {
    const auto& sig = commit.Signatures[batched[k]];
    w.cache->Add(sig.Signature, {sig.ValidatorAddress.Bytes(), batched_sb[k]});
  };
  if (ok) {
    if (w.cache)
      for (size_t k = 0; k < batched.size(); ++k) remember(k);
    return Error();
  }
  for (size_t k = 0; k < flags.size() && k < batched.size(); ++k) {
    if (!flags[k]) {
      // The flags before the first bad one were true, so those signatures are worth keeping
      // although the commit fails.
      if (w.cache)
        for (size_t j = 0; j < k; ++j) remember(j);
      return wrongSignature(batched[k], commit.Signatures[batched[k]].Signature);
    }
  }
  return fe::New("BUG: batch verification failed with no invalid signatures");
}

// Batching needs at least two signatures, a proposer with a key, a key type that supports it, and
// that same type throughout the set.
bool shouldBatchVerify(ValidatorSet& vals, const Commit& commit) {
  if (commit.Signatures.size() < 2) return false;
  // An empty set has no proposer: it is verified singly and fails for lack
  // of power.
  auto proposer = vals.GetProposer();
  if (!proposer || !proposer->PubKey) return false;
  return engine::crypto::batch::SupportsBatchVerifier(*proposer->PubKey) && vals.AllKeysHaveSameType();
}

Error verify(std::string_view chain_id, ValidatorSet& vals, const Commit& commit, const Walk& w) {
  if (shouldBatchVerify(vals, commit)) return verifyCommitBatch(chain_id, vals, commit, w);
  return verifyCommitSingle(chain_id, vals, commit, w);
}

// Null checks come first because the later ones dereference. The equal-size check is what allows
// by-index walks to pair slot i with validator i.
Error verifyBasicValsAndCommit(const ValidatorSet* vals, const Commit* commit, int64_t height,
                               const BlockID& block_id) {
  if (vals == nullptr) return fe::New("nil validator set");
  if (commit == nullptr) return fe::New("nil commit");
  if (static_cast<size_t>(vals->Size()) != commit->Signatures.size()) {
    return Error(std::make_shared<errors::ErrInvalidCommitSignatures>(static_cast<int64_t>(vals->Size()),
                                                              static_cast<int64_t>(commit->Signatures.size())));
  }
  if (height != commit->Height) return Error(std::make_shared<errors::ErrInvalidCommitHeight>(height, commit->Height));
  if (!block_id.Equals(commit->BlockID)) {
    return fe::Newf("invalid commit -- wrong block ID: want {}, got {}", block_id.String(), commit->BlockID.String());
  }
  return Error();
}

Error verifyCommitLightInternal(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                int64_t height, const Commit* commit, bool count_all, SignatureCache* cache) {
  if (auto err = verifyBasicValsAndCommit(vals, commit, height, block_id)) return err;
  Walk w;
  // Multiplying before dividing keeps the remainder: a total of 5 gives 10 / 3 = 3, so 4 is
  // required. Dividing first would give 2 and accept 3 of 5.
  w.needed = vals->TotalVotingPower() * 2 / 3;
  w.ignore_nil = true;
  w.count_all = count_all;
  w.cache = cache;
  return verify(chain_id, *vals, *commit, w);
}

// Makes no size, height or block ID check, since the commit may come from another set than the
// trusted one.
Error verifyCommitLightTrustingInternal(std::string_view chain_id, ValidatorSet* vals, const Commit* commit,
                                        engine::libs::math::Fraction trust, bool count_all, SignatureCache* cache) {
  if (vals == nullptr) return fe::New("nil validator set");
  if (trust.Denominator == 0) return fe::New("trustLevel has zero Denominator");
  if (commit == nullptr) return fe::New("nil commit");
  int64_t total = vals->TotalVotingPower();
  int64_t num = static_cast<int64_t>(trust.Numerator);
  int64_t needed = 0;
  if (total != 0 && num != 0) {
    // Negating as unsigned is defined even for INT64_MIN, whose magnitude does not fit in int64_t.
    uint64_t abs_num = num < 0 ? 0 - static_cast<uint64_t>(num) : static_cast<uint64_t>(num);
    uint64_t abs_total = total < 0 ? 0 - static_cast<uint64_t>(total) : static_cast<uint64_t>(total);
    // Tests the product without computing it. A total of 4 and a numerator of 2^62 give 4 > 1, so
    // the call is refused. The guard above keeps abs_num from being zero.
    if (abs_total > static_cast<uint64_t>(INT64_MAX) / abs_num) {
      return fe::New(
          "int64 overflow while calculating voting power needed. please provide smaller trustLevel numerator");
    }
    needed = total * num;
  }
  int64_t den = static_cast<int64_t>(trust.Denominator);
  // The product's magnitude is at most INT64_MAX here, so negating it cannot overflow. Division
  // truncates: a total of 4 at 1/3 needs more than 1.
  needed = den == -1 ? -needed : needed / den;
  Walk w;
  w.needed = needed;
  w.ignore_nil = true;
  w.count_all = count_all;
  w.by_index = false;
  w.cache = cache;
  return verify(chain_id, *vals, *commit, w);
}

}  // namespace

// With four validators of power 1 and two nil votes, all four signatures are verified, the tally
// is 2 and the bound is 2, so the commit fails.
Error VerifyCommit(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id, int64_t height,
                   const Commit* commit) {
  if (auto err = verifyBasicValsAndCommit(vals, commit, height, block_id)) return err;
  Walk w;
  w.needed = vals->TotalVotingPower() * 2 / 3;
  w.count_commit_only = true;
  w.count_all = true;
  return verify(chain_id, *vals, *commit, w);
}

Error VerifyCommitLight(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id, int64_t height,
                        const Commit* commit) {
  return verifyCommitLightInternal(chain_id, vals, block_id, height, commit, false, nullptr);
}

// Passing the cache of an earlier trusting check skips the signatures that check already verified.
Error VerifyCommitLightWithCache(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                 int64_t height, const Commit* commit, SignatureCache* cache) {
  return verifyCommitLightInternal(chain_id, vals, block_id, height, commit, false, cache);
}

Error VerifyCommitLightAllSignatures(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id,
                                     int64_t height, const Commit* commit) {
  return verifyCommitLightInternal(chain_id, vals, block_id, height, commit, true, nullptr);
}

Error VerifyCommitLightTrusting(std::string_view chain_id, ValidatorSet* vals, const Commit* commit,
                                engine::libs::math::Fraction trust_level) {
  return verifyCommitLightTrustingInternal(chain_id, vals, commit, trust_level, false, nullptr);
}

Error VerifyCommitLightTrustingWithCache(std::string_view chain_id, ValidatorSet* vals, const Commit* commit,
                                         engine::libs::math::Fraction trust_level, SignatureCache* cache) {
  return verifyCommitLightTrustingInternal(chain_id, vals, commit, trust_level, false, cache);
}

Error VerifyCommitLightTrustingAllSignatures(std::string_view chain_id, ValidatorSet* vals, const Commit* commit,
                                             engine::libs::math::Fraction trust_level) {
  return verifyCommitLightTrustingInternal(chain_id, vals, commit, trust_level, true, nullptr);
}

Error VerifyCommitExtended(std::string_view chain_id, ValidatorSet* vals, const BlockID& block_id, int64_t height,
                           const ExtendedCommit* commit) {
  if (commit == nullptr) return fe::New("nil extended commit");
  for (const auto& s : commit->ExtendedSignatures)
    if (auto err = s.EnsureExtension(true)) return err;
  auto plain = commit->ToCommit();
  // Must precede the loop below: it rejects a null vals, which the loop dereferences.
  if (auto err = VerifyCommit(chain_id, vals, block_id, height, plain.get())) return err;
  for (size_t i = 0; i < commit->ExtendedSignatures.size(); ++i) {
    auto [addr, val] = vals->GetByIndex(static_cast<int32_t>(i));
    if (!val) return fe::Newf("unable to find val #{} out of {} vals", i, vals->Size());
    auto vote = ExtendedCommitGetExtendedVote(*commit, static_cast<int32_t>(i));
    // Wrapping keeps the original error as the cause, so callers can still match it with fe::Is.
    if (auto err = vote->VerifyExtension(chain_id, *val->PubKey)) {
      return fe::WithCause(fmt::format("invalid vote extension signature (val #{}): {}", i, err.Message()), err);
    }
  }
  return Error();
}

}  // namespace engine::types
