// Signers, validator sets and commits for vote, vote-set and commit tests.
#ifndef ENGINE_TYPES_VOTE_TEST_UTIL_H_
#define ENGINE_TYPES_VOTE_TEST_UTIL_H_

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/types/canonical.h"
#include "engine/types/validator_set.h"
#include "engine/types/vote.h"
#include "olvenar/types/types.pb.h"

namespace engine::types::testutil {

inline constexpr char kChainID[] = "test-chain";

// An in-memory signer over one ed25519 key: signs whatever it is asked.
class TestSigner : public PrivValidator {
 public:
  explicit TestSigner(int seed)
      : key_(std::make_shared<engine::crypto::ed25519::PrivKey>(
            engine::crypto::ed25519::GenPrivKeyFromSecret("signer-" + std::to_string(seed)))) {}
  framework::errors::Result<engine::crypto::PubKeyPtr> GetPubKey() const override { return key_->PubKey(); }
  engine::crypto::PubKeyPtr Pub() const { return key_->PubKey(); }
  framework::errors::Error SignProposal(std::string_view chain_id, olvenar::types::Proposal& p) override {
    p.set_signature(*key_->Sign(ProposalSignBytes(chain_id, p)));
    return {};
  }
  framework::errors::Error SignVote(std::string_view chain_id, olvenar::types::Vote& v) override {
    if (fail_next) return framework::errors::New("signer unavailable");
    v.set_signature(*key_->Sign(VoteSignBytes(chain_id, v)));
    bool for_block = static_cast<int32_t>(v.type()) == PrecommitType && !ProtoBlockIDIsNil(v.block_id());
    if ((for_block && !skip_extension) || force_extension)
      v.set_extension_signature(*key_->Sign(VoteExtensionSignBytes(chain_id, v)));
    return {};
  }
  std::string SignBytes(std::string_view msg) const { return *key_->Sign(msg); }

  bool fail_next = false;
  bool skip_extension = false;
  bool force_extension = false;

 private:
  std::shared_ptr<engine::crypto::ed25519::PrivKey> key_;
};

struct Fixture {
  ValidatorSetPtr vals;
  std::vector<std::shared_ptr<TestSigner>> signers;  // in set order
};

// n validators with the given powers (all 1 when empty), signers in set order.
inline Fixture MakeValidators(int n, std::vector<int64_t> powers = {}) {
  std::vector<std::shared_ptr<TestSigner>> s;
  std::vector<ValidatorPtr> vs;
  for (int i = 0; i < n; ++i) {
    s.push_back(std::make_shared<TestSigner>(i));
    vs.push_back(NewValidator(s.back()->Pub(), powers.empty() ? 1 : powers[static_cast<size_t>(i)]));
  }
  Fixture f;
  f.vals = *NewValidatorSet(vs);
  for (const auto& v : f.vals->Validators) {
    for (const auto& sg : s)
      if (sg->Pub()->Equals(*v->PubKey)) f.signers.push_back(sg);
  }
  return f;
}

inline BlockID MakeBlockID(char c = 'h') {
  BlockID id;
  id.Hash = HexBytes(std::string(32, c));
  id.PartSetHeader.Total = 1;
  id.PartSetHeader.Hash = HexBytes(std::string(32, static_cast<char>(c + 1)));
  return id;
}

inline framework::core::Time TestTime(int64_t off = 0) { return framework::core::Time::Unix(1700000000 + off, 500); }

// A vote of validator `idx` of the fixture, signed.
inline VotePtr SignedVote(const Fixture& f, int idx, int32_t type, const BlockID& bid, int64_t height = 1,
                          int32_t round = 0, bool with_extension = false) {
  auto v = std::make_shared<Vote>();
  v->Type = type;
  v->Height = height;
  v->Round = round;
  v->BlockID = bid;
  v->Timestamp = TestTime(idx);
  v->ValidatorAddress = f.vals->Validators[static_cast<size_t>(idx)]->Address;
  v->ValidatorIndex = idx;
  auto pb = v->ToProto();
  if (with_extension) pb.set_extension("ext");
  f.signers[static_cast<size_t>(idx)]->SignVote(kChainID, pb);
  v->Extension = pb.extension();
  v->Signature = pb.signature();
  v->ExtensionSignature = with_extension ? pb.extension_signature() : std::string();
  return v;
}

// A commit for `bid` with one slot per validator: 'C' commit, 'N' nil,
// 'A' absent.
inline std::shared_ptr<Commit> MakeCommit(const Fixture& f, const BlockID& bid, int64_t height,
                                          const std::string& flags) {
  auto c = std::make_shared<Commit>();
  c->Height = height;
  c->Round = 0;
  c->BlockID = bid;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] == 'A') {
      c->Signatures.push_back(NewCommitSigAbsent());
      continue;
    }
    auto v = SignedVote(f, static_cast<int>(i), PrecommitType, flags[i] == 'C' ? bid : BlockID{}, height);
    c->Signatures.push_back(VoteCommitSig(v.get()));
  }
  return c;
}

}  // namespace engine::types::testutil

#endif  // ENGINE_TYPES_VOTE_TEST_UTIL_H_
