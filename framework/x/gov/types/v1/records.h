// The governance records of halvoro.gov.v1: proposals (in memory with their
// packed messages), deposits, votes and tally results, the enumerations'
// text forms and the list forms of deposits.
#ifndef FRAMEWORK_X_GOV_TYPES_V1_RECORDS_H_
#define FRAMEWORK_X_GOV_TYPES_V1_RECORDS_H_

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/any.h"
#include "framework/core/time.h"
#include "framework/errors/result.h"
#include "framework/math/int.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/address.h"
#include "halvoro/gov/v1/gov.pb.h"

namespace framework::x::gov::types::v1 {

namespace gpb = ::halvoro::gov::v1;

using VoteOption = gpb::VoteOption;
using ProposalStatus = gpb::ProposalStatus;
using WeightedVoteOption = gpb::WeightedVoteOption;
using Deposit = gpb::Deposit;
using Vote = gpb::Vote;
using TallyResult = gpb::TallyResult;
using Params = gpb::Params;
using DepositParams = gpb::DepositParams;
using VotingParams = gpb::VotingParams;
using TallyParams = gpb::TallyParams;
using MsgPtr = std::shared_ptr<const google::protobuf::Message>;

// Name through %s (digits without a name); the low byte elsewhere.
std::string VoteOptionString(int option);
std::string ProposalStatusString(int status);

// The unpacked message of each Any (the cached message, or the record of a
// richer cached value), or "any cached value is nil, sdk.MsgProposal
// messages must be correctly packed any values".
errors::Result<std::vector<MsgPtr>> GetMsgs(const std::vector<codec::types::Any>& anys);
// Every Any unpacked as a transaction message; the first failure.
errors::Error UnpackMsgs(std::vector<codec::types::Any>& anys, const codec::types::AnyUnpacker& unpacker);
// Each message packed; the first packing error.
errors::Result<std::vector<codec::types::Any>> PackMsgs(const std::vector<MsgPtr>& msgs);

struct Proposal final : codec::types::UnpackInterfacesMessage {
  gpb::Proposal Record;  // every field but the messages
  std::vector<codec::types::Any> Messages;

  errors::Result<std::vector<MsgPtr>> GetMsgs() const { return v1::GetMsgs(Messages); }
  // The expedited deposit for an expedited proposal, else the regular one.
  const google::protobuf::RepeatedPtrField<::halvoro::base::v1beta1::Coin>& GetMinDepositFromParams(
      const Params& p) const;
  // Every message as a transaction message; the first failure.
  errors::Error UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) override;

  gpb::Proposal ToProto() const;
  // Takes the packed messages out of the record (no copy of their bytes).
  static Proposal FromProto(gpb::Proposal p);
};

// A stored proposal decoded and its messages resolved through the codec's
// registry as transaction messages. The record drops undeclared fields as
// the codec does; each message is read in place, so its Any keeps the bytes
// it was stored with (nothing is re-encoded) and its value is decoded from
// exactly those bytes.
errors::Result<Proposal> UnmarshalProposal(const codec::ProtoCodec& cdc, core::BytesView bytes);

// Status DEPOSIT_PERIOD, the empty tally, no total deposit, no voting times;
// the first packing error of a message otherwise.
errors::Result<Proposal> NewProposal(const std::vector<MsgPtr>& msgs, uint64_t id, core::Time submit_time,
                                     core::Time deposit_end_time, std::string metadata, std::string title,
                                     std::string summary, const framework::types::AccAddress& proposer,
                                     bool expedited);

// Four counts of "0".
TallyResult EmptyTallyResult();
TallyResult NewTallyResult(const math::Int& yes, const math::Int& abstain, const math::Int& no,
                           const math::Int& no_with_veto);
// The four options' values truncated toward zero; a missing option is an
// error.
errors::Result<TallyResult> NewTallyResultFromMap(const std::map<VoteOption, math::LegacyDec>& results);
bool Equals(const TallyResult& a, const TallyResult& b);

// "[]", or "Deposits for Proposal %d:" and "\n  %s: %s" per deposit.
std::string DepositsString(const std::vector<Deposit>& ds);
// Same length and the same compact text position by position.
bool DepositsEqual(const std::vector<Deposit>& a, const std::vector<Deposit>& b);

}  // namespace framework::x::gov::types::v1

#endif  // FRAMEWORK_X_GOV_TYPES_V1_RECORDS_H_
