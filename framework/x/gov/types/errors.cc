/*
 * Defines the governance error constants, each built by a call to errors::Register with the
 * module's codespace, a code and a text. The calls run from top to bottom during static
 * initialisation; their order relative to initialisers in other source files is not fixed, so such
 * an initialiser must not rely on these objects being ready. The header has to stay included: its
 * extern declarations give the objects external linkage, which a const at namespace scope
 * otherwise lacks.
 */
#include "framework/x/gov/types/errors.h"

namespace framework::x::gov::types {

const errors::Error ErrInactiveProposal = errors::Register(kModuleName, 3, "inactive proposal");
const errors::Error ErrAlreadyActiveProposal = errors::Register(kModuleName, 4, "proposal already active");
const errors::Error ErrInvalidProposalContent = errors::Register(kModuleName, 5, "invalid proposal content");
const errors::Error ErrInvalidProposalType = errors::Register(kModuleName, 6, "invalid proposal type");
const errors::Error ErrInvalidVote = errors::Register(kModuleName, 7, "invalid vote option");
const errors::Error ErrInvalidGenesis = errors::Register(kModuleName, 8, "invalid genesis state");
const errors::Error ErrNoProposalHandlerExists = errors::Register(kModuleName, 9, "no handler exists for proposal type");
const errors::Error ErrUnroutableProposalMsg =
    errors::Register(kModuleName, 10, "proposal message not recognized by router");
const errors::Error ErrNoProposalMsgs = errors::Register(kModuleName, 11, "no messages proposed");
const errors::Error ErrInvalidProposalMsg = errors::Register(kModuleName, 12, "invalid proposal message");
const errors::Error ErrInvalidSigner =
    errors::Register(kModuleName, 13, "expected gov account as only signer for proposal message");
// Codes are written by hand and do not follow position: this twelfth definition carries code 15.
// Inserting or moving a line therefore changes no other error's code.
const errors::Error ErrMetadataTooLong = errors::Register(kModuleName, 15, "metadata too long");
const errors::Error ErrMinDepositTooSmall = errors::Register(kModuleName, 16, "minimum deposit is too small");
const errors::Error ErrInvalidProposer = errors::Register(kModuleName, 18, "invalid proposer");
const errors::Error ErrVotingPeriodEnded = errors::Register(kModuleName, 20, "voting period already ended");
const errors::Error ErrInvalidProposal = errors::Register(kModuleName, 21, "invalid proposal");
const errors::Error ErrSummaryTooLong = errors::Register(kModuleName, 22, "summary too long");
const errors::Error ErrInvalidDepositDenom = errors::Register(kModuleName, 23, "invalid deposit denom");

}  // namespace framework::x::gov::types
