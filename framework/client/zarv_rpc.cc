/*
 * Adapts an engine RPC client to ZarvRPC by plain forwarding. NewZarvRPC wraps the client in
 * engineZarvRPC, whose methods hand their arguments to the client's method of the same name and
 * return its Result as it is, errors included. The adapter adds no caching, retries or locking, so
 * those properties are the client's own.
 */
#include "framework/client/zarv_rpc.h"

#include <utility>

namespace framework::client {

namespace {

// Reached only through NewZarvRPC, which turns a null client away; the methods therefore use c_
// without checking it.
class engineZarvRPC final : public ZarvRPC {
 public:
  explicit engineZarvRPC(std::shared_ptr<engine::rpc::client::Client> c) : c_(std::move(c)) {}

  Result<ResultACIInfo> ACIInfo(const RequestContextRef& ctx) override { return c_->ACIInfo(ctx); }
  Result<ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                  const HexBytes& data) override {
    return c_->ACIQuery(ctx, path, data);
  }
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                             const HexBytes& data, ACIQueryOptions opts) override {
    return c_->ACIQueryWithOptions(ctx, path, data, opts);
  }
  // An absent height is passed on as absent, not replaced by a number here, so the choice of the
  // latest block is left to the client.
  Result<ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height) override {
    return c_->Block(ctx, height);
  }
  Result<ResultBlock> BlockByHash(const RequestContextRef& ctx, const Bytes& hash) override {
    return c_->BlockByHash(ctx, hash);
  }
  Result<ResultBlockResults> BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) override {
    return c_->BlockResults(ctx, height);
  }
  // Absent page and per_page also go through as they are: paging defaults and limits are not
  // applied at this level.
  Result<ResultBlockSearch> BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                        std::optional<int> page, std::optional<int> per_page,
                                        const std::string& order_by) override {
    return c_->BlockSearch(ctx, query, page, per_page, order_by);
  }
  Result<ResultBlockchainInfo> BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                              int64_t max_height) override {
    return c_->BlockchainInfo(ctx, min_height, max_height);
  }
  Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) override {
    return c_->BroadcastTxAsync(ctx, tx);
  }
  // The one broadcast call with its own result type; the async and sync forms share
  // ResultBroadcastTx.
  Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) override {
    return c_->BroadcastTxCommit(ctx, tx);
  }
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) override {
    return c_->BroadcastTxSync(ctx, tx);
  }
  Result<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) override {
    return c_->Commit(ctx, height);
  }
  Result<ResultStatus> Status(const RequestContextRef& ctx) override { return c_->Status(ctx); }
  Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) override {
    return c_->Tx(ctx, hash, prove);
  }
  Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                  std::optional<int> page, std::optional<int> per_page,
                                  const std::string& order_by) override {
    return c_->TxSearch(ctx, query, prove, page, per_page, order_by);
  }
  Result<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                      std::optional<int> page, std::optional<int> per_page) override {
    return c_->Validators(ctx, height, page, per_page);
  }

 private:
  // Shared ownership keeps the client alive as long as the adapter, even if its maker lets go of
  // it first.
  std::shared_ptr<engine::rpc::client::Client> c_;
};

}  // namespace

std::shared_ptr<ZarvRPC> NewZarvRPC(std::shared_ptr<engine::rpc::client::Client> client) {
  // Null in, null out: a caller can test the returned pointer instead of failing at the first
  // call.
  if (!client) return nullptr;
  return std::make_shared<engineZarvRPC>(std::move(client));
}

}  // namespace framework::client
