// The governance module's registered errors: codespace "gov", codes 3 to 23
// (1, 2, 14, 17 and 19 are not used), gRPC status unknown.
#ifndef FRAMEWORK_X_GOV_TYPES_ERRORS_H_
#define FRAMEWORK_X_GOV_TYPES_ERRORS_H_

#include <string_view>

#include "framework/errors/errors.h"

namespace framework::x::gov::types {

// A constexpr constant is ready before any dynamic initialiser runs, so the Register calls in
// errors.cc can use it whatever the initialisation order. Being inline, it is one object shared by
// all source files that include this header.
inline constexpr std::string_view kModuleName = "gov";

// These lines only declare; the objects are built in errors.cc. The trailing numbers repeat the
// codes passed to Register there, and the compiler does not compare the two, so a changed code has
// to be edited in both places.
extern const errors::Error ErrInactiveProposal;         // 3
extern const errors::Error ErrAlreadyActiveProposal;    // 4
extern const errors::Error ErrInvalidProposalContent;   // 5
extern const errors::Error ErrInvalidProposalType;      // 6
extern const errors::Error ErrInvalidVote;              // 7
extern const errors::Error ErrInvalidGenesis;           // 8
extern const errors::Error ErrNoProposalHandlerExists;  // 9
extern const errors::Error ErrUnroutableProposalMsg;    // 10
extern const errors::Error ErrNoProposalMsgs;           // 11
extern const errors::Error ErrInvalidProposalMsg;       // 12
extern const errors::Error ErrInvalidSigner;            // 13
extern const errors::Error ErrMetadataTooLong;          // 15
extern const errors::Error ErrMinDepositTooSmall;       // 16
extern const errors::Error ErrInvalidProposer;          // 18
extern const errors::Error ErrVotingPeriodEnded;        // 20
extern const errors::Error ErrInvalidProposal;          // 21
extern const errors::Error ErrSummaryTooLong;           // 22
extern const errors::Error ErrInvalidDepositDenom;      // 23

}  // namespace framework::x::gov::types

#endif  // FRAMEWORK_X_GOV_TYPES_ERRORS_H_
