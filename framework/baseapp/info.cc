/*
 * Shows the engine's protobuf block records through the framework's block information interfaces.
 * A top-level info owns or shares the data, and each step down (evidence, commit, votes,
 * validator) makes a small wrapper that holds a reference to one record plus a shared pointer
 * keeping its owner alive. Finalize and process requests are copied into a zarvInfo, while a
 * prepare request is shared as it is. The records must not change while wrappers refer to them.
 */
#include "framework/baseapp/info.h"

#include <vector>

#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

namespace bi = types::blockinfo;
namespace aci = ::olvenar::aci;

// Views borrow from the record that owns the data (a `keep` reference holds it).
class validatorWrapper final : public bi::Validator {
 public:
  validatorWrapper(std::shared_ptr<const void> keep, const aci::Validator& v) : keep_(std::move(keep)), v_(v) {}
  // The returned bytes carry no owner, so they are valid just while this wrapper or another holder
  // keeps the record alive.
  core::BytesView Address() const override { return v_.address(); }
  int64_t Power() const override { return v_.power(); }

 private:
  // Typed as void because the owner may be a zarvInfo or a prepare request; it is held for its
  // lifetime and not read.
  std::shared_ptr<const void> keep_;
  const aci::Validator& v_;
};

class misbehaviorWrapper final : public bi::Evidence {
 public:
  misbehaviorWrapper(std::shared_ptr<const void> keep, const aci::Misbehavior& m) : keep_(std::move(keep)), m_(m) {}
  int64_t Height() const override { return m_.height(); }
  types::Time Time() const override { return types::Time::Unix(m_.time().seconds(), m_.time().nanos()); }
  int64_t TotalVotingPower() const override { return m_.total_voting_power(); }
  int32_t Type() const override { return m_.type(); }
  std::unique_ptr<const bi::Validator> Validator() const override {
    // Hands on its own keep_, so the validator view can outlive this one.
    return std::make_unique<validatorWrapper>(keep_, m_.validator());
  }

 private:
  std::shared_ptr<const void> keep_;
  const aci::Misbehavior& m_;
};

using MisbehaviorList = google::protobuf::RepeatedPtrField<aci::Misbehavior>;

class evidenceWrapper final : public bi::EvidenceList {
 public:
  evidenceWrapper(std::shared_ptr<const void> keep, const MisbehaviorList& list) : keep_(std::move(keep)), list_(list) {}
  std::unique_ptr<const bi::Evidence> Get(size_t i) const override {
    // i must be below Len(); protobuf indexes with int, hence the cast.
    return std::make_unique<misbehaviorWrapper>(keep_, list_.Get(static_cast<int>(i)));
  }
  size_t Len() const override { return static_cast<size_t>(list_.size()); }

 private:
  std::shared_ptr<const void> keep_;
  const MisbehaviorList& list_;
};

class voteInfoWrapper final : public bi::VoteInfo {
 public:
  voteInfoWrapper(std::shared_ptr<const void> keep, const aci::VoteInfo& v) : keep_(std::move(keep)), v_(v) {}
  int32_t GetBlockIDFlag() const override { return v_.block_id_flag(); }
  std::unique_ptr<const bi::Validator> Validator() const override {
    return std::make_unique<validatorWrapper>(keep_, v_.validator());
  }

 private:
  std::shared_ptr<const void> keep_;
  const aci::VoteInfo& v_;
};

// Same shape as voteInfoWrapper, but the two vote messages are unrelated types, so each has its
// own class.
class extendedVoteInfoWrapper final : public bi::VoteInfo {
 public:
  extendedVoteInfoWrapper(std::shared_ptr<const void> keep, const aci::ExtendedVoteInfo& v)
      : keep_(std::move(keep)), v_(v) {}
  int32_t GetBlockIDFlag() const override { return v_.block_id_flag(); }
  std::unique_ptr<const bi::Validator> Validator() const override {
    return std::make_unique<validatorWrapper>(keep_, v_.validator());
  }

 private:
  std::shared_ptr<const void> keep_;
  const aci::ExtendedVoteInfo& v_;
};

// One list serves both vote messages. Wrapper must derive from bi::VoteInfo and be constructible
// from the owner pointer and a const Vote&, which refers to an element inside votes_.
template <typename Vote, typename Wrapper>
class voteList final : public bi::VoteInfos {
 public:
  voteList(std::shared_ptr<const void> keep, const google::protobuf::RepeatedPtrField<Vote>& votes)
      : keep_(std::move(keep)), votes_(votes) {}
  std::unique_ptr<const bi::VoteInfo> Get(size_t i) const override {
    return std::make_unique<Wrapper>(keep_, votes_.Get(static_cast<int>(i)));
  }
  size_t Len() const override { return static_cast<size_t>(votes_.size()); }

 private:
  std::shared_ptr<const void> keep_;
  const google::protobuf::RepeatedPtrField<Vote>& votes_;
};
using aciVoteInfoWrapper = voteList<aci::VoteInfo, voteInfoWrapper>;
using extendedVoteInfoWrapperList = voteList<aci::ExtendedVoteInfo, extendedVoteInfoWrapper>;

// List must be the voteList for the vote type that Commit holds; a mismatch does not compile.
template <typename Commit, typename List>
class commitWrapper final : public bi::CommitInfo {
 public:
  commitWrapper(std::shared_ptr<const void> keep, const Commit& c) : keep_(std::move(keep)), c_(c) {}
  int32_t Round() const override { return c_.round(); }
  std::unique_ptr<const bi::VoteInfos> Votes() const override { return std::make_unique<List>(keep_, c_.votes()); }

 private:
  std::shared_ptr<const void> keep_;
  const Commit& c_;
};
using commitInfoWrapper = commitWrapper<aci::CommitInfo, aciVoteInfoWrapper>;
using extendedCommitInfoWrapper = commitWrapper<aci::ExtendedCommitInfo, extendedVoteInfoWrapperList>;

// The copied records of block execution and proposal processing.
struct zarvRecords {
  // FromRequest fills these fields by position. The hash and the address have the same type, so
  // swapping those two would still compile and exchange their values.
  MisbehaviorList Misbehavior;
  core::Bytes ValidatorsHash;
  core::Bytes ProposerAddress;
  aci::CommitInfo LastCommit;
};

// Must be owned by a shared_ptr, as FromRequest arranges with make_shared; otherwise
// shared_from_this throws std::bad_weak_ptr. Child views share the whole info, so r_ lives as long
// as the last of them.
class zarvInfo final : public bi::BlockInfo, public std::enable_shared_from_this<zarvInfo> {
 public:
  explicit zarvInfo(zarvRecords r) : r_(std::move(r)) {}
  std::unique_ptr<const bi::EvidenceList> GetEvidence() const override {
    return std::make_unique<evidenceWrapper>(shared_from_this(), r_.Misbehavior);
  }
  std::unique_ptr<const bi::CommitInfo> GetLastCommit() const override {
    return std::make_unique<commitInfoWrapper>(shared_from_this(), r_.LastCommit);
  }
  core::BytesView GetProposerAddress() const override { return r_.ProposerAddress; }
  core::BytesView GetValidatorsHash() const override { return r_.ValidatorsHash; }

 private:
  zarvRecords r_;
};

// Child views share the request rather than this object, so they can outlive it without
// enable_shared_from_this. req_ must not be null, since the accessors dereference it.
class prepareProposalInfo final : public bi::BlockInfo {
 public:
  explicit prepareProposalInfo(std::shared_ptr<const aci::RequestPrepareProposal> req) : req_(std::move(req)) {}
  std::unique_ptr<const bi::EvidenceList> GetEvidence() const override {
    return std::make_unique<evidenceWrapper>(req_, req_->misbehavior());
  }
  std::unique_ptr<const bi::CommitInfo> GetLastCommit() const override {
    return std::make_unique<extendedCommitInfoWrapper>(req_, req_->local_last_commit());
  }
  core::BytesView GetProposerAddress() const override { return req_->proposer_address(); }
  core::BytesView GetValidatorsHash() const override { return req_->next_validators_hash(); }

 private:
  std::shared_ptr<const aci::RequestPrepareProposal> req_;
};

// The two requests name their last commit differently, so the caller picks it; the other three
// fields have the same names in both. All four are copied, so the request may be changed or
// destroyed afterwards.
template <typename Req>
std::shared_ptr<const types::BlockInfo> FromRequest(const Req& req, const aci::CommitInfo& last_commit) {
  return std::make_shared<zarvInfo>(
      zarvRecords{req.misbehavior(), req.next_validators_hash(), req.proposer_address(), last_commit});
}

}  // namespace

std::shared_ptr<const types::BlockInfo> NewZarvInfo(const aci::RequestFinalizeBlock& req) {
  return FromRequest(req, req.decided_last_commit());
}

std::shared_ptr<const types::BlockInfo> NewZarvInfo(const aci::RequestProcessProposal& req) {
  return FromRequest(req, req.proposed_last_commit());
}

std::shared_ptr<const types::BlockInfo> NewPrepareProposalInfo(std::shared_ptr<const aci::RequestPrepareProposal> req) {
  return std::make_shared<prepareProposalInfo>(std::move(req));
}

}  // namespace framework::baseapp
