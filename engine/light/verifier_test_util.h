// Chains of light blocks signed by test signers, for the light client's
// tests: validator sets drawn from one pool of keys, so that a fork can be
// re-signed by the same keys as the chain it departs from.
#ifndef ENGINE_LIGHT_VERIFIER_TEST_UTIL_H_
#define ENGINE_LIGHT_VERIFIER_TEST_UTIL_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/types/block_test_util.h"
#include "engine/types/light_block.h"
#include "engine/types/vote_test_util.h"

namespace engine::light::testutil {

using engine::types::LightBlockPtr;
using engine::types::ValidatorSetPtr;
using engine::types::testutil::TestSigner;

inline constexpr char kLightChainID[] = "light-chain";

// Header time of a height: ten seconds apart from a fixed start.
inline framework::core::Time ChainTime(int64_t height) {
  return framework::core::Time::Unix(1700000000 + height * 10, 0);
}

// Signers by index; the same index is always the same key.
class KeyPool {
 public:
  explicit KeyPool(int n) {
    for (int i = 0; i < n; ++i) signers_.push_back(std::make_shared<TestSigner>(1000 + i));
  }
  // The set of the given members, each with `power` (or powers[i]).
  ValidatorSetPtr Set(const std::vector<int>& members, int64_t power = 10,
                      const std::vector<int64_t>& powers = {}) const {
    std::vector<engine::types::ValidatorPtr> vs;
    for (size_t i = 0; i < members.size(); ++i)
      vs.push_back(engine::types::NewValidator(signers_.at(static_cast<size_t>(members[i]))->Pub(),
                                               powers.empty() ? power : powers[i]));
    return *engine::types::NewValidatorSet(vs);
  }
  // Members 0 to n-1.
  ValidatorSetPtr First(int n, int64_t power = 10) const {
    std::vector<int> m;
    for (int i = 0; i < n; ++i) m.push_back(i);
    return Set(m, power);
  }
  TestSigner* SignerOf(const engine::types::Validator& v) const {
    for (const auto& s : signers_)
      if (s->Pub()->Equals(*v.PubKey)) return s.get();
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<TestSigner>> signers_;
};

// A commit of `vals` for `bid` signed under `chain_id`; flags per slot as
// MakeCommit takes them ('C' commit, 'N' nil, 'A' absent), all 'C' when empty.
inline std::shared_ptr<engine::types::Commit> SignCommit(const KeyPool& keys, const engine::types::ValidatorSet& vals,
                                                         const engine::types::BlockID& bid, int64_t height,
                                                         const std::string& chain_id, std::string flags = "") {
  if (flags.empty()) flags.assign(static_cast<size_t>(vals.Size()), 'C');
  auto c = std::make_shared<engine::types::Commit>();
  c->Height = height;
  c->BlockID = bid;
  for (size_t i = 0; i < vals.Validators.size(); ++i) {
    if (flags[i] == 'A') {
      c->Signatures.push_back(engine::types::NewCommitSigAbsent());
      continue;
    }
    engine::types::Vote v;
    v.Type = engine::types::PrecommitType;
    v.Height = height;
    v.BlockID = flags[i] == 'C' ? bid : engine::types::BlockID{};
    v.Timestamp = ChainTime(height);
    v.ValidatorAddress = vals.Validators[i]->Address;
    v.ValidatorIndex = static_cast<int32_t>(i);
    auto pb = v.ToProto();
    auto* signer = keys.SignerOf(*vals.Validators[i]);
    signer->skip_extension = true;
    (void)signer->SignVote(chain_id, pb);
    v.Signature = pb.signature();
    c->Signatures.push_back(engine::types::VoteCommitSig(&v));
  }
  return c;
}

// The light block at `height` with `vals` signing and `next` named as the
// next set, linked to `last` (absent at the chain's start).
inline LightBlockPtr SignLightBlock(const KeyPool& keys, int64_t height, framework::core::Time time,
                                    const ValidatorSetPtr& vals, const ValidatorSetPtr& next,
                                    const LightBlockPtr& last, const std::string& chain_id = kLightChainID,
                                    const std::function<void(engine::types::Header&)>& edit = nullptr) {
  auto h = std::make_shared<engine::types::Header>(engine::types::testutil::MakeHeader(height, *vals, chain_id));
  h->Time = time;
  h->NextValidatorsHash = engine::libs::bytes::HexBytes(next->Hash());
  if (last) h->LastBlockID = engine::types::testutil::BlockIDFor(*last->SignedHeader->Header);
  if (edit) edit(*h);
  auto lb = std::make_shared<engine::types::LightBlock>();
  lb->SignedHeader = std::make_shared<engine::types::SignedHeader>();
  lb->SignedHeader->Header = h;
  lb->SignedHeader->Commit = SignCommit(keys, *vals, engine::types::testutil::BlockIDFor(*h), height, chain_id);
  lb->ValidatorSet = vals;
  return lb;
}

// Heights 1 to n; `setAt(h)` is the validator set of height h.
inline std::map<int64_t, LightBlockPtr> MakeChain(const KeyPool& keys, int64_t n,
                                                  const std::function<ValidatorSetPtr(int64_t)>& setAt,
                                                  const std::string& chain_id = kLightChainID) {
  std::map<int64_t, LightBlockPtr> chain;
  LightBlockPtr last;
  for (int64_t h = 1; h <= n; ++h) {
    last = SignLightBlock(keys, h, ChainTime(h), setAt(h), setAt(h + 1), last, chain_id);
    chain[h] = last;
  }
  return chain;
}

// A fork of `chain` from height `from` on: the same sets and keys, another
// app hash, so every block from there has another hash.
inline std::map<int64_t, LightBlockPtr> Fork(const KeyPool& keys, const std::map<int64_t, LightBlockPtr>& chain,
                                             int64_t from, const std::string& chain_id = kLightChainID) {
  std::map<int64_t, LightBlockPtr> fork;
  LightBlockPtr last;
  for (const auto& [h, lb] : chain) {
    if (h < from) {
      fork[h] = lb;
      last = lb;
      continue;
    }
    const auto* hdr = lb->SignedHeader->Header.get();
    auto edit = [hdr](engine::types::Header& x) {
      x.NextValidatorsHash = hdr->NextValidatorsHash;
      x.AppHash = engine::libs::bytes::HexBytes(std::string(32, 'f'));
    };
    last = SignLightBlock(keys, h, hdr->Time, lb->ValidatorSet, lb->ValidatorSet, last, chain_id, edit);
    fork[h] = last;
  }
  return fork;
}

}  // namespace engine::light::testutil

#endif  // ENGINE_LIGHT_VERIFIER_TEST_UTIL_H_
