/*
 * Builds, checks, hashes and converts two kinds of evidence: a pair of conflicting votes, and a
 * light-client attack shown by a conflicting block. Both kinds are encoded through ToProto, and
 * EvidenceToProto and EvidenceFromProto wrap either one in a common message. Decoders fill a fresh
 * object, run ValidateBasic on it and hand back the object along with the verdict. Duplicate votes
 * are hashed over their whole encoding, light-client attacks over the header hash and common
 * height only. A timestamp may fail to convert, so CheckDecodedJSON tries the conversion early,
 * before Bytes can panic on it.
 */
#include "engine/types/evidence.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

#include <fmt/format.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/crypto/merkle/tree.h"
#include "engine/types/errors/errors.h"
#include "engine/types/proto_time.h"
#include "framework/errors/panic.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/light_block.pb.h"
#include "olvenar/types/types.pb.h"
#include "olvenar/types/validator.pb.h"

namespace engine::types {

namespace fe = framework::errors;
using framework::core::Bytes;

namespace {

// The type is cast without a check, so callers must pass a value of the MisbehaviorType enum.
// power belongs to the one validator, total to the whole set.
olvenar::aci::Misbehavior MakeMisbehavior(int type, const HexBytes& address, int64_t power, int64_t height,
                                          framework::core::Time t, int64_t total) {
  olvenar::aci::Misbehavior m;
  m.set_type(static_cast<olvenar::aci::MisbehaviorType>(type));
  m.mutable_validator()->set_address(address.Bytes());
  m.mutable_validator()->set_power(power);
  m.set_height(height);
  // Decoded evidence always carries an encodable time.
  if (auto ts = TimeToProto(t)) *m.mutable_time() = *ts;
  m.set_total_voting_power(total);
  return m;
}

// The evidence timestamp is always written, the zero time included.
google::protobuf::Timestamp EvidenceTime(framework::core::Time t) {
  auto ts = TimeToProto(t);
  // DuplicateVoteEvidence::ToProto returns a plain message with no room for an error, hence the
  // panic. CheckDecodedJSON makes the same conversion beforehand, so that a bad time in JSON input
  // ends as an error instead.
  if (!ts) throw fe::Panic(fmt::format("evidence time cannot be encoded: {}", ts.error().Message()));
  return *ts;
}

// The sort key of a vote pair. NewDuplicateVoteEvidence orders by it and ValidateBasic checks by
// it, so both must keep using the same key or freshly built evidence would be refused.
std::string BlockIDKey(const Vote& v) { return v.BlockID.Key(); }

}  // namespace

// ---- duplicate votes -------------------------------------------------------

std::vector<olvenar::aci::Misbehavior> DuplicateVoteEvidence::ACI() const {
  // Without VoteA the record is still produced, with an empty address and, through Height, a
  // height of 0.
  const HexBytes addr = VoteA ? VoteA->ValidatorAddress : HexBytes();
  return {MakeMisbehavior(kMisbehaviorDuplicateVote, addr, ValidatorPower, Height(), Timestamp, TotalVotingPower)};
}

// Hash and EvidenceList::Hash both consume this encoding, so a change to ToProto changes the hash
// of existing evidence.
Bytes DuplicateVoteEvidence::Bytes() const { return ToProto().SerializeAsString(); }

// Powers and timestamp are part of the encoding, so the same two votes recorded with another
// timestamp hash differently.
Bytes DuplicateVoteEvidence::Hash() const { return crypto::Sha256(Bytes()); }

int64_t DuplicateVoteEvidence::Height() const { return VoteA ? VoteA->Height : 0; }

std::string DuplicateVoteEvidence::String() const {
  // The qualified name is needed because the member String hides the free function inside the
  // class.
  return fmt::format("DuplicateVoteEvidence{{VoteA: {}, VoteB: {}}}", ::engine::types::String(VoteA.get()),
                     ::engine::types::String(VoteB.get()));
}

Error DuplicateVoteEvidence::ValidateBasic() const {
  if (VoteA == nullptr || VoteB == nullptr) {
    return fe::Newf("one or both of the votes are empty {}, {}", ::engine::types::String(VoteA.get()),
                    ::engine::types::String(VoteB.get()));
  }
  if (Error err = VoteA->ValidateBasic()) return fe::WithCause("invalid VoteA: " + err.Message(), err);
  if (Error err = VoteB->ValidateBasic()) return fe::WithCause("invalid VoteB: " + err.Message(), err);
  // Strictly less, so two votes with equal keys are refused as well. With keys "a" and "b" only
  // VoteA = a, VoteB = b passes, which leaves one valid order, and so one encoding, for a pair.
  if (!(BlockIDKey(*VoteA) < BlockIDKey(*VoteB))) return fe::New("duplicate votes in invalid order");
  return {};
}

Error ValidateBasic(const DuplicateVoteEvidence* ev) {
  if (ev == nullptr) return errors::ErrRequiredField::New("duplicate_vote_evidence");
  return ev->ValidateBasic();
}

olvenar::types::DuplicateVoteEvidence DuplicateVoteEvidence::ToProto() const {
  olvenar::types::DuplicateVoteEvidence pb;
  // A missing vote is left unset, so the decoder sees has_vote_a() as false instead of an empty
  // vote.
  if (VoteA) *pb.mutable_vote_a() = VoteA->ToProto();
  if (VoteB) *pb.mutable_vote_b() = VoteB->ToProto();
  pb.set_total_voting_power(TotalVotingPower);
  pb.set_validator_power(ValidatorPower);
  *pb.mutable_timestamp() = EvidenceTime(Timestamp);
  return pb;
}

Error DuplicateVoteEvidence::CheckDecodedJSON() const {
  for (const Vote* v : {VoteA.get(), VoteB.get()}) {
    // Missing votes are let through here; ValidateBasic is what reports them.
    if (v == nullptr) continue;
    if (auto ts = TimeToProto(v->Timestamp); !ts) return ts.error();
  }
  if (auto ts = TimeToProto(Timestamp); !ts) return ts.error();
  return {};
}

// Powers come from vals and the timestamp from block_time, not from the votes. ValidateBasic is
// not run on the result.
Result<DuplicateVoteEvidencePtr> NewDuplicateVoteEvidence(VotePtr vote1, VotePtr vote2,
                                                          framework::core::Time block_time, ValidatorSet* vals) {
  if (vote1 == nullptr || vote2 == nullptr) return fe::Fail(fe::New("missing vote"));
  if (vals == nullptr) return fe::Fail(fe::New("missing validator set"));
  auto [idx, val] = vals->GetByAddress(vote1->ValidatorAddress.Bytes());
  if (val == nullptr) {
    return fe::Fail(fe::Newf("validator {} not in validator set", vote1->ValidatorAddress.String()));
  }
  auto ev = std::make_shared<DuplicateVoteEvidence>();
  // The smaller key goes first, so (vote1, vote2) and (vote2, vote1) give the same evidence. Equal
  // keys take the else branch, and ValidateBasic would later refuse that pair. Both pointers are
  // moved from here, so the votes must not be used through them afterwards.
  if (BlockIDKey(*vote1) < BlockIDKey(*vote2)) {
    ev->VoteA = std::move(vote1);
    ev->VoteB = std::move(vote2);
  } else {
    ev->VoteA = std::move(vote2);
    ev->VoteB = std::move(vote1);
  }
  ev->TotalVotingPower = vals->TotalVotingPower();
  ev->ValidatorPower = val->VotingPower;
  ev->Timestamp = block_time;
  return ev;
}

// A message that cannot be decoded gives null and an error, but one that decodes and then fails
// ValidateBasic gives the object and an error. Callers must therefore test the error, not the
// pointer.
std::pair<DuplicateVoteEvidencePtr, Error> DuplicateVoteEvidenceFromProto(
    const olvenar::types::DuplicateVoteEvidence* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil duplicate vote evidence")};
  auto ev = std::make_shared<DuplicateVoteEvidence>();
  // Converts and validates one vote, and writes out only on success.
  const auto vote = [](const olvenar::types::Vote& v, VotePtr& out) -> Error {
    auto r = VoteFromProto(&v);
    if (!r) return r.error();
    if (Error err = (*r)->ValidateBasic()) return err;
    out = std::move(*r);
    return {};
  };
  // An absent vote is no error yet: the pointer stays null and ValidateBasic rejects it below.
  if (pb->has_vote_a()) {
    if (Error err = vote(pb->vote_a(), ev->VoteA)) return {nullptr, err};
  }
  if (pb->has_vote_b()) {
    if (Error err = vote(pb->vote_b(), ev->VoteB)) return {nullptr, err};
  }
  auto t = TimeFromProto(pb->has_timestamp() ? &pb->timestamp() : nullptr);
  if (!t) return {nullptr, t.error()};
  ev->TotalVotingPower = pb->total_voting_power();
  ev->ValidatorPower = pb->validator_power();
  ev->Timestamp = *t;
  // Must be computed before the return: the braces evaluate left to right, so after std::move(ev)
  // the pointer could no longer be used for the call.
  Error verr = ev->ValidateBasic();
  return {std::move(ev), verr};
}

// ---- light-client attacks --------------------------------------------------

std::vector<olvenar::aci::Misbehavior> LightClientAttackEvidence::ACI() const {
  std::vector<olvenar::aci::Misbehavior> out;
  out.reserve(ByzantineValidators.size());
  for (const auto& v : ByzantineValidators) {
    // A null entry or one without a key still yields a record with an empty address, so there is
    // one record for each entry of ByzantineValidators. All of them carry CommonHeight, not the
    // height of the conflicting block.
    const HexBytes addr = v && v->PubKey ? v->PubKey->Address() : HexBytes();
    out.push_back(MakeMisbehavior(kMisbehaviorLightClientAttack, addr, v ? v->VotingPower : 0, CommonHeight,
                                  Timestamp, TotalVotingPower));
  }
  return out;
}

Bytes LightClientAttackEvidence::Bytes() const {
  auto pb = ToProto();
  // Bytes cannot return an error, so a failed conversion becomes a panic. Evidence that passed
  // CheckDecodedJSON unchanged has already been through this same conversion.
  if (!pb) throw fe::Panic(fmt::format("light client attack evidence cannot be encoded: {}", pb.error().Message()));
  return pb->SerializeAsString();
}

// ByzantineValidators, TotalVotingPower and Timestamp are not covered, so two records of one
// attack that differ only there share a hash.
Bytes LightClientAttackEvidence::Hash() const {
  // The signed varint of CommonHeight: zig-zag, then base 128.
  uint64_t z = (static_cast<uint64_t>(CommonHeight) << 1) ^ static_cast<uint64_t>(CommonHeight >> 63);
  // The header part has a fixed width of 32 bytes, so the height starts at offset 32 even when
  // there is no block and the whole part stays zero.
  std::string buf(32, '\0');
  const HexBytes header_hash = ConflictingBlock ? ConflictingBlock->Hash() : HexBytes();
  // 31 bytes of the header hash, not 32: evidence hashes are this way on the
  // chain, so the short copy is kept.
  std::copy_n(header_hash.Bytes().data(), std::min<size_t>(31, header_hash.size()), buf.data());
  // Seven bits at a time, lowest first, with the top bit set while more follow. CommonHeight 100
  // zig-zags to 200: the low bits 0x48 with 0x80 give C8, the rest is 1, so C8 01 is appended. The
  // loop tests at the end so that height 0 still writes one byte.
  do {
    const auto b = static_cast<char>(z & 0x7F);
    z >>= 7;
    buf.push_back(z != 0 ? static_cast<char>(b | 0x80) : b);
  } while (z != 0);
  return crypto::Sha256(buf);
}

// The text ends in the evidence hash. Hash does not go through ToProto, so evidence whose
// timestamp cannot be encoded can still be printed.
std::string LightClientAttackEvidence::String() const {
  std::string vals = "[";
  for (size_t i = 0; i < ByzantineValidators.size(); ++i) {
    if (i > 0) vals += ' ';
    vals += ::engine::types::String(ByzantineValidators[i].get());
  }
  vals += ']';
  // "ByzatineValidators" is how this text has always read; log readers
  // match it.
  return fmt::format(
      "LightClientAttackEvidence{{\n\t\tConflictingBlock: {},\n\t\tCommonHeight: {},\n\t\tByzatineValidators: {},"
      "\n\t\tTotalVotingPower: {},\n\t\tTimestamp: {}}}#{}",
      ::engine::types::StringIndented(ConflictingBlock.get(), ""), CommonHeight, vals, TotalVotingPower,
      Timestamp.String(), HexBytes(Hash()).String());
}

Error LightClientAttackEvidence::ValidateBasic() const {
  // The null checks come first because the later ones read Height and ChainID through the header.
  if (ConflictingBlock == nullptr) return fe::New("conflicting block is nil");
  if (ConflictingBlock->SignedHeader == nullptr) return fe::New("conflicting block missing signed header");
  const Header* h = ConflictingBlock->SignedHeader->Header.get();
  if (h == nullptr) return fe::New("conflicting block missing header");
  if (TotalVotingPower <= 0) return fe::New("negative or zero total voting power");
  if (CommonHeight <= 0) return fe::New("negative or zero common height");
  // Equal heights are allowed: common height 10 passes against a conflicting block at 10, while 11
  // does not.
  if (CommonHeight > h->Height) {
    return fe::Newf("common height is ahead of the conflicting block height ({} > {})", CommonHeight, h->Height);
  }
  // The chain id is taken from the block itself, so this tests the block's own consistency;
  // whether it belongs to the expected chain is not decided here.
  if (Error err = ConflictingBlock->ValidateBasic(h->ChainID)) {
    return fe::WithCause("invalid conflicting light block: " + err.Message(), err);
  }
  return {};
}

// The first part that fails to convert ends the call with its error, so no partial message is
// handed out.
Result<olvenar::types::LightClientAttackEvidence> LightClientAttackEvidence::ToProto() const {
  olvenar::types::LightClientAttackEvidence pb;
  if (ConflictingBlock) {
    auto lb = ConflictingBlock->ToProto();
    if (!lb) return fe::Fail(lb.error());
    *pb.mutable_conflicting_block() = std::move(*lb);
  }
  pb.set_common_height(CommonHeight);
  // List order goes into the encoding: the same validators in another order change Bytes, though
  // not Hash.
  for (const auto& v : ByzantineValidators) {
    auto vp = ValidatorToProto(v.get());
    if (!vp) return fe::Fail(vp.error());
    *pb.add_byzantine_validators() = std::move(*vp);
  }
  pb.set_total_voting_power(TotalVotingPower);
  auto ts = TimeToProto(Timestamp);
  if (!ts) return fe::Fail(ts.error());
  *pb.mutable_timestamp() = *ts;
  return pb;
}

// Runs the full conversion and discards the message, keeping only its error.
Error LightClientAttackEvidence::CheckDecodedJSON() const { return ErrorOf(ToProto()); }

// True when at least one of the five compared hashes differs from the trusted header. A difference
// in another field does not count, and GetByzantineValidators then goes on to compare rounds. With
// no conflicting header the answer is false.
bool LightClientAttackEvidence::ConflictingHeaderIsInvalid(const Header& trusted) const {
  const Header* h = ConflictingBlock ? ConflictingBlock->HeaderOrNull() : nullptr;
  if (h == nullptr) return false;
  return h->ValidatorsHash != trusted.ValidatorsHash || h->NextValidatorsHash != trusted.NextValidatorsHash ||
         h->ConsensusHash != trusted.ConsensusHash || h->AppHash != trusted.AppHash ||
         h->LastResultsHash != trusted.LastResultsHash;
}

// Signers are looked up in common_vals when the header hashes differ, but in the conflicting
// block's own set when both commits are of the same round.
std::vector<ValidatorPtr> LightClientAttackEvidence::GetByzantineValidators(ValidatorSet* common_vals,
                                                                           const SignedHeader* trusted) const {
  std::vector<ValidatorPtr> out;
  // Missing input gives an empty list, the same answer as when nobody can be blamed, so callers
  // cannot tell the two apart from the result.
  if (common_vals == nullptr || trusted == nullptr || trusted->Header == nullptr || trusted->Commit == nullptr ||
      ConflictingBlock == nullptr || ConflictingBlock->SignedHeader == nullptr ||
      ConflictingBlock->SignedHeader->Commit == nullptr) {
    return out;
  }
  const Commit& conflicting = *ConflictingBlock->SignedHeader->Commit;
  // The order of these tests matters: rounds are compared only once the header hashes agree. A
  // different round then means amnesia, the same round equivocation.
  if (ConflictingHeaderIsInvalid(*trusted->Header)) {
    // Lunatic: every signer the common set knows.
    for (const auto& sig : conflicting.Signatures) {
      if (sig.BlockIDFlag != BlockIDFlagCommit) continue;
      auto [idx, val] = common_vals->GetByAddress(sig.ValidatorAddress.Bytes());
      if (val) out.push_back(std::move(val));
    }
  } else if (trusted->Commit->Round != conflicting.Round) {
    // Amnesia: nobody can be blamed.
    return out;
  } else if (ConflictingBlock->ValidatorSet) {
    // Equivocation: those who signed both commits.
    const auto& trusted_sigs = trusted->Commit->Signatures;
    // Positions can be compared across the two commits because this branch is reached only when
    // both headers have the same ValidatorsHash, so index i stands for the same validator in each.
    for (size_t i = 0; i < conflicting.Signatures.size(); ++i) {
      const CommitSig& sig = conflicting.Signatures[i];
      if (sig.BlockIDFlag != BlockIDFlagCommit) continue;
      // The trusted commit may be shorter; an index past its end counts as not signed. If the
      // conflicting commit has block signatures at 0 and 1 and the trusted one only at 0, only the
      // signer at 0 is returned.
      if (i >= trusted_sigs.size() || trusted_sigs[i].BlockIDFlag != BlockIDFlagCommit) continue;
      auto [idx, val] = ConflictingBlock->ValidatorSet->GetByAddress(sig.ValidatorAddress.Bytes());
      if (val) out.push_back(std::move(val));
    }
  }
  // A stable sort keeps validators that compare equal in commit order, so the result is
  // repeatable. That matters once the list is encoded.
  std::stable_sort(out.begin(), out.end(), ValidatorsByVotingPower);
  return out;
}

std::pair<LightClientAttackEvidencePtr, Error> LightClientAttackEvidenceFromProto(
    const olvenar::types::LightClientAttackEvidence* pb) {
  if (pb == nullptr) return {nullptr, errors::ErrRequiredField::New("light_client_attack_evidence")};
  // An absent block is passed on as null, which leaves the decision about it to
  // LightBlockFromProto.
  auto [lb, err] = LightBlockFromProto(pb->has_conflicting_block() ? &pb->conflicting_block() : nullptr);
  if (err) return {nullptr, err};
  auto ev = std::make_shared<LightClientAttackEvidence>();
  ev->ConflictingBlock = std::move(lb);
  ev->CommonHeight = pb->common_height();
  ev->ByzantineValidators.reserve(static_cast<size_t>(pb->byzantine_validators_size()));
  for (const auto& vpb : pb->byzantine_validators()) {
    auto v = ValidatorFromProto(&vpb);
    // One validator that cannot be converted rejects the whole evidence.
    if (!v) return {nullptr, v.error()};
    ev->ByzantineValidators.push_back(std::move(*v));
  }
  ev->TotalVotingPower = pb->total_voting_power();
  auto t = TimeFromProto(pb->has_timestamp() ? &pb->timestamp() : nullptr);
  if (!t) return {nullptr, t.error()};
  ev->Timestamp = *t;
  // As with duplicate votes, the verdict is taken before ev is moved, and invalid evidence is
  // returned together with its error.
  Error verr = ev->ValidateBasic();
  return {std::move(ev), verr};
}

// ---- lists and conversions -------------------------------------------------

Bytes EvidenceList::Hash() const {
  std::vector<framework::core::Bytes> items;
  items.reserve(size());
  // The leaves are full encodings in list order, so reordering the list changes the root. For
  // light-client attacks this also covers the fields their own Hash leaves out.
  for (const auto& ev : *this) items.push_back(ev->Bytes());
  return crypto::merkle::HashFromByteSlices(std::span<const framework::core::Bytes>(items));
}

// Equality means an equal hash, so a light-client attack that differs only in timestamp or
// validators counts as present. Null entries are skipped.
bool EvidenceList::Has(const Evidence& ev) const {
  const Bytes h = ev.Hash();
  return std::any_of(begin(), end(), [&](const EvidencePtr& e) { return e && e->Hash() == h; });
}

std::vector<olvenar::aci::Misbehavior> EvidenceList::ToACI() const {
  std::vector<olvenar::aci::Misbehavior> out;
  for (const auto& ev : *this) {
    // Duplicate votes give one record and an attack gives one for each listed validator, possibly
    // none, so the output does not line up with the list by index.
    auto recs = ev->ACI();
    std::move(recs.begin(), recs.end(), std::back_inserter(out));
  }
  return out;
}

std::string EvidenceList::String() const {
  std::string out;
  for (const auto& ev : *this) {
    out += ev ? ev->String() : "<nil>";
    // The separator follows the last entry too, so a non-empty list ends in two tabs.
    out += "\t\t";
  }
  return out;
}

Result<olvenar::types::Evidence> EvidenceToProto(const Evidence* ev) {
  if (ev == nullptr) return fe::Fail(fe::New("nil evidence"));
  olvenar::types::Evidence pb;
  // The dynamic type selects the member of the oneof. A new kind of evidence needs a branch here
  // and a case in EvidenceFromProto, otherwise both directions refuse it.
  if (const auto* dve = dynamic_cast<const DuplicateVoteEvidence*>(ev)) {
    *pb.mutable_duplicate_vote_evidence() = dve->ToProto();
    return pb;
  }
  if (const auto* lca = dynamic_cast<const LightClientAttackEvidence*>(ev)) {
    auto l = lca->ToProto();
    if (!l) return fe::Fail(l.error());
    *pb.mutable_light_client_attack_evidence() = std::move(*l);
    return pb;
  }
  return fe::Fail(fe::Newf("toproto: evidence is not recognized: {}", typeid(*ev).name()));
}

std::pair<EvidencePtr, Error> EvidenceFromProto(const olvenar::types::Evidence* pb) {
  if (pb == nullptr) return {nullptr, fe::New("nil evidence")};
  switch (pb->sum_case()) {
    case olvenar::types::Evidence::kLightClientAttackEvidence: {
      // The pointer may be set even when err is, since the decoder of each kind returns invalid
      // evidence with its error; both are passed on as they are.
      auto [ev, err] = LightClientAttackEvidenceFromProto(&pb->light_client_attack_evidence());
      return {std::move(ev), err};
    }
    case olvenar::types::Evidence::kDuplicateVoteEvidence: {
      auto [ev, err] = DuplicateVoteEvidenceFromProto(&pb->duplicate_vote_evidence());
      return {std::move(ev), err};
    }
    // Also reached when the message has no member set at all.
    default:
      return {nullptr, fe::New("evidence is not recognized")};
  }
}

void RegisterEvidenceJSONTypes() {
  static std::once_flag once;
  // Repeated calls register nothing more, and a thread that arrives during the first call waits
  // until it has finished. The names are written into the JSON, so changing one makes existing
  // text unreadable.
  std::call_once(once, [] {
    engine::libs::json::RegisterType<DuplicateVoteEvidence>("olvenar/DuplicateVoteEvidence");
    engine::libs::json::RegisterType<LightClientAttackEvidence>("olvenar/LightClientAttackEvidence");
  });
}

// ---- errors ----------------------------------------------------------------

std::string ErrInvalidEvidence::Message() const {
  // An unset reason or null evidence prints as <nil>, so the message can be built from a partly
  // filled error.
  return fmt::format("Invalid evidence: {}. Evidence: {}", Reason ? Reason.Message() : "<nil>",
                     Evidence ? Evidence->String() : "<nil>");
}

Error NewErrInvalidEvidence(EvidencePtr ev, Error reason) {
  // The error shares ownership of the evidence, which therefore lives at least as long as the
  // error does.
  return Error(std::make_shared<ErrInvalidEvidence>(std::move(ev), std::move(reason)));
}

std::string ErrEvidenceOverflow::Message() const { return fmt::format("Too much evidence: Max {}, got {}", Max, Got); }

// Both arguments are int64_t, so the compiler will not notice a swap: the limit comes first, the
// actual amount second.
Error NewErrEvidenceOverflow(int64_t max, int64_t got) {
  return Error(std::make_shared<ErrEvidenceOverflow>(max, got));
}

}  // namespace engine::types
