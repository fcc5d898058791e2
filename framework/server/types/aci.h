// ACI: the application's sixteen calls as the node server sees them. Each
// takes the call's request and answers its response or an error; only Query
// and ExtendVote also take the call's context, and Commit takes nothing.
// The chain's application implements it (over BaseApp); the server presents
// it to the consensus engine through zarvACIWrapper (framework/server/).
#ifndef FRAMEWORK_SERVER_TYPES_ACI_H_
#define FRAMEWORK_SERVER_TYPES_ACI_H_

#include "engine/aci/types/fwd.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace framework::server::types {

using errors::Result;

class ACI {
 public:
  virtual ~ACI() = default;
  virtual Result<olvenar::aci::ResponseApplySnapshotChunk> ApplySnapshotChunk(
      const olvenar::aci::RequestApplySnapshotChunk& req) = 0;
  virtual Result<olvenar::aci::ResponseCheckTx> CheckTx(const olvenar::aci::RequestCheckTx& req) = 0;
  virtual Result<olvenar::aci::ResponseCommit> Commit() = 0;
  virtual Result<olvenar::aci::ResponseExtendVote> ExtendVote(const core::RequestContextRef& ctx,
                                                              const olvenar::aci::RequestExtendVote& req) = 0;
  virtual Result<olvenar::aci::ResponseFinalizeBlock> FinalizeBlock(const olvenar::aci::RequestFinalizeBlock& req) = 0;
  virtual Result<olvenar::aci::ResponseInfo> Info(const olvenar::aci::RequestInfo& req) = 0;
  virtual Result<olvenar::aci::ResponseInitChain> InitChain(const olvenar::aci::RequestInitChain& req) = 0;
  virtual Result<olvenar::aci::ResponseInsertTx> InsertTx(const olvenar::aci::RequestInsertTx& req) = 0;
  virtual Result<olvenar::aci::ResponseListSnapshots> ListSnapshots(const olvenar::aci::RequestListSnapshots& req) = 0;
  virtual Result<olvenar::aci::ResponseLoadSnapshotChunk> LoadSnapshotChunk(
      const olvenar::aci::RequestLoadSnapshotChunk& req) = 0;
  virtual Result<olvenar::aci::ResponseOfferSnapshot> OfferSnapshot(const olvenar::aci::RequestOfferSnapshot& req) = 0;
  virtual Result<olvenar::aci::ResponsePrepareProposal> PrepareProposal(
      const olvenar::aci::RequestPrepareProposal& req) = 0;
  virtual Result<olvenar::aci::ResponseProcessProposal> ProcessProposal(
      const olvenar::aci::RequestProcessProposal& req) = 0;
  virtual Result<olvenar::aci::ResponseQuery> Query(const core::RequestContextRef& ctx,
                                                    const olvenar::aci::RequestQuery& req) = 0;
  virtual Result<olvenar::aci::ResponseReapTxs> ReapTxs(const olvenar::aci::RequestReapTxs& req) = 0;
  virtual Result<olvenar::aci::ResponseVerifyVoteExtension> VerifyVoteExtension(
      const olvenar::aci::RequestVerifyVoteExtension& req) = 0;
  // Work of a new transaction's check that may run before, and beside, the
  // engine's serialised calls; it decides nothing (engine CheckTxPreparer).
  virtual void PrepareCheckTx(const olvenar::aci::RequestCheckTx&) {}
};

}  // namespace framework::server::types

#endif  // FRAMEWORK_SERVER_TYPES_ACI_H_
