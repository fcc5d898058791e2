/*
 * Turns the round records into text, JSON, the RPC summary and event payloads. Apart from decoding
 * a step, the functions here only read their record. They take no lock on it, so a caller must
 * keep a RoundState unchanged for the whole call; the height vote set it points to locks itself
 * when asked for its JSON or text. The summary and the new-round event get the proposer from the
 * same search of the validator list.
 */
#include "engine/consensus/types/round_state.h"

#include <charconv>

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace engine::consensus::types {

namespace et = ::engine::types;
namespace fe = framework::errors;
namespace bits = engine::libs::bits;

// The case numbers must stay in line with the step constants in the header. The view points at a
// string literal, so it outlives the step it came from.
std::string_view RoundStepType::String() const {
  switch (value) {
    case 1:
      return "RoundStepNewHeight";
    case 2:
      return "RoundStepNewRound";
    case 3:
      return "RoundStepPropose";
    case 4:
      return "RoundStepPrevote";
    case 5:
      return "RoundStepPrevoteWait";
    case 6:
      return "RoundStepPrecommit";
    case 7:
      return "RoundStepPrecommitWait";
    case 8:
      return "RoundStepCommit";
    // Reached for 0, the value of a step not yet set, and for 9 to 255.
    default:
      return "RoundStepUnknown";
  }
}

std::string RoundStepType::MarshalJSON() const { return std::to_string(value); }

// Takes plain decimal digits only; a sign, quotes, a leading space or empty input is an error. On
// failure the step keeps its old value.
fe::Error RoundStepType::UnmarshalJSON(std::string_view raw) {
  // Wider than the stored byte, so 256 is seen as too large instead of wrapping to 0.
  unsigned v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v);
  // The end check refuses trailing text: "4.0" parses as 4 but stops at the dot.
  if (ec != std::errc() || end != raw.data() + raw.size() || v > 255) {
    return fe::Newf("cannot decode {} into a round step (0 to 255)", raw);
  }
  value = static_cast<uint8_t>(v);
  return {};
}

namespace {

std::string timeText(const framework::core::Time& t) { return t.String(); }

std::string shortVoteSet(const et::VoteSet* vs) { return vs ? vs->StringShort() : "nil-VoteSet"; }

}  // namespace

// Without a validator set or a proposer the result has index -1 and no address. A proposer missing
// from the list keeps its address but still has index -1; one in third place gets index 2.
et::ValidatorInfo RoundState::proposerInfo() const {
  et::ValidatorInfo info;
  info.Index = -1;
  if (!Validators) return info;
  et::ValidatorPtr proposer = Validators->GetProposer();
  if (!proposer) return info;
  info.Address = proposer->Address;
  for (size_t i = 0; i < Validators->Validators.size(); ++i) {
    // Matches by address, not by pointer, so a proposer held as a separate object is still found.
    if (Validators->Validators[i]->Address == proposer->Address) {
      info.Index = static_cast<int32_t>(i);
      break;
    }
  }
  return info;
}

::engine::consensus::types::RoundStateSimple RoundState::RoundStateSimple() const {
  ::engine::consensus::types::RoundStateSimple s;
  if (Votes) {
    auto votes = Votes->MarshalJSON();
    if (!votes) throw fe::Panic(votes.error());
    s.Votes.text = std::move(*votes);
  } else {
    // The text is placed in the summary as raw JSON, so an absent vote set has to be a valid JSON
    // value and not an empty string.
    s.Votes.text = "null";
  }
  s.Proposer = proposerInfo();
  // Uses the step's number, where the events below use its name: height 5, round 0 in the prevote
  // step gives "5/0/4".
  s.HeightRoundStep = fmt::format("{}/{}/{}", Height, Round, Step.value);
  s.StartTime = StartTime;
  s.ProposalBlockHash = et::Hash(ProposalBlock.get());
  s.LockedBlockHash = et::Hash(LockedBlock.get());
  s.ValidBlockHash = et::Hash(ValidBlock.get());
  return s;
}

et::EventDataNewRound RoundState::NewRoundEvent() const {
  et::EventDataNewRound ev;
  ev.Height = Height;
  ev.Round = Round;
  ev.Step = std::string(Step.String());
  ev.Proposer = proposerInfo();
  return ev;
}

et::EventDataCompleteProposal RoundState::CompleteProposalEvent() const {
  et::EventDataCompleteProposal ev;
  ev.Height = Height;
  ev.Round = Round;
  ev.Step = std::string(Step.String());
  // The block ID is put together from two fields, the hash from the block and the header from its
  // part set, so both must belong to the same proposal when this is called.
  ev.BlockID.Hash = et::Hash(ProposalBlock.get());
  ev.BlockID.PartSetHeader = et::HeaderOf(ProposalBlockParts.get());
  return ev;
}

et::EventDataRoundState RoundState::RoundStateEvent() const {
  et::EventDataRoundState ev;
  ev.Height = Height;
  ev.Round = Round;
  ev.Step = std::string(Step.String());
  return ev;
}

// The first line carries no indent, so the text can follow a label on the same line, as the nested
// validator sets and votes do here; those get two more spaces for their own lines. Argument 0 is
// the indent and is reused on each later line, so inserting an argument shifts the numbers of
// those after it.
std::string RoundState::StringIndented(std::string_view indent) const {
  const std::string in(indent), in2 = in + "  ";
  return fmt::format(
      "RoundState{{\n{0}  H:{1} R:{2} S:{3}\n{0}  StartTime:     {4}\n{0}  CommitTime:    {5}\n"
      "{0}  Validators:    {6}\n{0}  Proposal:      {7}\n{0}  ProposalBlock: {8} {9}\n"
      "{0}  LockedRound:   {10}\n{0}  LockedBlock:   {11} {12}\n{0}  ValidRound:    {13}\n"
      "{0}  ValidBlock:    {14} {15}\n{0}  Votes:         {16}\n{0}  LastCommit:    {17}\n"
      "{0}  LastValidators:{18}\n{0}}}",
      in, Height, Round, Step.String(), timeText(StartTime), timeText(CommitTime),
      et::StringIndented(Validators.get(), in2), Proposal ? Proposal->String() : "<nil>",
      et::StringShort(ProposalBlockParts.get()), et::StringShort(ProposalBlock.get()), LockedRound,
      et::StringShort(LockedBlockParts.get()), et::StringShort(LockedBlock.get()), ValidRound,
      et::StringShort(ValidBlockParts.get()), et::StringShort(ValidBlock.get()),
      Votes ? Votes->StringIndented(in2) : "<nil>", shortVoteSet(LastCommit.get()),
      et::StringIndented(LastValidators.get(), in2));
}

// Follows none of the record's pointers, so it does not touch the vote set's lock and reads the
// same whichever blocks are absent.
std::string RoundState::StringShort() const {
  return fmt::format("RoundState{{H:{} R:{} S:{} ST:{}}}", Height, Round, Step.String(), timeText(StartTime));
}

// The Proposal line shows the part set header and the bit array of parts, not the Proposal flag. A
// fresh record starts with "0/-1/RoundStepUnknown", since its round begins at -1 and its step at
// 0.
std::string PeerRoundState::StringIndented(std::string_view indent) const {
  return fmt::format(
      "PeerRoundState{{\n{0}  {1}/{2}/{3} @{4}\n{0}  Proposal {5} -> {6}\n{0}  POL      {7} (round {8})\n"
      "{0}  Prevotes   {9}\n{0}  Precommits {10}\n{0}  LastCommit {11} (round {12})\n"
      "{0}  Catchup    {13} (round {14})\n{0}}}",
      indent, Height, Round, Step.String(), timeText(StartTime), ProposalBlockPartSetHeader.String(),
      bits::String(ProposalBlockParts.get()), bits::String(ProposalPOL.get()), ProposalPOLRound,
      bits::String(Prevotes.get()), bits::String(Precommits.get()), bits::String(LastCommit.get()), LastCommitRound,
      bits::String(CatchupCommit.get()), CatchupCommitRound);
}

}  // namespace engine::consensus::types
