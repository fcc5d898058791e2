// The governance store's one-byte prefixes and the module's event vocabulary.
#ifndef FRAMEWORK_X_GOV_TYPES_KEYS_H_
#define FRAMEWORK_X_GOV_TYPES_KEYS_H_

#include <cstdint>

namespace framework::x::gov::types {

// This, kRouterKey and kModuleName in errors.h hold the same text but are separate constants, so
// changing one leaves the others as they are.
inline constexpr char kStoreKey[] = "gov";
inline constexpr char kRouterKey[] = "gov";

// The prefixes must stay distinct, because records are told apart by this first byte. Changing a
// value would make data already written under the old byte unreachable through the new one.
inline constexpr uint8_t ProposalsKeyPrefix = 0x00;
inline constexpr uint8_t ActiveProposalQueuePrefix = 0x01;
inline constexpr uint8_t InactiveProposalQueuePrefix = 0x02;
inline constexpr uint8_t ProposalIDKey = 0x03;
inline constexpr uint8_t VotingPeriodProposalKeyPrefix = 0x04;
// The values are not consecutive: they go from 0x04 to 0x10, then to 0x20 and 0x30. A new prefix
// can take a free number without renumbering the others.
inline constexpr uint8_t DepositsKeyPrefix = 0x10;
inline constexpr uint8_t VotesKeyPrefix = 0x20;
inline constexpr uint8_t ParamsKey = 0x30;
inline constexpr uint8_t ConstitutionKey = 0x31;

// Event types.
inline constexpr char EventTypeSubmitProposal[] = "submit_proposal";
inline constexpr char EventTypeProposalDeposit[] = "proposal_deposit";
inline constexpr char EventTypeProposalVote[] = "proposal_vote";
inline constexpr char EventTypeInactiveProposal[] = "inactive_proposal";
// This text is also the tail of "inactive_proposal", so a consumer has to compare the whole event
// type; a substring search would match both.
inline constexpr char EventTypeActiveProposal[] = "active_proposal";
inline constexpr char EventTypeCancelProposal[] = "cancel_proposal";

// Attribute keys.
inline constexpr char AttributeKeyProposalResult[] = "proposal_result";
inline constexpr char AttributeKeyVoter[] = "voter";
inline constexpr char AttributeKeyOption[] = "option";
inline constexpr char AttributeKeyProposalID[] = "proposal_id";
inline constexpr char AttributeKeyProposalMessages[] = "proposal_messages";
inline constexpr char AttributeKeyVotingPeriodStart[] = "voting_period_start";
inline constexpr char AttributeKeyProposalLog[] = "proposal_log";
inline constexpr char AttributeKeyProposalProposer[] = "proposal_proposer";
inline constexpr char AttributeKeyDepositor[] = "depositor";
inline constexpr char AttributeKeyAmount[] = "amount";
inline constexpr char AttributeKeySender[] = "sender";

// Values of "proposal_result".
inline constexpr char AttributeValueProposalDropped[] = "proposal_dropped";
inline constexpr char AttributeValueProposalPassed[] = "proposal_passed";
inline constexpr char AttributeValueProposalRejected[] = "proposal_rejected";
inline constexpr char AttributeValueProposalFailed[] = "proposal_failed";
// A value of its own, not a variant of the plain rejection: it ends in "proposal_rejected", so
// matching by suffix would confuse the two.
inline constexpr char AttributeValueExpeditedProposalRejected[] = "expedited_proposal_rejected";

}  // namespace framework::x::gov::types

#endif  // FRAMEWORK_X_GOV_TYPES_KEYS_H_
