/*
 * Answers the application calls with fixed defaults, so that a derived application overrides only
 * what it needs. Twelve calls return an untouched response through one macro; the other four have
 * bodies of their own because their answer depends on the request or carries a status. Nothing is
 * stored between calls, so they can run in any order and on several threads at once. The header
 * declares the methods from a shared list of calls, so a call added there also needs a definition
 * here, or the program does not link.
 */
#include "engine/aci/types/application.h"

#include "olvenar/aci/types.pb.h"

namespace engine::aci::types {

namespace pb = ::olvenar::aci;

// The calls whose default is the empty response.
#define QV_ACI_EMPTY_ANSWER(Name)                                                                   \
  Result<pb::Response##Name> BaseApplication::Name(const CallContext&, const pb::Request##Name&) { \
    return pb::Response##Name();                                                                    \
  }
QV_ACI_EMPTY_ANSWER(Info)
QV_ACI_EMPTY_ANSWER(Query)
QV_ACI_EMPTY_ANSWER(InitChain)
QV_ACI_EMPTY_ANSWER(Commit)
QV_ACI_EMPTY_ANSWER(ListSnapshots)
QV_ACI_EMPTY_ANSWER(LoadSnapshotChunk)
QV_ACI_EMPTY_ANSWER(ExtendVote)
QV_ACI_EMPTY_ANSWER(ReapTxs)
QV_ACI_EMPTY_ANSWER(CheckTx)
QV_ACI_EMPTY_ANSWER(InsertTx)
QV_ACI_EMPTY_ANSWER(OfferSnapshot)       // result UNKNOWN
QV_ACI_EMPTY_ANSWER(ApplySnapshotChunk)  // result UNKNOWN
#undef QV_ACI_EMPTY_ANSWER

Result<pb::ResponsePrepareProposal> BaseApplication::PrepareProposal(const CallContext&,
                                                                     const pb::RequestPrepareProposal& req) {
  // The transactions in order up to the first that would take the total
  // past the budget; no later, smaller one is tried.
  pb::ResponsePrepareProposal resp;
  // Signed like the budget, so a negative budget admits nothing, not even an empty transaction.
  // Only the transactions' own bytes count, without any encoding overhead.
  int64_t total = 0;
  for (const std::string& tx : req.txs()) {
    total += static_cast<int64_t>(tx.size());
    // The size is added before the test, so reaching the budget exactly is allowed. Sizes 3, 4, 5
    // with budget 7 give totals 3, 7, 12: two are kept.
    if (total > req.max_tx_bytes()) break;
    resp.add_txs(tx);
  }
  return resp;
}

Result<pb::ResponseProcessProposal> BaseApplication::ProcessProposal(const CallContext&,
                                                                     const pb::RequestProcessProposal&) {
  // Looks at nothing in the request; an application with rules for its blocks has to override
  // this.
  pb::ResponseProcessProposal resp;
  resp.set_status(pb::ResponseProcessProposal::ACCEPT);
  return resp;
}

Result<pb::ResponseVerifyVoteExtension> BaseApplication::VerifyVoteExtension(const CallContext&,
                                                                             const pb::RequestVerifyVoteExtension&) {
  pb::ResponseVerifyVoteExtension resp;
  resp.set_status(pb::ResponseVerifyVoteExtension::ACCEPT);
  return resp;
}

Result<pb::ResponseFinalizeBlock> BaseApplication::FinalizeBlock(const CallContext&,
                                                                 const pb::RequestFinalizeBlock& req) {
  pb::ResponseFinalizeBlock resp;
  // Reserve only sets aside capacity; the loop creates the entries. Results are matched to
  // transactions by position, so the counts must be equal.
  resp.mutable_tx_results()->Reserve(req.txs_size());
  for (int i = 0; i < req.txs_size(); ++i) resp.add_tx_results();
  return resp;
}

}  // namespace engine::aci::types
