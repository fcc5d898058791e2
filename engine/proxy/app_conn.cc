/*
 * Splits the application client into four narrower connections, for consensus, mempool, queries
 * and snapshots, and times the calls that pass through. Each connection binds its histograms while
 * it is being built; a call then starts a Timer on one of them, forwards to the client and returns
 * the client's result unchanged. Error and SetResponseCallback are forwarded untimed. Callers get
 * the connections through the New functions, as interface pointers.
 */
#include "engine/proxy/app_conn.h"

#include <chrono>

#include "olvenar/aci/types.pb.h"

namespace engine::proxy {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
using engine::libs::metrics::Histogram;

namespace {

// Observes the seconds since its making when it goes, on every way out.
// A histogram that keeps nothing costs no clock reads: the mempool's every
// check passes here.
class Timer {
 public:
  // Discards() is asked once and the answer kept, so the destructor never observes a start time
  // that was not taken.
  explicit Timer(Histogram& h)
      : h_(h), timed_(!h.Discards()), start_(timed_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  ~Timer() {
    // A duration<double> counts in seconds, so 250 ms is observed as 0.25. This runs once the
    // return value is built, so the whole client call is included.
    if (timed_) h_.Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
  }
  // A copy would observe the same call a second time.
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

 private:
  Histogram& h_;
  // Must stay declared before start_: members are initialised in declaration order, and start_
  // reads it.
  const bool timed_;
  std::chrono::steady_clock::time_point start_;
};

// What every connection holds: its client, the shared metrics, and the
// histogram bound to each of its methods once.
class conn {
 public:
  // As the first base of each connection, this is complete before the derived members call bind().
  // `metrics` must not be null, since bind() dereferences it during construction.
  conn(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics)
      : metrics_(std::move(metrics)), appConn_(std::move(client)) {}

 protected:
  // With() takes label names and values in turn. Binding once spares every call the building of
  // these strings and the lookup.
  std::shared_ptr<Histogram> bind(std::string_view method, std::string_view type = "sync") const {
    return metrics_->MethodTimingSeconds->With({"method", std::string(method), "type", std::string(type)});
  }

  std::shared_ptr<Metrics> metrics_;
  // Shared, so the client lives at least as long as any connection that holds it.
  std::shared_ptr<Client> appConn_;
};

// An operation that passes its context and request to the client's of the
// same name, timed under the histogram h_<Name>.
#define QV_TIMED_CALL(Name)                                                                        \
  Result<pb::Response##Name> Name(const CallContext& ctx, const pb::Request##Name& req) override { \
    Timer t(*h_##Name);                                                                            \
    return appConn_->Name(ctx, req);                                                               \
  }

class appConnConsensus final : public conn, public AppConnConsensus {
 public:
  using conn::conn;

  // Written out because it takes no request from the caller and sends an empty one, which the
  // macro's signature does not fit.
  Result<pb::ResponseCommit> Commit(const CallContext& ctx) override {
    Timer t(*h_Commit);
    return appConn_->Commit(ctx, pb::RequestCommit());
  }
  // Inside the class, Error names this method, so the type has to be written as fe::Error.
  fe::Error Error() const override { return appConn_->Error(); }
  // Expands to a method from RequestExtendVote to ResponseExtendVote, timed under h_ExtendVote. A
  // new operation therefore needs a histogram member of exactly that name below.
  QV_TIMED_CALL(ExtendVote)
  QV_TIMED_CALL(FinalizeBlock)
  QV_TIMED_CALL(InitChain)
  QV_TIMED_CALL(PrepareProposal)
  QV_TIMED_CALL(ProcessProposal)
  QV_TIMED_CALL(VerifyVoteExtension)

 private:
  // The strings become values of the `method` label, so changing one renames the series that
  // dashboards read.
  const std::shared_ptr<Histogram> h_Commit = bind("commit");
  const std::shared_ptr<Histogram> h_ExtendVote = bind("extend_vote");
  const std::shared_ptr<Histogram> h_FinalizeBlock = bind("finalize_block");
  const std::shared_ptr<Histogram> h_InitChain = bind("init_chain");
  const std::shared_ptr<Histogram> h_PrepareProposal = bind("prepare_proposal");
  const std::shared_ptr<Histogram> h_ProcessProposal = bind("process_proposal");
  const std::shared_ptr<Histogram> h_VerifyVoteExtension = bind("verify_vote_extension");
};

class appConnMempool final : public conn, public AppConnMempool {
 public:
  using conn::conn;

  QV_TIMED_CALL(CheckTx)
  Result<std::shared_ptr<engine::aci::client::ReqRes>> CheckTxAsync(const CallContext& ctx,
                                                                    const pb::RequestCheckTx& req) override {
    // Measures only until the client returns the ReqRes; anything that happens to it afterwards is
    // not counted.
    Timer t(*h_CheckTxAsync);
    return appConn_->CheckTxAsync(ctx, req);
  }
  fe::Error Error() const override { return appConn_->Error(); }
  // Returns a bare error with no response message, so the macro cannot produce it.
  fe::Error Flush(const CallContext& ctx) override {
    Timer t(*h_Flush);
    return appConn_->Flush(ctx);
  }
  QV_TIMED_CALL(InsertTx)
  QV_TIMED_CALL(ReapTxs)
  void SetResponseCallback(engine::aci::client::Callback cb) override { appConn_->SetResponseCallback(std::move(cb)); }

 private:
  const std::shared_ptr<Histogram> h_CheckTx = bind("check_tx");
  // Shares the method label with CheckTx and is told apart by its type, "async".
  const std::shared_ptr<Histogram> h_CheckTxAsync = bind("check_tx", "async");
  const std::shared_ptr<Histogram> h_Flush = bind("flush");
  const std::shared_ptr<Histogram> h_InsertTx = bind("insert_tx");
  const std::shared_ptr<Histogram> h_ReapTxs = bind("reap_txs");
};

class appConnQuery final : public conn, public AppConnQuery {
 public:
  using conn::conn;

  // Takes the text itself where the macro would expect a RequestEcho.
  Result<pb::ResponseEcho> Echo(const CallContext& ctx, std::string_view msg) override {
    Timer t(*h_Echo);
    return appConn_->Echo(ctx, msg);
  }
  fe::Error Error() const override { return appConn_->Error(); }
  QV_TIMED_CALL(Info)
  QV_TIMED_CALL(Query)

 private:
  const std::shared_ptr<Histogram> h_Echo = bind("echo");
  const std::shared_ptr<Histogram> h_Info = bind("info");
  const std::shared_ptr<Histogram> h_Query = bind("query");
};

class appConnSnapshot final : public conn, public AppConnSnapshot {
 public:
  using conn::conn;

  QV_TIMED_CALL(ApplySnapshotChunk)
  fe::Error Error() const override { return appConn_->Error(); }
  QV_TIMED_CALL(ListSnapshots)
  QV_TIMED_CALL(LoadSnapshotChunk)
  QV_TIMED_CALL(OfferSnapshot)

 private:
  const std::shared_ptr<Histogram> h_ApplySnapshotChunk = bind("apply_snapshot_chunk");
  const std::shared_ptr<Histogram> h_ListSnapshots = bind("list_snapshots");
  const std::shared_ptr<Histogram> h_LoadSnapshotChunk = bind("load_snapshot_chunk");
  const std::shared_ptr<Histogram> h_OfferSnapshot = bind("offer_snapshot");
};

#undef QV_TIMED_CALL

}  // namespace

// The concrete classes are local to this file, so these functions are the way to make them. Both
// pointers are shared, and one Metrics can serve several connections.
std::shared_ptr<AppConnConsensus> NewAppConnConsensus(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics) {
  return std::make_shared<appConnConsensus>(std::move(client), std::move(metrics));
}
std::shared_ptr<AppConnMempool> NewAppConnMempool(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics) {
  return std::make_shared<appConnMempool>(std::move(client), std::move(metrics));
}
std::shared_ptr<AppConnQuery> NewAppConnQuery(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics) {
  return std::make_shared<appConnQuery>(std::move(client), std::move(metrics));
}
std::shared_ptr<AppConnSnapshot> NewAppConnSnapshot(std::shared_ptr<Client> client, std::shared_ptr<Metrics> metrics) {
  return std::make_shared<appConnSnapshot>(std::move(client), std::move(metrics));
}

}  // namespace engine::proxy
