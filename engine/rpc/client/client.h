// The RPC client: how a program that is not the consensus engine (the node's
// own services, the command line, the light client) asks a node for
// blocks, transactions and state, and follows its events. The typed HTTP
// client (http/) and the in-process client implement it; every typed
// method may be called from many threads at once.
#ifndef ENGINE_RPC_CLIENT_CLIENT_H_
#define ENGINE_RPC_CLIENT_CLIENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/service/service.h"
#include "engine/rpc/core/types/responses.h"
#include "engine/types/evidence.h"
#include "framework/core/bytes.h"
#include "framework/core/queue.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace engine::rpc::client {

using engine::libs::bytes::HexBytes;
using framework::core::Bytes;
using framework::core::RequestContextRef;
using framework::errors::Result;

namespace ctypes = engine::rpc::core::types;
using ctypes::ResultACIInfo;
using ctypes::ResultACIQuery;
using ctypes::ResultBlock;
using ctypes::ResultBlockchainInfo;
using ctypes::ResultBlockResults;
using ctypes::ResultBlockSearch;
using ctypes::ResultBroadcastEvidence;
using ctypes::ResultBroadcastTx;
using ctypes::ResultBroadcastTxCommit;
using ctypes::ResultCheckTx;
using ctypes::ResultCommit;
using ctypes::ResultConsensusParams;
using ctypes::ResultConsensusState;
using ctypes::ResultDumpConsensusState;
using ctypes::ResultEvent;
using ctypes::ResultGenesis;
using ctypes::ResultGenesisChunk;
using ctypes::ResultHeader;
using ctypes::ResultHealth;
using ctypes::ResultNetInfo;
using ctypes::ResultStatus;
using ctypes::ResultTx;
using ctypes::ResultTxSearch;
using ctypes::ResultUnconfirmedTxs;
using ctypes::ResultValidators;

struct ACIQueryOptions {
  int64_t Height = 0;
  bool Prove = false;
};

// One subscription's events; read with Receive. Never closed.
using EventQueue = framework::core::Queue<ResultEvent>;
using EventChannel = std::shared_ptr<EventQueue>;

// Absent optional arguments are not sent: the node applies its default.
class Client : public engine::libs::service::Service {
 public:
  ~Client() override = default;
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
  virtual Result<ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef& ctx,
                                                            const engine::types::EvidencePtr& ev) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultCheckTx> CheckTx(const RequestContextRef& ctx, const Bytes& tx) = 0;
  virtual Result<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultConsensusParams> ConsensusParams(const RequestContextRef& ctx,
                                                        std::optional<int64_t> height) = 0;
  virtual Result<ResultConsensusState> ConsensusState(const RequestContextRef& ctx) = 0;
  virtual Result<ResultDumpConsensusState> DumpConsensusState(const RequestContextRef& ctx) = 0;
  virtual Result<ResultGenesis> Genesis(const RequestContextRef& ctx) = 0;
  virtual Result<ResultGenesisChunk> GenesisChunked(const RequestContextRef& ctx, unsigned chunk) = 0;
  virtual Result<ResultHeader> Header(const RequestContextRef& ctx, std::optional<int64_t> height) = 0;
  virtual Result<ResultHeader> HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash) = 0;
  virtual Result<ResultHealth> Health(const RequestContextRef& ctx) = 0;
  virtual Result<ResultNetInfo> NetInfo(const RequestContextRef& ctx) = 0;
  virtual Result<ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef& ctx) = 0;
  virtual Result<ResultStatus> Status(const RequestContextRef& ctx) = 0;
  // The subscriber name is not sent: the node names subscribers after
  // their connection. Capacity: absent 1; 0 hands each event over.
  virtual Result<EventChannel> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                         const std::string& query, std::optional<int> capacity = std::nullopt) = 0;
  // The in-process client fails an unknown hash with a TxNotFoundError
  // (below); a remote one passes the node's error on.
  virtual Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) = 0;
  virtual Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                          std::optional<int> page, std::optional<int> per_page,
                                          const std::string& order_by) = 0;
  virtual Result<ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) = 0;
  virtual framework::errors::Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                               const std::string& query) = 0;
  virtual framework::errors::Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) = 0;
  virtual Result<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                              std::optional<int> page, std::optional<int> per_page) = 0;
};

// A client of a node elsewhere: Remote is the address as given (it may hold
// a password; show it through RedactRemote).
class RemoteClient : public Client {
 public:
  virtual std::string Remote() const = 0;
};

// The node's answer that it holds no transaction of a hash: "tx (%X) not
// found". Callers recognise it by kind (errors::As), never by its text, so
// another failure that happens to mention "not found" is not mistaken for it.
class TxNotFoundError final : public framework::errors::ErrorValue {
 public:
  explicit TxNotFoundError(Bytes hash) : hash_(std::move(hash)) {}
  std::string Message() const override;
  const Bytes& Hash() const { return hash_; }

 private:
  Bytes hash_;
};

framework::errors::Error NewTxNotFoundError(Bytes hash);

}  // namespace engine::rpc::client

#endif  // ENGINE_RPC_CLIENT_CLIENT_H_
