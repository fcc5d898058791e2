// The in-process RPC client: the typed calls of Client, answered by the
// node's RPC Environment directly (no network, no encoding), and
// subscriptions made straight on the node's event bus.
//
// Forwarding calls ignore the caller's context: each environment method
// gets a call context of its own that never ends, so an in-process call
// cannot be cancelled by its caller; the methods bound their own waits.
// That call context carries a subscriber name unique to the call
// ("local-client-" and a process-wide counter), so concurrent
// BroadcastTxCommit calls do not share one subscriber's
// max_subscriptions_per_client (max_subscription_clients still bounds
// them). Results and errors are the environment's, unchanged; without an
// environment every forwarding call fails with ErrNoEnvironment.
//
// Every method may be called from any number of threads. Each Subscribe
// starts one events task; it ends on unsubscription, when the event bus
// stops, or when the client is destroyed. The destructor unsubscribes what
// its tasks still hold and joins them, so no task outlives the client. The
// service operations are the event bus's; SetLogger sets this client's
// logger only.
#ifndef ENGINE_RPC_CLIENT_LOCAL_LOCAL_H_
#define ENGINE_RPC_CLIENT_LOCAL_LOCAL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/log/logger.h"
#include "engine/rpc/client/client.h"
#include "engine/rpc/core/env.h"
#include "engine/types/event_bus.h"
#include "framework/core/notification.h"

namespace engine::rpc::client::local {

using ctypes::ResultDialPeers;
using ctypes::ResultDialSeeds;

// "RPC environment is not configured"; compared by identity.
extern const framework::errors::Error ErrNoEnvironment;

// Builds the node's RPC environment (the node's ConfigureRPC).
using ConfigureRPCFunc = std::function<Result<std::shared_ptr<engine::rpc::core::Environment>>()>;

class Local final : public Client {
 public:
  // Over an environment already built (null: none) and the node's event bus.
  Local(engine::types::EventBusPtr bus, std::shared_ptr<engine::rpc::core::Environment> env);
  // Builds the environment with `configure`; on failure logs "Error
  // configuring RPC" with "err" on `node_logger` and goes on without one.
  // Never fails.
  static std::unique_ptr<Local> New(engine::types::EventBusPtr bus, const ConfigureRPCFunc& configure,
                                    engine::libs::log::LoggerRef node_logger);
  ~Local() override;
  Local(const Local&) = delete;
  Local& operator=(const Local&) = delete;

  const engine::types::EventBusPtr& EventBus() const { return bus_; }
  // Subscriptions whose events task still runs.
  size_t RunningEventTasks();
  bool HasEnvironment() const { return environment() != nullptr; }
  // Drops the environment, after which calls fail with ErrNoEnvironment.
  // The environment holds the node's parts and its application connections:
  // an application that keeps this client (its services' client context)
  // would otherwise keep all of that alive, and the node never ends.
  void ReleaseEnvironment();

  Result<ResultACIInfo> ACIInfo(const RequestContextRef& ctx) override;
  // Height 0, no proof.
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
  // As BroadcastTxCommit; on a time-out or a cancelled subscription
  // `partial` also receives the check answer and hash beside the error.
  Result<ResultBroadcastTxCommit> BroadcastTxCommitWithPartial(const RequestContextRef& ctx, const Bytes& tx,
                                                               ResultBroadcastTxCommit* partial);
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef& ctx, const Bytes& tx) override;
  Result<ResultCheckTx> CheckTx(const RequestContextRef& ctx, const Bytes& tx) override;
  // An empty record where the node has no block meta at the height.
  Result<ResultCommit> Commit(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultConsensusParams> ConsensusParams(const RequestContextRef& ctx,
                                                std::optional<int64_t> height) override;
  // The consensus state's simple round-state JSON.
  Result<ResultConsensusState> ConsensusState(const RequestContextRef& ctx) override;
  Result<ResultDumpConsensusState> DumpConsensusState(const RequestContextRef& ctx) override;
  // Fails "genesis response is large, please use the genesis_chunked API
  // instead" when the document fills two or more chunks.
  Result<ResultGenesis> Genesis(const RequestContextRef& ctx) override;
  Result<ResultGenesisChunk> GenesisChunked(const RequestContextRef& ctx, unsigned chunk) override;
  Result<ResultHeader> Header(const RequestContextRef& ctx, std::optional<int64_t> height) override;
  Result<ResultHeader> HeaderByHash(const RequestContextRef& ctx, const HexBytes& hash) override;
  // Always the empty record; reads nothing (not even the environment).
  Result<ResultHealth> Health(const RequestContextRef& ctx) override;
  Result<ResultNetInfo> NetInfo(const RequestContextRef& ctx) override;
  Result<ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef& ctx) override;
  Result<ResultStatus> Status(const RequestContextRef& ctx) override;
  // An unknown hash fails with a TxNotFoundError.
  Result<ResultTx> Tx(const RequestContextRef& ctx, const Bytes& hash, bool prove) override;
  Result<ResultTxSearch> TxSearch(const RequestContextRef& ctx, const std::string& query, bool prove,
                                  std::optional<int> page, std::optional<int> per_page,
                                  const std::string& order_by) override;
  Result<ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef& ctx, std::optional<int> limit) override;
  Result<ResultValidators> Validators(const RequestContextRef& ctx, std::optional<int64_t> height,
                                      std::optional<int> page, std::optional<int> per_page) override;
  // Always offered in process, unlike the unsafe HTTP routes.
  Result<ResultDialSeeds> DialSeeds(const RequestContextRef& ctx, const std::vector<std::string>& seeds);
  Result<ResultDialPeers> DialPeers(const RequestContextRef& ctx, const std::vector<std::string>& peers,
                                    bool persistent, bool unconditional, bool private_);

  // Capacity absent: 1; 0: a hand-over channel whose events wait for the
  // reader (and so hold up the bus); below 0: refused. The caller's context
  // bounds the wait for the bus to take the command. Errors: "failed to
  // parse query: %w", "failed to subscribe: %w". A full channel drops the
  // event (logged); a subscription the bus cancels for another reason than
  // unsubscribing is renewed, with capacity 1, on the same channel.
  Result<EventChannel> Subscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                 const std::string& query, std::optional<int> capacity = std::nullopt) override;
  // The bus's error unchanged ("subscription not found").
  framework::errors::Error Unsubscribe(const RequestContextRef& ctx, const std::string& subscriber,
                                       const std::string& query) override;
  framework::errors::Error UnsubscribeAll(const RequestContextRef& ctx, const std::string& subscriber) override;

  // The event bus's lifecycle.
  bool IsRunning() const override { return bus_ && bus_->IsRunning(); }
  framework::errors::Error OnReset() override { return bus_->OnReset(); }
  framework::errors::Error OnStart() override { return bus_->OnStart(); }
  void OnStop() override { bus_->OnStop(); }
  framework::core::NotificationRef Quit() const override { return bus_->Quit(); }
  framework::errors::Error Reset() override { return bus_->Reset(); }
  void SetLogger(engine::libs::log::LoggerRef logger) override;
  framework::errors::Error Start() override { return bus_->Start(); }
  framework::errors::Error Stop() override { return bus_->Stop(); }
  std::string String() const override { return bus_ ? bus_->String() : "Local"; }

 private:
  struct Task;
  // Fails with ErrNoEnvironment before calling `f` on a client without one.
  template <typename F>
  auto forward(F&& f);
  void eventsRoutine(Task& task);
  engine::types::SubscriptionPtr resubscribe(Task& task);
  void startTask(std::shared_ptr<Task> task);

  engine::types::EventBusPtr bus_;
  engine::libs::log::LoggerRef logger_ = engine::libs::log::NewNopLogger();
  std::shared_ptr<engine::rpc::core::Environment> environment() const;
  mutable std::mutex envMu_;
  std::shared_ptr<engine::rpc::core::Environment> env_;  // guarded by envMu_

  // Signalled by the destructor: tasks stop handing events over and end
  // once their subscription is gone (closing_) or at once (ended_).
  framework::core::NotificationRef closing_ = std::make_shared<framework::core::Notification>();
  framework::core::NotificationRef ended_ = std::make_shared<framework::core::Notification>();
  std::mutex tasks_mu_;
  std::vector<std::shared_ptr<Task>> tasks_;
};

}  // namespace engine::rpc::client::local

#endif  // ENGINE_RPC_CLIENT_LOCAL_LOCAL_H_
