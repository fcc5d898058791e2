// The legacy records and messages of halvoro.gov.v1beta1: the generated
// records where no packed value is involved, and in-memory forms for those
// that carry a content Any (proposal, submission, genesis section), with
// their list forms, equality and text.
#ifndef FRAMEWORK_X_GOV_TYPES_V1BETA1_RECORDS_H_
#define FRAMEWORK_X_GOV_TYPES_V1BETA1_RECORDS_H_

#include <memory>
#include <string>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/errors/result.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/x/gov/types/v1beta1/content.h"
#include "halvoro/gov/v1beta1/genesis.pb.h"
#include "halvoro/gov/v1beta1/gov.pb.h"
#include "halvoro/gov/v1beta1/tx.pb.h"

namespace framework::x::gov::types::v1beta1 {

namespace gpb = ::halvoro::gov::v1beta1;

using VoteOption = gpb::VoteOption;
using ProposalStatus = gpb::ProposalStatus;
using WeightedVoteOption = gpb::WeightedVoteOption;
using Deposit = gpb::Deposit;
using Vote = gpb::Vote;
using TallyResult = gpb::TallyResult;
using DepositParams = gpb::DepositParams;
using VotingParams = gpb::VotingParams;
using TallyParams = gpb::TallyParams;
using MsgVote = gpb::MsgVote;
using MsgVoteWeighted = gpb::MsgVoteWeighted;
using MsgDeposit = gpb::MsgDeposit;

// Name through %s (digits without a name); the low byte elsewhere.
std::string VoteOptionString(int option);
std::string ProposalStatusString(int status);

// Whether the compact text equals that of an empty record.
bool Empty(const Deposit& d);
bool Empty(const Vote& v);
// Equal coins and period; equal period; three equal decimals (wire form
// compared as decimals, so a text that does not parse equals only itself).
bool Equal(const DepositParams& a, const DepositParams& b);
bool Equal(const VotingParams& a, const VotingParams& b);
bool Equal(const TallyParams& a, const TallyParams& b);
// Four equal integers.
bool Equals(const TallyResult& a, const TallyResult& b);

// "[]" when empty, else "Deposits for Proposal %d:" (the first one's id)
// and "\n  %s: %s" per deposit (depositor, coins).
std::string DepositsString(const std::vector<Deposit>& ds);
// The same with "Votes for Proposal %d:" and voter, options.
std::string VotesString(const std::vector<Vote>& vs);
// Same length and the same compact text position by position.
bool DepositsEqual(const std::vector<Deposit>& a, const std::vector<Deposit>& b);
bool VotesEqual(const std::vector<Vote>& a, const std::vector<Vote>& b);

// The text of coins as records hold them (amount then denomination, ","
// between coins), whether or not they are valid.
std::string CoinsText(const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& coins);

// ---- Proposal ----
struct Proposal final : codec::types::UnpackInterfacesMessage {
  gpb::Proposal Record;  // every field but content
  codec::types::Any Content;

  // The unpacked content, or null when there is none.
  ContentPtr GetContent() const;
  // Through the content; empty without one.
  std::string ProposalType() const;
  std::string ProposalRoute() const;
  std::string GetTitle() const;
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::Proposal ToProto() const;
  static Proposal FromProto(gpb::Proposal p);
  bool Equal(const Proposal& o) const;
};

struct Proposals {
  std::vector<Proposal> List;
  bool Equal(const Proposals& o) const;
  // Stops at the first failure.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker);
  // "ID - (Status) [Type] Title\n" then "%d - (%s) [%s] %s\n" per proposal,
  // the whole trimmed.
  std::string String() const;
};

// ---- MsgSubmitProposal ----
struct MsgSubmitProposal final : codec::types::UnpackInterfacesMessage {
  gpb::MsgSubmitProposal Record;  // every field but content
  codec::types::Any Content;

  // Null when the Any holds no Content.
  ContentPtr GetContent() const;
  // "can't proto marshal %T" for a content without a protobuf record; a
  // packing failure as is.
  errors::Error SetContent(const ContentPtr& c);
  framework::types::Coins GetInitialDeposit() const;
  void SetInitialDeposit(const framework::types::Coins& coins);
  void SetProposer(std::string proposer) { Record.set_proposer(std::move(proposer)); }
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::MsgSubmitProposal ToProto() const;
  static MsgSubmitProposal FromProto(gpb::MsgSubmitProposal p);
};

// The proposer's bech32 text and the deposit, then the content set.
errors::Result<MsgSubmitProposal> NewMsgSubmitProposal(const ContentPtr& content,
                                                       const framework::types::Coins& initial_deposit,
                                                       const framework::types::AccAddress& proposer);

// ---- GenesisState ----
struct GenesisState final : codec::types::UnpackInterfacesMessage {
  gpb::GenesisState Record;  // every field but the proposals
  std::vector<Proposal> Proposals;

  // Starting id, deposits, votes, proposals and the three parameter records.
  bool Equal(const GenesisState& o) const;
  bool Empty() const;
  // Every proposal's content; the first failure.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::GenesisState ToProto() const;
  static GenesisState FromProto(gpb::GenesisState p);
};

}  // namespace framework::x::gov::types::v1beta1

#endif  // FRAMEWORK_X_GOV_TYPES_V1BETA1_RECORDS_H_
