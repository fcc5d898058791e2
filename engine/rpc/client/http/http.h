// The typed RPC client of a remote node: one method per JSON-RPC method of
// the node, each sending exactly its named parameters through the JSON-RPC
// HTTP client and decoding the answer into its result record. The same
// methods queue into a BatchHTTP and go out in one POST. Events go over a
// websocket, dialled only by Start.
//
// Typed methods may be called from any number of threads at once and need
// no Start. The remote may hold a password: String and errors show it as
// "xxxxx"; Remote returns it as given.
#ifndef ENGINE_RPC_CLIENT_HTTP_HTTP_H_
#define ENGINE_RPC_CLIENT_HTTP_HTTP_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/rpc/client/client.h"
#include "engine/rpc/client/http/ws_events.h"
#include "engine/rpc/jsonrpc/client/http_json_client.h"

namespace engine::rpc::client::http {

namespace jc = engine::rpc::jsonrpc::client;

// The typed methods over a Caller: each returns the record the answer
// fills (at once for a Client, at Send for a batch).
class baseRPCClient {
 public:
  explicit baseRPCClient(jc::Caller* caller) : caller_(caller) {}

  template <typename T>
  using R = Result<std::shared_ptr<T>>;

  R<ResultStatus> Status(const RequestContextRef& ctx);
  R<ResultACIInfo> ACIInfo(const RequestContextRef& ctx);
  R<ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path, const HexBytes& data);
  R<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path, const HexBytes& data,
                                        ACIQueryOptions opts);
  R<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx);
  R<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx);
  R<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx);
  R<ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit);
  R<ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef& ctx);
  R<ResultCheckTx> CheckTx(const RequestContextRef& ctx, const Bytes& tx);
  R<ResultNetInfo> NetInfo(const RequestContextRef& ctx);
  R<ResultDumpConsensusState> DumpConsensusState(const RequestContextRef& ctx);
  R<ResultConsensusState> ConsensusState(const RequestContextRef& ctx);
  R<ResultConsensusParams> ConsensusParams(const RequestContextRef& ctx, std::optional<int64_t> height);
  R<ResultHealth> Health(const RequestContextRef& ctx);
  R<ResultBlockchainInfo> BlockchainInfo(const RequestContextRef& ctx, int64_t min_height, int64_t max_height);
  R<ResultGenesis> Genesis(const RequestContextRef& ctx);
  R<ResultGenesisChunk> GenesisChunked(const RequestContextRef& ctx, unsigned chunk);
  R<ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height);
  R<ResultBlock> BlockByHash(const RequestContextRef& ctx, const Bytes& hash);
  R<ResultBlockResults> BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height);
  R<ResultHeader> Header(const RequestContextRef& ctx, std::optional<int64_t> height);
  R<ResultHeader> HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash);
  R<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height);
  R<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove);
  R<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                             std::optional<int> page, std::optional<int> per_page, const std::string& order_by);
  R<ResultBlockSearch> BlockSearch(const RequestContextRef& ctx, const std::string& query, std::optional<int> page,
                                   std::optional<int> per_page, const std::string& order_by);
  R<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                 std::optional<int> page, std::optional<int> per_page);
  R<ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev);

 private:
  template <typename T>
  R<T> call(const RequestContextRef& ctx, const std::string& method, const jc::Params& params);
  jc::Caller* caller_;
};

// Typed methods queued; Send returns the queued records in order (see
// RequestBatch) and always empties the batch.
class BatchHTTP final : public baseRPCClient {
 public:
  explicit BatchHTTP(std::shared_ptr<jc::RequestBatch> batch) : baseRPCClient(batch.get()), rpcBatch_(batch) {}
  Result<std::vector<jc::BatchResult>> Send(const RequestContextRef& ctx) { return rpcBatch_->Send(ctx); }
  size_t Clear() { return rpcBatch_->Clear(); }
  size_t Count() { return rpcBatch_->Count(); }

 private:
  std::shared_ptr<jc::RequestBatch> rpcBatch_;
};

class HTTP final : public RemoteClient {
 public:
  static Result<std::unique_ptr<HTTP>> New(const std::string& remote, const std::string& ws_endpoint);
  // An overall limit of `seconds` per request.
  static Result<std::unique_ptr<HTTP>> NewWithTimeout(const std::string& remote, const std::string& ws_endpoint,
                                                      unsigned seconds);
  // "nil http.Client provided" for an absent client.
  static Result<std::unique_ptr<HTTP>> NewWithClient(const std::string& remote, const std::string& ws_endpoint,
                                                     std::shared_ptr<jc::HTTPClient> client);

  std::unique_ptr<BatchHTTP> NewBatch();
  std::string Remote() const override { return remote_; }
  // Largest answer read, over HTTP and websocket alike; absent: unbounded.
  void SetMaxResponseBytes(std::optional<size_t> limit);
  WSEvents& events() { return *events_; }

  Result<ResultACIInfo> ACIInfo(const RequestContextRef& ctx) override;
  Result<ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                  const HexBytes& data) override;
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                             const HexBytes& data, ACIQueryOptions opts) override;
  Result<ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultBlock> BlockByHash(const RequestContextRef& ctx, const Bytes& hash) override;
  Result<ResultBlockResults> BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultBlockSearch> BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                        std::optional<int> page, std::optional<int> per_page,
                                        const std::string& order_by) override;
  Result<ResultBlockchainInfo> BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                              int64_t max_height) override;
  Result<ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef& ctx,
                                                    const engine::types::EvidencePtr& ev) override;
  Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) override;
  Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) override;
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) override;
  Result<ResultCheckTx> CheckTx(const RequestContextRef& ctx, const Bytes& tx) override;
  Result<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultConsensusParams> ConsensusParams(const RequestContextRef& ctx,
                                                std::optional<int64_t> height) override;
  Result<ResultConsensusState> ConsensusState(const RequestContextRef& ctx) override;
  Result<ResultDumpConsensusState> DumpConsensusState(const RequestContextRef& ctx) override;
  Result<ResultGenesis> Genesis(const RequestContextRef& ctx) override;
  Result<ResultGenesisChunk> GenesisChunked(const RequestContextRef& ctx, unsigned chunk) override;
  Result<ResultHeader> Header(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultHeader> HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash) override;
  Result<ResultHealth> Health(const RequestContextRef& ctx) override;
  Result<ResultNetInfo> NetInfo(const RequestContextRef& ctx) override;
  Result<ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef& ctx) override;
  Result<ResultStatus> Status(const RequestContextRef& ctx) override;
  Result<EventChannel> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                 const std::string& query, std::optional<int> capacity = std::nullopt) override;
  Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) override;
  Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                  std::optional<int> page, std::optional<int> per_page,
                                  const std::string& order_by) override;
  Result<ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) override;
  framework::errors::Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                       const std::string& query) override;
  framework::errors::Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) override;
  Result<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                      std::optional<int> page, std::optional<int> per_page) override;

  // The event part's lifecycle.
  bool IsRunning() const override { return events_->IsRunning(); }
  framework::errors::Error OnReset() override { return events_->OnReset(); }
  framework::errors::Error OnStart() override { return events_->OnStart(); }
  void OnStop() override { events_->OnStop(); }
  framework::core::NotificationRef Quit() const override { return events_->Quit(); }
  framework::errors::Error Reset() override { return events_->Reset(); }
  // The event part's logger only.
  void SetLogger(engine::libs::log::LoggerRef logger) override { events_->SetLogger(std::move(logger)); }
  framework::errors::Error Start() override { return events_->Start(); }
  framework::errors::Error Stop() override { return events_->Stop(); }
  std::string String() const override { return events_->String(); }

 private:
  HTTP() : base_(nullptr) {}
  std::string remote_;
  std::shared_ptr<jc::Client> rpc_;
  baseRPCClient base_;
  std::unique_ptr<WSEvents> events_;
};

}  // namespace engine::rpc::client::http

#endif  // ENGINE_RPC_CLIENT_HTTP_HTTP_H_
