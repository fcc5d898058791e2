// The block information views: read-only adapters that show the engine's
// block records (evidence, last commit, proposer, validators hash) through
// the framework's block information interfaces, for the contexts of block
// execution and proposal handling. Each view holds copies of the records,
// or shares the request it was made from, and never changes them.
#ifndef FRAMEWORK_BASEAPP_INFO_H_
#define FRAMEWORK_BASEAPP_INFO_H_

#include <memory>

#include "framework/types/block_info.h"

namespace olvenar::aci {
class RequestFinalizeBlock;
class RequestProcessProposal;
class RequestPrepareProposal;
}  // namespace olvenar::aci

namespace framework::baseapp {

// Block execution: evidence of the request's misbehaviour, its next
// validators hash, its proposer and its decided last commit.
std::shared_ptr<const types::BlockInfo> NewZarvInfo(const olvenar::aci::RequestFinalizeBlock& req);
// Proposal processing: the same with the proposed last commit.
std::shared_ptr<const types::BlockInfo> NewZarvInfo(const olvenar::aci::RequestProcessProposal& req);
// Proposal preparation: a view over the shared request; its votes come from
// the local extended commit, their extensions unexposed.
std::shared_ptr<const types::BlockInfo> NewPrepareProposalInfo(
    std::shared_ptr<const olvenar::aci::RequestPrepareProposal> req);

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_INFO_H_
