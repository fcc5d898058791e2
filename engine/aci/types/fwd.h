// Declarations of the application-interface records (olvenar/aci/types.proto)
// for headers that only name them, and the list of the sixteen calls.
#ifndef ENGINE_ACI_TYPES_FWD_H_
#define ENGINE_ACI_TYPES_FWD_H_

namespace olvenar::aci {
class CommitInfo;
class Event;
class EventAttribute;
class ExecTxResult;
class ExtendedCommitInfo;
class Misbehavior;
class Request;
class RequestApplySnapshotChunk;
class RequestCheckTx;
class RequestCommit;
class RequestEcho;
class RequestExtendVote;
class RequestFinalizeBlock;
class RequestFlush;
class RequestInfo;
class RequestInitChain;
class RequestInsertTx;
class RequestListSnapshots;
class RequestLoadSnapshotChunk;
class RequestOfferSnapshot;
class RequestPrepareProposal;
class RequestProcessProposal;
class RequestQuery;
class RequestReapTxs;
class RequestVerifyVoteExtension;
class Response;
class ResponseApplySnapshotChunk;
class ResponseCheckTx;
class ResponseCommit;
class ResponseEcho;
class ResponseException;
class ResponseExtendVote;
class ResponseFinalizeBlock;
class ResponseFlush;
class ResponseInfo;
class ResponseInitChain;
class ResponseInsertTx;
class ResponseListSnapshots;
class ResponseLoadSnapshotChunk;
class ResponseOfferSnapshot;
class ResponsePrepareProposal;
class ResponseProcessProposal;
class ResponseQuery;
class ResponseReapTxs;
class ResponseVerifyVoteExtension;
class Snapshot;
class TxResult;
class Validator;
class ValidatorUpdate;
}  // namespace olvenar::aci

// X(Name, field) for each call of the application, in slot order: the
// request is olvenar::aci::Request##Name, the response Response##Name, and
// `field` names the alternative of both envelopes (whose case constant is
// k##Name).
#define QV_ACI_CALLS(X)                          \
  X(ApplySnapshotChunk, apply_snapshot_chunk)    \
  X(CheckTx, check_tx)                           \
  X(Commit, commit)                              \
  X(ExtendVote, extend_vote)                     \
  X(FinalizeBlock, finalize_block)               \
  X(Info, info)                                  \
  X(InitChain, init_chain)                       \
  X(InsertTx, insert_tx)                         \
  X(ListSnapshots, list_snapshots)               \
  X(LoadSnapshotChunk, load_snapshot_chunk)      \
  X(OfferSnapshot, offer_snapshot)               \
  X(PrepareProposal, prepare_proposal)           \
  X(ProcessProposal, process_proposal)           \
  X(Query, query)                                \
  X(ReapTxs, reap_txs)                           \
  X(VerifyVoteExtension, verify_vote_extension)

#endif  // ENGINE_ACI_TYPES_FWD_H_
