// ZarvRPC: the engine RPC calls the client Context makes, and nothing more.
// Both the HTTP RPC client (the command line's) and the in-process client
// (the node's own services') stand behind it through NewZarvRPC; tests fake
// it. Each method means the engine RPC method of the same name, under the
// call context given first, and may be called from many threads at once
// when the client underneath allows it (both engine clients do).
#ifndef FRAMEWORK_CLIENT_ZARV_RPC_H_
#define FRAMEWORK_CLIENT_ZARV_RPC_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/rpc/client/client.h"

namespace framework::client {

class ZarvRPC {
 public:
  using RequestContextRef = engine::rpc::client::RequestContextRef;
  using HexBytes = engine::rpc::client::HexBytes;
  using Bytes = engine::rpc::client::Bytes;
  template <typename T>
  using Result = engine::rpc::client::Result<T>;
  using ACIQueryOptions = engine::rpc::client::ACIQueryOptions;
  using ResultACIInfo = engine::rpc::client::ResultACIInfo;
  using ResultACIQuery = engine::rpc::client::ResultACIQuery;
  using ResultBlock = engine::rpc::client::ResultBlock;
  using ResultBlockResults = engine::rpc::client::ResultBlockResults;
  using ResultBlockSearch = engine::rpc::client::ResultBlockSearch;
  using ResultBlockchainInfo = engine::rpc::client::ResultBlockchainInfo;
  using ResultBroadcastTx = engine::rpc::client::ResultBroadcastTx;
  using ResultBroadcastTxCommit = engine::rpc::client::ResultBroadcastTxCommit;
  using ResultCommit = engine::rpc::client::ResultCommit;
  using ResultStatus = engine::rpc::client::ResultStatus;
  using ResultTx = engine::rpc::client::ResultTx;
  using ResultTxSearch = engine::rpc::client::ResultTxSearch;
  using ResultValidators = engine::rpc::client::ResultValidators;

  virtual ~ZarvRPC() = default;
  virtual Result<ResultACIInfo> ACIInfo(const RequestContextRef& ctx) = 0;
  virtual Result<ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                          const HexBytes& data) = 0;
  virtual Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                                     const HexBytes& data, ACIQueryOptions opts) = 0;
  // Absent height: the latest block.
  virtual Result<ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultBlock> BlockByHash(const RequestContextRef& ctx, const Bytes& hash) = 0;
  virtual Result<ResultBlockResults> BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultBlockSearch> BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                                std::optional<int> page, std::optional<int> per_page,
                                                const std::string& order_by) = 0;
  virtual Result<ResultBlockchainInfo> BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                                      int64_t max_height) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultStatus> Status(const RequestContextRef& ctx) = 0;
  virtual Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) = 0;
  virtual Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                          std::optional<int> page, std::optional<int> per_page,
                                          const std::string& order_by) = 0;
  virtual Result<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                              std::optional<int> page, std::optional<int> per_page) = 0;
};

// The engine client's calls as ZarvRPC, each passed on unchanged. The
// adapter shares the client; whoever made it starts and stops it. Null for
// a null client.
std::shared_ptr<ZarvRPC> NewZarvRPC(std::shared_ptr<engine::rpc::client::Client> client);

}  // namespace framework::client

#endif  // FRAMEWORK_CLIENT_ZARV_RPC_H_
