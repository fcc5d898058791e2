// The application interface: the sixteen calls by which the consensus engine
// drives the replicated application, and BaseApplication, which answers each
// with a fixed default.
//
// Every call has the form
//   Result<ResponseX> X(const CallContext& ctx, const RequestX& req);
// The context carries cancellation and keyed values (the in-process client's
// lock-free marker); an application may ignore it. A call answers its
// response or an error; an error is the application's failure, which the
// socket server turns into an exception response.
//
// Threads: the in-process clients serialise the calls under one lock, except
// InsertTx, ReapTxs and a CheckTx whose context is lock-free (see
// engine/aci/client/local_client.h); an application makes those safe itself.
#ifndef ENGINE_ACI_TYPES_APPLICATION_H_
#define ENGINE_ACI_TYPES_APPLICATION_H_

#include "engine/aci/types/fwd.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::aci::types {

using CallContext = framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

class Application {
 public:
  virtual ~Application() = default;

#define QV_ACI_DECLARE(Name, field)                                       \
  virtual Result<olvenar::aci::Response##Name> Name(const CallContext& ctx, \
                                                    const olvenar::aci::Request##Name& req) = 0;
  QV_ACI_CALLS(QV_ACI_DECLARE)
#undef QV_ACI_DECLARE
};

// What an application may do of a new transaction's check before the
// in-process client takes its lock (verify its signatures into a cache that
// the locked check reads, say). Called from any thread beside any other
// call; it decides nothing, so whatever it does or fails to do, the locked
// CheckTx answers alone. An application offers it by deriving from it too.
class CheckTxPreparer {
 public:
  virtual ~CheckTxPreparer() = default;
  virtual void PrepareCheckTx(const olvenar::aci::RequestCheckTx& req) = 0;
};

// Never fails. Answers:
//   Info, Query, InitChain, Commit, ListSnapshots, LoadSnapshotChunk,
//   ExtendVote, ReapTxs, CheckTx, InsertTx    the empty response
//   OfferSnapshot, ApplySnapshotChunk          result UNKNOWN
//   PrepareProposal                            the request's transactions
//                                              cut to max_tx_bytes (below)
//   ProcessProposal, VerifyVoteExtension       status ACCEPT
//   FinalizeBlock                              one empty result per
//                                              transaction, nothing else
// An application derives from it and overrides what it needs.
class BaseApplication : public Application {
 public:
#define QV_ACI_DECLARE(Name, field)                                                \
  Result<olvenar::aci::Response##Name> Name(const CallContext& ctx,               \
                                            const olvenar::aci::Request##Name& req) override;
  QV_ACI_CALLS(QV_ACI_DECLARE)
#undef QV_ACI_DECLARE
};

}  // namespace engine::aci::types

#endif  // ENGINE_ACI_TYPES_APPLICATION_H_
