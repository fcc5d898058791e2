// The verifying RPC client: the engine's RPC client interface over an
// untrusted full node (the primary), whose answers carrying chain data are
// tied by hashes to headers a light client has verified before they are
// returned. Everything else passes through unchanged.
//
// The client holds no lock around the primary or the light client: both are
// safe for concurrent use. Its only state of its own is the table of event
// subscriptions made over websocket (SubscribeWS), under its own lock.
#ifndef ENGINE_LIGHT_RPC_CLIENT_H_
#define ENGINE_LIGHT_RPC_CLIENT_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/crypto/merkle/key_path.h"
#include "engine/crypto/merkle/proof_op.h"
#include "engine/libs/service/service.h"
#include "engine/light/client.h"
#include "engine/rpc/client/client.h"
#include "engine/rpc/jsonrpc/types/types.h"

namespace engine::light::rpc {

namespace rc = engine::rpc::client;
using framework::errors::Error;
using framework::errors::Result;

// "negative or zero height"
extern const Error errNegOrZeroHeight;

// What the client needs of a light client. All calls may come from many
// threads at once.
class LightClient {
 public:
  virtual ~LightClient() = default;
  virtual std::string ChainID() const = 0;
  // The stored block at `height` (0: the newest); never asks a provider.
  virtual Result<LightBlockPtr> TrustedLightBlock(int64_t height) const = 0;
  // The newly verified latest block; null when nothing was newer.
  virtual Result<LightBlockPtr> Update(const RequestContextRef& ctx, Time now) = 0;
  // The trusted block at `height`, fetched and verified when not held.
  virtual Result<LightBlockPtr> VerifyLightBlockAtHeight(const RequestContextRef& ctx, int64_t height,
                                                         Time now) = 0;
};

// The light client of this package's parent as a LightClient.
std::shared_ptr<LightClient> LightClientOf(std::shared_ptr<engine::light::Client> lc);

// Query path and answer key to the merkle key path.
using KeyPathFunc =
    std::function<Result<engine::crypto::merkle::KeyPath>(const std::string& path, const framework::core::Bytes& key)>;

// Finds the store name in a path /store/NAME/key (pattern "\/store\/(.+)\/key",
// greedy) and gives the URL-encoded keys NAME, then the answer's key; any
// other path fails "can't find store name in %s using %s".
KeyPathFunc DefaultMerkleKeyPathFn();

class Client;
using Option = std::function<void(Client*)>;
Option KeyPathFn(KeyPathFunc fn);
// The clock the light client is brought forward with (the wall clock by
// default); for tests over chains signed at fixed times.
Option NowFn(std::function<Time()> now);

class Client final : public rc::Client {
 public:
  // The proof runtime knows the value operator "simple:v".
  Client(std::shared_ptr<rc::Client> next, std::shared_ptr<LightClient> lc, std::vector<Option> opts = {});
  ~Client() override;

  // Starts the primary unless it runs already.
  Error OnStart() override;
  // Stops the primary and ends every forwarding task.
  void OnStop() override;

  // Throws Panic "already registered for type <type>" for a known type.
  void RegisterOpDecoder(const std::string& type, engine::crypto::merkle::OpDecoder dec);

  // ---- passed through unverified -------------------------------------------
  Result<rc::ResultStatus> Status(const RequestContextRef& ctx) override;
  Result<rc::ResultACIInfo> ACIInfo(const RequestContextRef& ctx) override;
  Result<rc::ResultNetInfo> NetInfo(const RequestContextRef& ctx) override;
  Result<rc::ResultDumpConsensusState> DumpConsensusState(const RequestContextRef& ctx) override;
  Result<rc::ResultConsensusState> ConsensusState(const RequestContextRef& ctx) override;
  Result<rc::ResultHealth> Health(const RequestContextRef& ctx) override;
  Result<rc::ResultGenesis> Genesis(const RequestContextRef& ctx) override;
  Result<rc::ResultGenesisChunk> GenesisChunked(const RequestContextRef& ctx, unsigned chunk) override;
  Result<rc::ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef& ctx) override;
  Result<rc::ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) override;
  Result<rc::ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef& ctx, const rc::Bytes& tx) override;
  Result<rc::ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef& ctx, const rc::Bytes& tx) override;
  Result<rc::ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const rc::Bytes& tx) override;
  Result<rc::ResultCheckTx> CheckTx(const RequestContextRef& ctx, const rc::Bytes& tx) override;
  // Searches are not verified: their answers carry no proof tied to a
  // header (kept as the node's interface has them).
  Result<rc::ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                      std::optional<int> page, std::optional<int> per_page,
                                      const std::string& order_by) override;
  Result<rc::ResultBlockSearch> BlockSearch(const RequestContextRef& ctx, const std::string& query,
                                            std::optional<int> page, std::optional<int> per_page,
                                            const std::string& order_by) override;
  Result<rc::ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef& ctx,
                                                        const engine::types::EvidencePtr& ev) override;
  // Events are not checked.
  Result<rc::EventChannel> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                     const std::string& query, std::optional<int> capacity = std::nullopt) override;
  Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber, const std::string& query) override;
  Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) override;

  // ---- verified --------------------------------------------------------------
  // Always verified: the primary is asked for a proof whatever `prove`
  // says. An empty value is taken as no value (the wire form cannot tell
  // them apart) and proved absent.
  Result<rc::ResultACIQuery> ACIQuery(const RequestContextRef& ctx, const std::string& path,
                                      const rc::HexBytes& data) override;
  Result<rc::ResultACIQuery> ACIQueryWithOptions(const RequestContextRef& ctx, const std::string& path,
                                                 const rc::HexBytes& data, rc::ACIQueryOptions opts) override;
  Result<rc::ResultConsensusParams> ConsensusParams(const RequestContextRef& ctx,
                                                    std::optional<int64_t> height) override;
  Result<rc::ResultBlockchainInfo> BlockchainInfo(const RequestContextRef& ctx, int64_t min_height,
                                                  int64_t max_height) override;
  Result<rc::ResultBlock> Block(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<rc::ResultBlock> BlockByHash(const RequestContextRef& ctx, const rc::Bytes& hash) override;
  // Without a height: the results of the primary's latest height − 1.
  Result<rc::ResultBlockResults> BlockResults(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  // Header, Commit and Validators answer from the trusted light block; with
  // no height, from the block Update brings, or the latest trusted one
  // when nothing was newer.
  Result<rc::ResultHeader> Header(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  // An answer without a header (an unknown hash) fails "nil header".
  Result<rc::ResultHeader> HeaderByHash(const RequestContextRef& ctx, const rc::HexBytes& hash) override;
  Result<rc::ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  // Without prove the primary's answer passes unverified (kept as the
  // node's interface has it). With prove the answer's transaction must be
  // the proved one. With prove, a bad proof comes back as the
  // error beside the answer: Result cannot hold both, so the error wins and
  // the answer is in `*unverified` when the caller asks for it.
  Result<rc::ResultTx> Tx(const RequestContextRef& ctx, const rc::Bytes& hash, bool prove) override;
  Result<rc::ResultTx> TxWithAnswer(const RequestContextRef& ctx, const rc::Bytes& hash, bool prove,
                                    std::optional<rc::ResultTx>* unverified);
  Result<rc::ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                          std::optional<int> page, std::optional<int> per_page) override;

  // ---- websocket subscriptions -------------------------------------------------
  // One subscription at the primary per query, whose events go to every
  // local subscriber of that query (a connection, named by its remote
  // address), each with its own subscribe id followed by "#event". One
  // forwarding task per query; it ends with the query's last subscriber.
  Result<engine::rpc::core::types::ResultSubscribe> SubscribeWS(engine::rpc::jsonrpc::types::Context& ctx,
                                                                std::string query);
  // "subscription not found" when this caller does not hold the query.
  Result<engine::rpc::core::types::ResultUnsubscribe> UnsubscribeWS(engine::rpc::jsonrpc::types::Context& ctx,
                                                                    std::string query);
  Result<engine::rpc::core::types::ResultUnsubscribe> UnsubscribeAllWS(engine::rpc::jsonrpc::types::Context& ctx);
  // Drops everything the subscriber holds, as UnsubscribeAllWS does; for a
  // connection that has ended. The connection is not written to after this
  // returns. "subscription not found" when it held nothing.
  Error DropSubscriber(const std::string& subscriber);
  // Forwarding tasks now running.
  size_t NumForwardingTasks() const;
  // Local subscriptions held, over all queries.
  size_t NumLocalSubscriptions() const;

  // The service.
  bool IsRunning() const override { return service_.IsRunning(); }
  Error OnReset() override { return {}; }
  framework::core::NotificationRef Quit() const override { return service_.Quit(); }
  Error Reset() override { return service_.Reset(); }
  void SetLogger(engine::libs::log::LoggerRef logger) override { service_.SetLogger(std::move(logger)); }
  Error Start() override { return service_.Start(); }
  Error Stop() override { return service_.Stop(); }
  std::string String() const override { return service_.String(); }

 private:
  friend Option KeyPathFn(KeyPathFunc);
  friend Option NowFn(std::function<Time()>);
  struct Upstream;

  Result<LightBlockPtr> updateLightClientIfNeededTo(const RequestContextRef& ctx, std::optional<int64_t> height);
  Result<rc::ResultBlock> verifyBlock(const RequestContextRef& ctx, Result<rc::ResultBlock> res);
  Error dropLocked(const std::string& subscriber, const std::string* query,
                   std::vector<std::shared_ptr<Upstream>>& ended);
  void endAllTasks();
  void endUpstreams(std::vector<std::shared_ptr<Upstream>>& ended, const std::string& subscriber);

  std::shared_ptr<rc::Client> next_;
  std::shared_ptr<LightClient> lc_;
  engine::crypto::merkle::ProofRuntime prt_;
  KeyPathFunc keyPathFn_;
  std::function<Time()> now_;
  engine::libs::service::BaseService service_;

  mutable std::mutex subsMu_;
  std::map<std::string, std::shared_ptr<Upstream>> upstreams_;  // by query; guarded by subsMu_
  std::atomic<size_t> liveTasks_{0};
};

std::shared_ptr<Client> NewClient(std::shared_ptr<rc::Client> next, std::shared_ptr<LightClient> lc,
                                  std::vector<Option> opts = {});

}  // namespace engine::light::rpc

#endif  // ENGINE_LIGHT_RPC_CLIENT_H_
