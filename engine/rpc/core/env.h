// The RPC environment: one record with a reference to every node component
// the RPC methods read, and one operation per JSON-RPC method. The node
// fills it once before its servers start; afterwards no method changes a
// field, so any number of calls may run at once. Each component guards its
// own state (stores, mempool, event bus, switch).
//
// Operations take the call Context first and return their result record or
// an error (only the error's text reaches a JSON-RPC client). The route
// table (routes.h) binds them to method names; the gRPC service calls them
// directly.
//
// Subscriptions (subscribe) start one pump thread each, which writes events
// to the websocket connection of the call. A websocket manager serving
// subscribe must be given OnDisconnect(env.DisconnectHook()): the hook
// removes the connection's subscriptions and ends its pumps before the
// connection goes away. The destructor ends the pumps still running.
#ifndef ENGINE_RPC_CORE_ENV_H_
#define ENGINE_RPC_CORE_ENV_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/config.h"
#include "engine/crypto/crypto.h"
#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/log/logger.h"
#include "engine/mempool/mempool.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"
#include "engine/proxy/app_conn.h"
#include "engine/rpc/core/types/responses.h"
#include "engine/rpc/jsonrpc/types/types.h"
#include "engine/state/indexer/block.h"
#include "engine/state/services.h"
#include "engine/state/store.h"
#include "engine/state/txindex/indexer.h"
#include "engine/types/event_bus.h"
#include "engine/types/evidence.h"
#include "engine/types/genesis.h"
#include "framework/errors/result.h"

namespace engine::rpc::core {

using engine::libs::bytes::HexBytes;
using engine::rpc::jsonrpc::types::Context;
using framework::errors::Error;
using framework::errors::Result;
using Bytes = std::vector<uint8_t>;
using OptInt = std::optional<int64_t>;

// The consensus state machine as the methods see it.
class Consensus {
 public:
  virtual ~Consensus() = default;
  virtual Result<std::string> GetRoundStateJSON() const = 0;
  virtual Result<std::string> GetRoundStateSimpleJSON() const = 0;
};

// True while the component still waits for the node to catch up.
class syncReactor {
 public:
  virtual ~syncReactor() = default;
  virtual bool WaitSync() const = 0;
};

// The peer-to-peer switch.
class peers {
 public:
  virtual ~peers() = default;
  virtual Error AddPersistentPeers(const std::vector<std::string>& addrs) = 0;
  virtual Error AddPrivatePeerIDs(const std::vector<std::string>& ids) = 0;
  virtual Error AddUnconditionalPeerIDs(const std::vector<std::string>& ids) = 0;
  virtual Error DialPeersAsync(const std::vector<std::string>& addrs) = 0;
  virtual const engine::p2p::IPeerSet& Peers() const = 0;
};

// The node's own listening side.
class transport {
 public:
  virtual ~transport() = default;
  virtual bool IsListening() const = 0;
  virtual std::vector<std::string> Listeners() const = 0;
  virtual std::shared_ptr<const engine::p2p::NodeInfo> NodeInfo() const = 0;
};

// "endpoint is closed while node is catching up"
extern const Error ErrEndpointClosedCatchingUp;

// The longest query text subscribe, tx_search and block_search take.
inline constexpr size_t kMaxQueryLength = 512;
// The size of one genesis chunk.
inline constexpr size_t kGenesisChunkSize = 16 * 1024 * 1024;

class Environment {
 public:
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment();

  std::shared_ptr<engine::proxy::AppConnQuery> ProxyAppQuery;
  std::shared_ptr<engine::proxy::AppConnMempool> ProxyAppMempool;
  std::shared_ptr<engine::state::Store> StateStore;
  std::shared_ptr<engine::state::BlockStore> BlockStore;
  std::shared_ptr<engine::state::EvidencePool> EvidencePool;
  std::shared_ptr<Consensus> ConsensusState;
  std::shared_ptr<syncReactor> ConsensusReactor;
  std::shared_ptr<syncReactor> MempoolReactor;
  std::shared_ptr<peers> P2PPeers;
  std::shared_ptr<transport> P2PTransport;
  bool IsAdaptiveSync = false;
  engine::crypto::PubKeyPtr PubKey;
  std::shared_ptr<const engine::types::GenesisDoc> GenDoc;
  engine::state::txindex::TxIndexerPtr TxIndexer;
  engine::state::indexer::BlockIndexerPtr BlockIndexer;
  engine::types::EventBusPtr EventBus;
  std::shared_ptr<engine::mempool::Mempool> Mempool;
  engine::libs::log::LoggerRef Logger = engine::libs::log::NewNopLogger();
  engine::config::RPCConfig Config;

  // Cuts the genesis document into base64 chunks of 16 MiB of its engine
  // JSON; does nothing without a document or when done already. Before
  // serving.
  Error InitGenesisChunks();

  // For OnDisconnect of the websocket manager: removes every subscription
  // of that client and waits for their pumps to end.
  std::function<void(const std::string&)> DisconnectHook();

  // ---- shared helpers ---------------------------------------------------------
  Result<int64_t> getHeight(int64_t latest, OptInt height);
  int64_t latestUncommittedHeight();

  // ---- node, health -----------------------------------------------------------
  Result<types::ResultHealth> Health(Context& ctx);
  Result<types::ResultStatus> Status(Context& ctx);
  Result<types::ResultNetInfo> NetInfo(Context& ctx);
  Result<types::ResultDialSeeds> UnsafeDialSeeds(Context& ctx, std::vector<std::string> seeds);
  Result<types::ResultDialPeers> UnsafeDialPeers(Context& ctx, std::vector<std::string> peers, bool persistent,
                                                 bool unconditional, bool private_);
  Result<types::ResultDumpConsensusState> DumpConsensusState(Context& ctx);
  Result<types::ResultConsensusState> GetConsensusState(Context& ctx);
  Result<types::ResultACIInfo> ACIInfo(Context& ctx);
  // Path, data, height and prove go to the application unchecked: it alone
  // knows what they mean.
  Result<types::ResultACIQuery> ACIQuery(Context& ctx, std::string path, HexBytes data, int64_t height, bool prove);
  Result<types::ResultBroadcastEvidence> BroadcastEvidence(Context& ctx, engine::types::EvidencePtr evidence);

  // ---- blocks and chain -------------------------------------------------------
  Result<types::ResultBlockchainInfo> BlockchainInfo(Context& ctx, int64_t minHeight, int64_t maxHeight);
  Result<types::ResultGenesis> Genesis(Context& ctx);
  Result<types::ResultGenesisChunk> GenesisChunked(Context& ctx, uint64_t chunk);
  Result<types::ResultBlock> Block(Context& ctx, OptInt height);
  Result<types::ResultBlock> BlockByHash(Context& ctx, Bytes hash);
  Result<types::ResultBlockResults> BlockResults(Context& ctx, OptInt height);
  // Null (no record) when the block meta is missing.
  Result<std::shared_ptr<types::ResultCommit>> Commit(Context& ctx, OptInt height);
  Result<types::ResultHeader> Header(Context& ctx, OptInt height);
  Result<types::ResultHeader> HeaderByHash(Context& ctx, HexBytes hash);
  Result<types::ResultBlockSearch> BlockSearch(Context& ctx, std::string query, OptInt page, OptInt perPage,
                                               std::string orderBy);
  Result<types::ResultValidators> Validators(Context& ctx, OptInt height, OptInt page, OptInt perPage);
  Result<types::ResultConsensusParams> ConsensusParams(Context& ctx, OptInt height);

  // ---- transactions and mempool ----------------------------------------------
  Result<types::ResultBroadcastTx> BroadcastTxAsync(Context& ctx, Bytes tx);
  Result<types::ResultBroadcastTx> BroadcastTxSync(Context& ctx, Bytes tx);
  // On the time-out and on a cancelled subscription `partial`, when given,
  // receives the check result and hash beside the error.
  Result<types::ResultBroadcastTxCommit> BroadcastTxCommit(Context& ctx, Bytes tx,
                                                           types::ResultBroadcastTxCommit* partial = nullptr);
  Result<types::ResultCheckTx> CheckTx(Context& ctx, Bytes tx);
  Result<types::ResultUnconfirmedTxs> UnconfirmedTxs(Context& ctx, OptInt limit);
  Result<types::ResultUnconfirmedTxs> NumUnconfirmedTxs(Context& ctx);
  Result<types::ResultTx> Tx(Context& ctx, Bytes hash, bool prove);
  Result<types::ResultTxSearch> TxSearch(Context& ctx, std::string query, bool prove, OptInt page, OptInt perPage,
                                         std::string orderBy);
  Result<types::ResultUnsafeFlushMempool> UnsafeFlushMempool(Context& ctx);

  // ---- subscriptions (websocket only) -----------------------------------------
  Result<types::ResultSubscribe> Subscribe(Context& ctx, std::string query);
  Result<types::ResultUnsubscribe> Unsubscribe(Context& ctx, std::string query);
  Result<types::ResultUnsubscribe> UnsubscribeAll(Context& ctx);

 private:
  struct Pump;
  // The subscription limits of the [rpc] section for this subscriber.
  Error checkSubscriptionLimits(const std::string& subscriber);
  Result<engine::types::ValidatorPtr> validatorAtHeight(int64_t height);
  types::ResultTx makeResultTx(const olvenar::aci::TxResult& r, HexBytes hash, bool prove);
  void startPump(std::shared_ptr<Pump> pump);
  void endPumps(const std::string& subscriber);

  std::vector<std::string> genChunks;
  bool genChunksInitialized = false;

  // Held from the limit checks to the registration of a subscription, so
  // that concurrent calls of one client cannot all pass the checks first.
  std::mutex subscribe_mu_;
  std::mutex pumps_mu_;
  std::multimap<std::string, std::shared_ptr<Pump>> pumps_;
};

// validatePerPage: absent or below 1 gives 30, above 100 gives 100.
int64_t validatePerPage(OptInt perPage);
// The page within [1, pages]; an absent page is 1.
Result<int64_t> validatePage(OptInt page, int64_t perPage, int64_t totalCount);
int64_t validateSkipCount(int64_t page, int64_t perPage);
// The entries [first, first + count) of a page out of `total`, per_page and
// page checked as above.
struct PageRange {
  int64_t first = 0;
  int64_t count = 0;
};
Result<PageRange> paginate(OptInt page, OptInt perPage, int64_t total);
// The heights [min, max] a blockchain call lists, at most `limit` of them.
Result<std::pair<int64_t, int64_t>> filterMinMax(int64_t base, int64_t height, int64_t min, int64_t max,
                                                 int64_t limit);
// The node IDs of "ID@host:port" addresses.
Result<std::vector<std::string>> getIDs(const std::vector<std::string>& peers);

}  // namespace engine::rpc::core

#endif  // ENGINE_RPC_CORE_ENV_H_
