/*
 * Checks, prints and converts the messages that consensus peers exchange, between their C++
 * structs and their protobuf records. Incoming records enter through MsgFromProto or
 * MsgFromEnvelope, which pick the reader for the concrete type, build a shared message and hand it
 * out only after its ValidateBasic passes. Outgoing messages go through MsgToProto, which finds
 * the concrete type by dynamic cast and does not validate. Checks that need chain settings,
 * ValidateHeight and ValidateBlockSize, are not part of that path, so a caller has to run them
 * itself. The conversions share no state; RegisterJSONTypes separately fills the JSON type
 * registry, once per process.
 */
#include "engine/consensus/msgs.h"

#include <type_traits>

#include <mutex>

#include <fmt/format.h>

#include "engine/consensus/msgs_proto.h"
#include "engine/consensus/wal.h"
#include "engine/libs/math/fraction.h"
#include "engine/types/canonical.h"
#include "engine/types/errors/errors.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::consensus {

namespace et = ::engine::types;
namespace ee = ::engine::types::errors;
namespace fe = framework::errors;
namespace bits = engine::libs::bits;
namespace pb = ::olvenar::consensus;

namespace {

// Type is held as a plain int32_t and is cast from the protobuf enum without a check, so any
// number can arrive. The ValidateBasic methods that call this are where values other than the two
// vote types are refused.
bool IsVoteType(int32_t t) { return t == et::PrevoteType || t == et::PrecommitType; }

// The bit array of a message from peers: the bit count and, when there are
// any, the words; an absent field is an array of 0 bits. Words are taken as
// sent: ValidateBasic judges them.
bits::BitArrayPtr BitArrayFromProto(const ::olvenar::libs::bits::BitArray* p) {
  // The result is never null, so a decoded message has an array to ask for its size even when the
  // sender left the field out.
  auto a = std::make_shared<bits::BitArray>();
  if (p != nullptr) a->FromProto(p);
  return a;
}

// The protobuf form, empty for an absent array or one without words.
void BitArrayToProto(const bits::BitArrayPtr& a, ::olvenar::libs::bits::BitArray* out) {
  // When there is nothing to convert, `out` is left as the caller passed it, so callers hand in a
  // fresh field.
  if (auto p = bits::ToProto(a.get())) *out = std::move(*p);
}

}  // namespace

// ---- validation --------------------------------------------------------------

Error NewRoundStepMessage::ValidateBasic() const {
  // These limits hold for a message on its own. How LastCommitRound relates to the height depends
  // on the chain's initial height and is left to ValidateHeight.
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (Round < 0) return ee::ErrNegativeField::New("Round");
  if (!Step.IsValid()) return ee::ErrInvalidField::New("Step", "");
  // -1 is legal and means that there is no last commit round, which ValidateHeight demands at the
  // initial height.
  if (LastCommitRound < -1) return ee::ErrInvalidField::New("LastCommitRound", "cannot be < -1");
  return {};
}

// Ties LastCommitRound to the height: the first height has no earlier commit, while later heights
// must name the round of one. With an initial height of 1, height 1 passes only with
// LastCommitRound -1, height 2 passes with 0 but fails with -1, and height 0 fails at once.
Error NewRoundStepMessage::ValidateHeight(int64_t initial_height) const {
  if (Height < initial_height) {
    return ee::ErrInvalidField::New("Height",
                                    fmt::format("{} should be lower than initial height {}", Height, initial_height));
  }
  if (Height == initial_height && LastCommitRound != -1) {
    return ee::ErrInvalidField::New("LastCommitRound", fmt::format("{} must be -1 for initial height {}",
                                                                   LastCommitRound, initial_height));
  }
  if (Height > initial_height && LastCommitRound < 0) {
    return ee::ErrInvalidField::New("LastCommitRound",
                                    fmt::format("can only be negative for initial height {}", initial_height));
  }
  return {};
}

// A valid message has between 1 and MaxBlockPartsCount bits, exactly one for each part the header
// announces. Four bits against a header Total of 3 are refused, as is an empty array even when
// Total is 0.
Error NewValidBlockMessage::ValidateBasic() const {
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (Round < 0) return ee::ErrNegativeField::New("Round");
  if (Error e = BlockPartSetHeader.ValidateBasic()) return ee::ErrWrongField::New("BlockPartSetHeader", e);
  // The words were copied from the peer as sent, so the array's own consistency is checked before
  // its size is relied on below.
  if (Error e = bits::ValidateBasic(BlockParts.get())) return ee::ErrWrongField::New("BlockParts", e);
  const int64_t size = bits::Size(BlockParts.get());
  if (size == 0) return ee::ErrRequiredField::New("blockParts");
  // The comparison is made in int64_t, so neither side is narrowed or changes sign. As the two
  // must be equal, the upper limit below bounds Total as well.
  if (size != static_cast<int64_t>(BlockPartSetHeader.Total)) {
    return fe::Newf("blockParts bit array size {} not equal to BlockPartSetHeader.Total {}", size,
                    BlockPartSetHeader.Total);
  }
  if (size > MaxBlockPartsCount) {
    return fe::Newf("blockParts bit array is too big: {}, max: {}", size, MaxBlockPartsCount);
  }
  return {};
}

Error ProposalMessage::ValidateBasic() const {
  // The pointer has to be tested before the call through it; a ProposalMessage can be built
  // without a proposal.
  if (!Proposal) return fe::New("nil proposal");
  return Proposal->ValidateBasic();
}

// Kept apart from ValidateBasic because the limit comes from the caller. Decoding does not run it,
// so a decoded proposal has not yet been measured against the block size.
Error ProposalMessage::ValidateBlockSize(int64_t max_block_size_bytes) const {
  if (!Proposal) return fe::New("nil proposal");
  return Proposal->ValidateBlockSize(max_block_size_bytes);
}

Error ProposalPOLMessage::ValidateBasic() const {
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (ProposalPOLRound < 0) return ee::ErrNegativeField::New("ProposalPOLRound");
  if (Error e = bits::ValidateBasic(ProposalPOL.get())) return ee::ErrWrongField::New("ProposalPOL", e);
  const int64_t size = bits::Size(ProposalPOL.get());
  // Unlike in VoteSetBitsMessage, an empty array is an error here, so a message that omits the
  // field decodes to 0 bits and is then refused.
  if (size == 0) return ee::ErrRequiredField::New("ProposalPOL");
  if (size > MaxVotesCount) return fe::Newf("proposalPOL bit array is too big: {}, max: {}", size, MaxVotesCount);
  return {};
}

Error BlockPartMessage::ValidateBasic() const {
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (Round < 0) return ee::ErrNegativeField::New("Round");
  // A missing part is reported as a wrong "Part" field, in the same form as a part that fails its
  // own check, and the test keeps the next line from dereferencing null.
  if (!Part) return ee::ErrWrongField::New("Part", fe::New("nil part"));
  if (Error e = Part->ValidateBasic()) return ee::ErrWrongField::New("Part", e);
  return {};
}

Error VoteMessage::ValidateBasic() const {
  if (!Vote) return et::ErrVoteNil;
  return Vote->ValidateBasic();
}

Error HasVoteMessage::ValidateBasic() const {
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (Round < 0) return ee::ErrNegativeField::New("Round");
  // Runs before the message is handed on, since the decoder casts the enum number into Type
  // unchanged.
  if (!IsVoteType(Type)) return ee::ErrInvalidField::New("Type", "");
  if (Index < 0) return ee::ErrNegativeField::New("Index");
  return {};
}

Error VoteSetMaj23Message::ValidateBasic() const {
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (Round < 0) return ee::ErrNegativeField::New("Round");
  if (!IsVoteType(Type)) return ee::ErrInvalidField::New("Type", "");
  if (Error e = BlockID.ValidateBasic()) return ee::ErrWrongField::New("BlockID", e);
  return {};
}

Error VoteSetBitsMessage::ValidateBasic() const {
  // The round is not checked: a sender may answer for any round.
  if (Height < 0) return ee::ErrNegativeField::New("Height");
  if (!IsVoteType(Type)) return ee::ErrInvalidField::New("Type", "");
  if (Error e = BlockID.ValidateBasic()) return ee::ErrWrongField::New("BlockID", e);
  if (Error e = bits::ValidateBasic(Votes.get())) return ee::ErrWrongField::New("Votes", e);
  // A size of 0 passes: the sender may hold none of those votes.
  const int64_t size = bits::Size(Votes.get());
  // Caps how large an array a peer can make the receiver work with; exactly MaxVotesCount bits
  // still pass.
  if (size > MaxVotesCount) return fe::Newf("votes bit array is too big: {}, max: {}", size, MaxVotesCount);
  return {};
}

// ---- text forms --------------------------------------------------------------

std::string NewRoundStepMessage::String() const {
  return fmt::format("[NewRoundStep H:{} R:{} S:{} LCR:{}]", Height, Round, Step.String(), LastCommitRound);
}

std::string NewValidBlockMessage::String() const {
  return fmt::format("[ValidBlockMessage H:{} R:{} BP:{} BA:{} IsCommit:{}]", Height, Round,
                     BlockPartSetHeader.String(), bits::String(BlockParts.get()), IsCommit);
}

std::string ProposalMessage::String() const {
  // The text forms must work on messages that were never validated, so a missing proposal prints
  // as <nil> instead of being dereferenced.
  return fmt::format("[Proposal {}]", Proposal ? Proposal->String() : "<nil>");
}

std::string ProposalPOLMessage::String() const {
  return fmt::format("[ProposalPOL H:{} POLR:{} POL:{}]", Height, ProposalPOLRound, bits::String(ProposalPOL.get()));
}

std::string BlockPartMessage::String() const {
  return fmt::format("[BlockPart H:{} R:{} P:{}]", Height, Round, Part ? Part->String() : "<nil>");
}

std::string VoteMessage::String() const { return fmt::format("[Vote {}]", et::String(Vote.get())); }

std::string HasVoteMessage::String() const {
  // Doubled braces are fmt's escape for literal ones, and the round is padded to two digits: index
  // 3, height 10, round 1 begins as [HasVote VI:3 V:{10/01/ and ends with the type name.
  return fmt::format("[HasVote VI:{} V:{{{}/{:02}/{}}}]", Index, Height, Round, et::SignedMsgTypeString(Type));
}

std::string VoteSetMaj23Message::String() const {
  return fmt::format("[VSM23 {}/{:02}/{} {}]", Height, Round, et::SignedMsgTypeString(Type), BlockID.String());
}

std::string VoteSetBitsMessage::String() const {
  return fmt::format("[VSB {}/{:02}/{} {} {}]", Height, Round, et::SignedMsgTypeString(Type), BlockID.String(),
                     bits::String(Votes.get()));
}

// ---- protobuf conversions ----------------------------------------------------

Result<std::unique_ptr<google::protobuf::Message>> MsgToProto(const Message* msg) {
  // Tested first because the final error evaluates typeid(*msg), which needs an object.
  if (msg == nullptr) return fe::Fail(ErrNilMessage);
  if (const auto* m = dynamic_cast<const NewRoundStepMessage*>(msg)) {
    auto p = std::make_unique<pb::NewRoundStep>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    p->set_step(m->Step.value);
    p->set_seconds_since_start_time(m->SecondsSinceStartTime);
    p->set_last_commit_round(m->LastCommitRound);
    return p;
  }
  if (const auto* m = dynamic_cast<const NewValidBlockMessage*>(msg)) {
    auto p = std::make_unique<pb::NewValidBlock>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    *p->mutable_block_part_set_header() = m->BlockPartSetHeader.ToProto();
    // The field is created only when there is an array to write. The reader accepts its absence
    // and produces an array of 0 bits.
    if (auto ba = bits::ToProto(m->BlockParts.get())) *p->mutable_block_parts() = std::move(*ba);
    p->set_is_commit(m->IsCommit);
    return p;
  }
  if (const auto* m = dynamic_cast<const ProposalMessage*>(msg)) {
    auto p = std::make_unique<pb::Proposal>();
    *p->mutable_proposal() = et::ProposalToProto(m->Proposal.get());
    return p;
  }
  if (const auto* m = dynamic_cast<const ProposalPOLMessage*>(msg)) {
    auto p = std::make_unique<pb::ProposalPOL>();
    p->set_height(m->Height);
    p->set_proposal_pol_round(m->ProposalPOLRound);
    // mutable_proposal_pol() marks the field as present even if nothing is copied into it; the
    // reader gets 0 bits either way.
    BitArrayToProto(m->ProposalPOL, p->mutable_proposal_pol());
    return p;
  }
  if (const auto* m = dynamic_cast<const BlockPartMessage*>(msg)) {
    auto part = et::PartToProto(m->Part.get());
    // The part is converted before the record is built, so a failure returns the wrapped error and
    // no half-filled record.
    if (!part) return fe::Fail(ee::ErrMsgToProto::New("Part", part.error()));
    auto p = std::make_unique<pb::BlockPart>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    *p->mutable_part() = std::move(*part);
    return p;
  }
  if (const auto* m = dynamic_cast<const VoteMessage*>(msg)) {
    auto p = std::make_unique<pb::Vote>();
    // Without a vote the field stays unset, and the reader turns that absence into ErrVoteNil.
    if (m->Vote) *p->mutable_vote() = m->Vote->ToProto();
    return p;
  }
  if (const auto* m = dynamic_cast<const HasVoteMessage*>(msg)) {
    auto p = std::make_unique<pb::HasVote>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    p->set_type(static_cast<::olvenar::types::SignedMsgType>(m->Type));
    p->set_index(m->Index);
    return p;
  }
  if (const auto* m = dynamic_cast<const VoteSetMaj23Message*>(msg)) {
    auto p = std::make_unique<pb::VoteSetMaj23>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    p->set_type(static_cast<::olvenar::types::SignedMsgType>(m->Type));
    *p->mutable_block_id() = m->BlockID.ToProto();
    return p;
  }
  if (const auto* m = dynamic_cast<const VoteSetBitsMessage*>(msg)) {
    auto p = std::make_unique<pb::VoteSetBits>();
    p->set_height(m->Height);
    p->set_round(m->Round);
    p->set_type(static_cast<::olvenar::types::SignedMsgType>(m->Type));
    *p->mutable_block_id() = m->BlockID.ToProto();
    // An empty array is a legitimate answer here, so it is sent as an empty field and not treated
    // as an error.
    BitArrayToProto(m->Votes, p->mutable_votes());
    return p;
  }
  // typeid of the dereferenced pointer names the dynamic type, so the error shows which class had
  // no branch.
  return fe::Fail(ErrConsensusMessageNotRecognized::New(typeid(*msg)));
}

namespace {

Result<MessagePtr> fromProto(const pb::NewRoundStep& p) {
  // The step is stored in a uint8_t, so the range must be checked before the cast: 257 would wrap
  // to 1 and could then pass as a different step. Values up to 255 go on, and ValidateBasic
  // decides whether they are real steps.
  if (p.step() > 255) return fe::Fail(ErrDenyMessageOverflow::New(engine::libs::math::ErrOverflowUint8));
  auto m = std::make_shared<NewRoundStepMessage>();
  m->Height = p.height();
  m->Round = p.round();
  m->Step = RoundStepType{static_cast<uint8_t>(p.step())};
  m->SecondsSinceStartTime = p.seconds_since_start_time();
  m->LastCommitRound = p.last_commit_round();
  return m;
}

Result<MessagePtr> fromProto(const pb::NewValidBlock& p) {
  // The result splits into a value and an error; the value is dereferenced only once the error has
  // been ruled out. The other readers with nested records follow the same order.
  auto [psh, err] = et::PartSetHeaderFromProto(&p.block_part_set_header());
  if (err) return fe::Fail(ee::ErrMsgToProto::New("BlockPartSetHeader", err));
  auto m = std::make_shared<NewValidBlockMessage>();
  m->Height = p.height();
  m->Round = p.round();
  m->BlockPartSetHeader = std::move(*psh);
  // Passing null for an absent field takes the 0-bit path of the helper, and ValidateBasic then
  // refuses the message for lacking block parts.
  m->BlockParts = BitArrayFromProto(p.has_block_parts() ? &p.block_parts() : nullptr);
  m->IsCommit = p.is_commit();
  return m;
}

Result<MessagePtr> fromProto(const pb::Proposal& p) {
  auto [proposal, err] = et::ProposalFromProto(&p.proposal());
  if (err) return fe::Fail(ee::ErrMsgToProto::New("Proposal", err));
  auto m = std::make_shared<ProposalMessage>();
  m->Proposal = std::move(proposal);
  return m;
}

Result<MessagePtr> fromProto(const pb::ProposalPOL& p) {
  auto m = std::make_shared<ProposalPOLMessage>();
  m->Height = p.height();
  m->ProposalPOLRound = p.proposal_pol_round();
  // For an unset field the getter returns protobuf's default instance, never null, so no presence
  // test is needed.
  m->ProposalPOL = BitArrayFromProto(&p.proposal_pol());
  return m;
}

Result<MessagePtr> fromProto(const pb::BlockPart& p) {
  auto [part, err] = et::PartFromProto(&p.part());
  if (err) return fe::Fail(ee::ErrMsgToProto::New("Part", err));
  auto m = std::make_shared<BlockPartMessage>();
  m->Height = p.height();
  m->Round = p.round();
  // The part becomes const once it is in the message, so several holders can share it without one
  // changing it under another.
  m->Part = std::make_shared<const et::Part>(std::move(*part));
  return m;
}

// A vote read from a record the caller gives up (its byte strings are
// taken) or keeps.
template <typename Pb>
Result<MessagePtr> voteFromProto(Pb& p) {
  // Starts out as the failure, so a record without a vote needs no branch of its own and falls
  // through to the error return below.
  Result<et::VotePtr> vote = fe::Fail(et::ErrVoteNil);
  // The choice must be made at compile time, because mutable_vote() cannot be called on a const
  // record and an ordinary if would not compile.
  if constexpr (std::is_const_v<Pb>) {
    if (p.has_vote()) vote = et::VoteFromProto(&p.vote());
  } else {
    if (p.has_vote()) vote = et::VoteFromProto(std::move(*p.mutable_vote()));
  }
  if (!vote) return fe::Fail(ee::ErrMsgToProto::New("Vote", vote.error()));
  auto m = std::make_shared<VoteMessage>();
  m->Vote = std::move(*vote);
  return m;
}

Result<MessagePtr> fromProto(const pb::HasVote& p) {
  auto m = std::make_shared<HasVoteMessage>();
  m->Height = p.height();
  m->Round = p.round();
  // The enum number is carried over as it is, including numbers with no name in the schema;
  // ValidateBasic rejects what is not a vote type.
  m->Type = static_cast<int32_t>(p.type());
  m->Index = p.index();
  return m;
}

Result<MessagePtr> fromProto(const pb::VoteSetMaj23& p) {
  auto [bid, err] = et::BlockIDFromProto(&p.block_id());
  if (err) return fe::Fail(ee::ErrMsgToProto::New("VoteSetMaj23", err));
  auto m = std::make_shared<VoteSetMaj23Message>();
  m->Height = p.height();
  m->Round = p.round();
  m->Type = static_cast<int32_t>(p.type());
  m->BlockID = std::move(*bid);
  return m;
}

Result<MessagePtr> fromProto(const pb::VoteSetBits& p) {
  auto [bid, err] = et::BlockIDFromProto(&p.block_id());
  if (err) return fe::Fail(ee::ErrMsgToProto::New("VoteSetBits", err));
  auto m = std::make_shared<VoteSetBitsMessage>();
  m->Height = p.height();
  m->Round = p.round();
  m->Type = static_cast<int32_t>(p.type());
  m->BlockID = std::move(*bid);
  // An absent field yields 0 bits, which ValidateBasic accepts for this message.
  m->Votes = BitArrayFromProto(&p.votes());
  return m;
}

// The common last step of both decoders. A conversion error passes through untouched; a message
// that fails ValidateBasic is dropped and only its error is returned, so callers never receive an
// unchecked message.
Result<MessagePtr> validated(Result<MessagePtr> m) {
  if (!m) return m;
  if (Error e = (*m)->ValidateBasic()) return fe::Fail(e);
  return m;
}

// `any` as the generated type T, or null: the type is told by its
// descriptor and reflection (a dynamic message of the same descriptor is
// no T), without the cost of a dynamic cast on every message.
template <typename T>
const T* as(const google::protobuf::Message& any) {
  // Both tests are pointer comparisons. The reflection test is what makes the static_cast below
  // valid, since a dynamic message can share the descriptor without being an object of class T.
  if (any.GetDescriptor() != T::descriptor() || any.GetReflection() != T::default_instance().GetReflection()) {
    return nullptr;
  }
  return static_cast<const T*>(&any);
}

}  // namespace

// Takes a bare record whose type is known only at run time and leaves it unchanged. At most one of
// the tests can match, so their order affects only the cost.
Result<MessagePtr> MsgFromProto(const google::protobuf::Message* any) {
  if (any == nullptr) return fe::Fail(ErrNilMessage);
  if (const auto* p = as<pb::NewRoundStep>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::NewValidBlock>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::Proposal>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::ProposalPOL>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::BlockPart>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::Vote>(*any)) return validated(voteFromProto(*p));
  if (const auto* p = as<pb::HasVote>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::VoteSetMaj23>(*any)) return validated(fromProto(*p));
  if (const auto* p = as<pb::VoteSetBits>(*any)) return validated(fromProto(*p));
  return fe::Fail(ErrConsensusMessageNotRecognized::New(typeid(*any)));
}

// Decodes the member that is set in the envelope's oneof. The envelope is taken as an rvalue
// because the vote case moves data out of it; the other cases only read it.
Result<MessagePtr> MsgFromEnvelope(pb::Message&& env) {
  switch (env.sum_case()) {
    case pb::Message::kNewRoundStep:
      return validated(fromProto(env.new_round_step()));
    case pb::Message::kNewValidBlock:
      return validated(fromProto(env.new_valid_block()));
    case pb::Message::kProposal:
      return validated(fromProto(env.proposal()));
    case pb::Message::kProposalPol:
      return validated(fromProto(env.proposal_pol()));
    case pb::Message::kBlockPart:
      return validated(fromProto(env.block_part()));
    case pb::Message::kVote:
      // Passes the mutable record, which selects the moving form of voteFromProto.
      return validated(voteFromProto(*env.mutable_vote()));
    case pb::Message::kHasVoteMsg:
      return validated(fromProto(env.has_vote_msg()));
    case pb::Message::kVoteSetMaj23:
      return validated(fromProto(env.vote_set_maj23()));
    case pb::Message::kVoteSetBits:
      return validated(fromProto(env.vote_set_bits()));
    // Reached when no member of the oneof is set, as in an empty envelope.
    default:
      return fe::Fail(fe::New("unknown message: <nil>"));
  }
}

// May be called repeatedly and from several threads: call_once runs the registrations a single
// time, and other callers wait until they are complete. The strings identify the types in JSON, so
// changing one makes JSON already written under the old name unreadable.
void RegisterJSONTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    namespace json = engine::libs::json;
    json::RegisterType<NewRoundStepMessage>("olvenar/NewRoundStepMessage");
    json::RegisterType<NewValidBlockMessage>("olvenar/NewValidBlockMessage");
    json::RegisterType<ProposalMessage>("olvenar/Proposal");
    json::RegisterType<ProposalPOLMessage>("olvenar/ProposalPOL");
    json::RegisterType<BlockPartMessage>("olvenar/BlockPart");
    json::RegisterType<VoteMessage>("olvenar/Vote");
    json::RegisterType<HasVoteMessage>("olvenar/HasVote");
    json::RegisterType<VoteSetMaj23Message>("olvenar/VoteSetMaj23");
    json::RegisterType<VoteSetBitsMessage>("olvenar/VoteSetBits");
    // The last three are not peer messages and have no protobuf conversion here; they are
    // registered under the "olvenar/wal/" prefix.
    json::RegisterType<msgInfo>("olvenar/wal/MsgInfo");
    json::RegisterType<timeoutInfo>("olvenar/wal/TimeoutInfo");
    json::RegisterType<EndHeightMessage>("olvenar/wal/EndHeightMessage");
  });
}

}  // namespace engine::consensus
