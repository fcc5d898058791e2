// The four application connections: narrow interfaces over one client each,
// for block execution and votes (consensus), transaction checks (mempool),
// information and queries (query) and state sync (snapshot).
//
// Every operation but Error and SetResponseCallback is timed into the
// shared histogram under its method label ("finalize_block", ...) and type
// "sync" ("async" for CheckTxAsync), on every way out: a result, an error or
// an exception. The time includes the wait for the clients' shared lock.
// Results and errors pass unchanged; nothing is retried. The connections
// hold no lock of their own.
#ifndef ENGINE_PROXY_APP_CONN_H_
#define ENGINE_PROXY_APP_CONN_H_

#include <memory>
#include <string_view>

#include "engine/aci/client/client.h"
#include "engine/proxy/metrics.h"

namespace engine::proxy {

using engine::aci::client::CallContext;
using engine::aci::client::Client;
using framework::errors::Result;

class AppConnConsensus {
 public:
  virtual ~AppConnConsensus() = default;
  // Sends an empty commit request.
  virtual Result<olvenar::aci::ResponseCommit> Commit(const CallContext& ctx) = 0;
  virtual framework::errors::Error Error() const = 0;
  virtual Result<olvenar::aci::ResponseExtendVote> ExtendVote(const CallContext& ctx,
                                                              const olvenar::aci::RequestExtendVote& req) = 0;
  virtual Result<olvenar::aci::ResponseFinalizeBlock> FinalizeBlock(const CallContext& ctx,
                                                                    const olvenar::aci::RequestFinalizeBlock& req) = 0;
  virtual Result<olvenar::aci::ResponseInitChain> InitChain(const CallContext& ctx,
                                                            const olvenar::aci::RequestInitChain& req) = 0;
  virtual Result<olvenar::aci::ResponsePrepareProposal> PrepareProposal(
      const CallContext& ctx, const olvenar::aci::RequestPrepareProposal& req) = 0;
  virtual Result<olvenar::aci::ResponseProcessProposal> ProcessProposal(
      const CallContext& ctx, const olvenar::aci::RequestProcessProposal& req) = 0;
  virtual Result<olvenar::aci::ResponseVerifyVoteExtension> VerifyVoteExtension(
      const CallContext& ctx, const olvenar::aci::RequestVerifyVoteExtension& req) = 0;
};

class AppConnMempool {
 public:
  virtual ~AppConnMempool() = default;
  virtual Result<olvenar::aci::ResponseCheckTx> CheckTx(const CallContext& ctx,
                                                        const olvenar::aci::RequestCheckTx& req) = 0;
  virtual Result<std::shared_ptr<engine::aci::client::ReqRes>> CheckTxAsync(
      const CallContext& ctx, const olvenar::aci::RequestCheckTx& req) = 0;
  virtual framework::errors::Error Error() const = 0;
  virtual framework::errors::Error Flush(const CallContext& ctx) = 0;
  virtual Result<olvenar::aci::ResponseInsertTx> InsertTx(const CallContext& ctx,
                                                          const olvenar::aci::RequestInsertTx& req) = 0;
  virtual Result<olvenar::aci::ResponseReapTxs> ReapTxs(const CallContext& ctx,
                                                        const olvenar::aci::RequestReapTxs& req) = 0;
  virtual void SetResponseCallback(engine::aci::client::Callback cb) = 0;
};

class AppConnQuery {
 public:
  virtual ~AppConnQuery() = default;
  virtual Result<olvenar::aci::ResponseEcho> Echo(const CallContext& ctx, std::string_view msg) = 0;
  virtual framework::errors::Error Error() const = 0;
  virtual Result<olvenar::aci::ResponseInfo> Info(const CallContext& ctx, const olvenar::aci::RequestInfo& req) = 0;
  virtual Result<olvenar::aci::ResponseQuery> Query(const CallContext& ctx,
                                                    const olvenar::aci::RequestQuery& req) = 0;
};

class AppConnSnapshot {
 public:
  virtual ~AppConnSnapshot() = default;
  virtual Result<olvenar::aci::ResponseApplySnapshotChunk> ApplySnapshotChunk(
      const CallContext& ctx, const olvenar::aci::RequestApplySnapshotChunk& req) = 0;
  virtual framework::errors::Error Error() const = 0;
  virtual Result<olvenar::aci::ResponseListSnapshots> ListSnapshots(const CallContext& ctx,
                                                                    const olvenar::aci::RequestListSnapshots& req) = 0;
  virtual Result<olvenar::aci::ResponseLoadSnapshotChunk> LoadSnapshotChunk(
      const CallContext& ctx, const olvenar::aci::RequestLoadSnapshotChunk& req) = 0;
  virtual Result<olvenar::aci::ResponseOfferSnapshot> OfferSnapshot(const CallContext& ctx,
                                                                    const olvenar::aci::RequestOfferSnapshot& req) = 0;
};

std::shared_ptr<AppConnConsensus> NewAppConnConsensus(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics);
std::shared_ptr<AppConnMempool> NewAppConnMempool(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics);
std::shared_ptr<AppConnQuery> NewAppConnQuery(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics);
std::shared_ptr<AppConnSnapshot> NewAppConnSnapshot(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics);

}  // namespace engine::proxy

#endif  // ENGINE_PROXY_APP_CONN_H_
