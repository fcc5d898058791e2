/*
 * Runs four clients of one application as a single service with a thread that watches them.
 * OnStart fills the four client slots, wraps each in its connection and starts the thread last, so
 * the thread reads the slots without a lock. OnStop stops the clients, which is also what wakes
 * the thread, and then joins it. The local creator gives its clients one mutex, so that calls on
 * different connections take turns in the application.
 */
#include "engine/proxy/multi_app_conn.h"

#include <array>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/aci/client/local_client.h"
#include "engine/libs/os/os.h"
#include "engine/libs/service/service.h"
#include "olvenar/aci/types.pb.h"

namespace engine::proxy {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;
using engine::libs::service::BaseService;

namespace {

// The lock belongs to the creator, not to the application: two creators over the same application
// would hand out clients that share no lock.
class localClientCreator final : public ClientCreator {
 public:
  explicit localClientCreator(std::shared_ptr<engine::aci::types::Application> app)
      : mtx_(std::make_shared<std::mutex>()), app_(std::move(app)) {}

  Result<std::shared_ptr<Client>> NewACIClient() override { return engine::aci::client::NewLocalClient(mtx_, app_); }

 private:
  std::shared_ptr<std::mutex> mtx_;
  std::shared_ptr<engine::aci::types::Application> app_;
};

class multiAppConn final : public BaseService, public AppConns {
 public:
  // An empty `kill` is replaced here, because calling an empty std::function throws, and the
  // watchdog calls kill_ without checking it.
  multiAppConn(std::shared_ptr<ClientCreator> creator, std::shared_ptr<Metrics> metrics, KillFunc kill)
      : BaseService(nullptr, "multiAppConn", this),
        metrics_(std::move(metrics)),
        clientCreator_(std::move(creator)),
        kill_(kill ? std::move(kill) : KillFunc(&engine::libs::os::Kill)) {}

  // Destroying a std::thread that is still joinable terminates the process, so a service left
  // running is stopped first, which joins the watchdog.
  ~multiAppConn() override {
    if (IsRunning()) BaseService::Stop();
  }

  std::shared_ptr<AppConnConsensus> Consensus() const override { return consensusConn_; }
  std::shared_ptr<AppConnMempool> Mempool() const override { return mempoolConn_; }
  std::shared_ptr<AppConnQuery> Query() const override { return queryConn_; }
  std::shared_ptr<AppConnSnapshot> Snapshot() const override { return snapshotConn_; }

  // AppConns declares these as pure virtuals, and BaseService, a sibling base, does not override
  // them by merely having the same names. Each needs an explicit forward.
  bool IsRunning() const override { return BaseService::IsRunning(); }
  fe::Error OnReset() override { return BaseService::OnReset(); }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  fe::Error Reset() override { return BaseService::Reset(); }
  void SetLogger(engine::libs::log::LoggerRef logger) override { BaseService::SetLogger(std::move(logger)); }
  fe::Error Start() override { return BaseService::Start(); }
  fe::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  fe::Error OnStart() override {
    struct Step {
      const char* name;
      std::shared_ptr<Client>* client;
    };
    const Step steps[] = {{"query", &queryConnClient_},
                          {"snapshot", &snapshotConnClient_},
                          {"mempool", &mempoolConnClient_},
                          {"consensus", &consensusConnClient_}};
    // A slot is filled only after its client has started, so failStart never stops one that did
    // not run. If the consensus start fails, the other three slots are set and its own is still
    // null.
    for (const Step& s : steps) {
      auto c = clientCreator_->NewACIClient();
      // The cause goes in twice: as text in the message, and as an error that callers can still
      // match with fe::Is.
      if (!c) return failStart(fe::WithCause(fmt::format("error creating ACI client ({} connection): {}", s.name,
                                                         c.error().Message()),
                                             c.error()));
      (*c)->SetLogger(Logger->With({"module", "aci-client", "connection", s.name}));
      if (fe::Error err = (*c)->Start()) {
        return failStart(
            fe::WithCause(fmt::format("error starting ACI client ({} connection): {}", s.name, err.Message()), err));
      }
      *s.client = std::move(*c);
    }
    // Reached only when all four clients run, so a first start that fails leaves every accessor
    // returning null.
    queryConn_ = NewAppConnQuery(queryConnClient_, metrics_);
    snapshotConn_ = NewAppConnSnapshot(snapshotConnClient_, metrics_);
    mempoolConn_ = NewAppConnMempool(mempoolConnClient_, metrics_);
    consensusConn_ = NewAppConnConsensus(consensusConnClient_, metrics_);
    watchdog_ = std::thread([this] { killOVOnClientError(); });
    return {};
  }

  // The order matters: the watchdog sleeps until some client quits, so joining before the clients
  // are stopped could wait forever. This must not run on the watchdog's own thread, so a kill
  // function must not stop the service.
  void OnStop() override {
    stopAllClients();
    if (watchdog_.joinable()) watchdog_.join();
  }

 private:
  // The clients made so far are stopped, and nothing of the attempt kept.
  fe::Error failStart(fe::Error err) {
    // Stopping comes before clearing, since stopAllClients skips null slots. There is no thread to
    // join, as the watchdog starts only once every step has succeeded.
    stopAllClients();
    consensusConnClient_ = mempoolConnClient_ = queryConnClient_ = snapshotConnClient_ = nullptr;
    return err;
  }

  void stopAllClients() {
    const std::pair<const char*, const std::shared_ptr<Client>*> order[] = {
        {"error while stopping consensus client", &consensusConnClient_},
        {"error while stopping mempool client", &mempoolConnClient_},
        {"error while stopping query client", &queryConnClient_},
        {"error while stopping snapshot client", &snapshotConnClient_}};
    for (const auto& [text, client] : order) {
      if (*client == nullptr) continue;
      // A client that has already stopped by itself can report an error here. It is only logged,
      // so the clients after it are still stopped.
      if (fe::Error err = (*client)->Stop()) Logger->Error(text, {"error", err});
    }
  }

  void killOVOnClientError() {
    // The copied pointers keep the clients alive for as long as the thread runs. `quits` is filled
    // in the same order, so the index from WaitAny names the client: 2 is the mempool.
    const std::array<std::pair<const char*, std::shared_ptr<Client>>, 4> watched{{
        {"query", queryConnClient_},
        {"snapshot", snapshotConnClient_},
        {"mempool", mempoolConnClient_},
        {"consensus", consensusConnClient_},
    }};
    std::array<framework::core::NotificationRef, 4> quits;
    for (size_t i = 0; i < watched.size(); ++i) quits[i] = watched[i].second->Quit();
    const size_t first = framework::core::WaitAny(quits);
    fe::Error err = watched[first].second->Error();
    // Only the first client to quit is asked, and the thread then ends either way, so kill_ runs
    // at most once per start.
    if (!err) return;
    Logger->Error(fmt::format("{} connection terminated. Did the application crash? Please restart Zarvik",
                              watched[first].first),
                  {"err", err});
    if (fe::Error kerr = kill_()) Logger->Error("Failed to kill this process - please do so manually", {"err", kerr});
  }

  std::shared_ptr<Metrics> metrics_;
  std::shared_ptr<AppConnConsensus> consensusConn_;
  std::shared_ptr<AppConnMempool> mempoolConn_;
  std::shared_ptr<AppConnQuery> queryConn_;
  std::shared_ptr<AppConnSnapshot> snapshotConn_;
  std::shared_ptr<Client> consensusConnClient_;
  std::shared_ptr<Client> mempoolConnClient_;
  std::shared_ptr<Client> queryConnClient_;
  std::shared_ptr<Client> snapshotConnClient_;
  std::shared_ptr<ClientCreator> clientCreator_;
  KillFunc kill_;
  std::thread watchdog_;
};

}  // namespace

std::shared_ptr<ClientCreator> NewLocalClientCreator(std::shared_ptr<engine::aci::types::Application> app) {
  return std::make_shared<localClientCreator>(std::move(app));
}

std::shared_ptr<AppConns> NewAppConns(std::shared_ptr<ClientCreator> creator, std::shared_ptr<Metrics> metrics) {
  return NewMultiAppConn(std::move(creator), std::move(metrics));
}

std::shared_ptr<AppConns> NewMultiAppConn(std::shared_ptr<ClientCreator> creator, std::shared_ptr<Metrics> metrics,
                                          KillFunc kill) {
  return std::make_shared<multiAppConn>(std::move(creator), std::move(metrics), std::move(kill));
}

const pb::RequestInfo& RequestInfo() {
  // Built once, on the first call, and never freed, so the reference stays valid until the process
  // ends, even while other statics are being destroyed.
  static const pb::RequestInfo* info = [] {
    auto* r = new pb::RequestInfo();
    r->set_version("0.39.0");  // the engine's software version
    r->set_block_version(11);  // its block protocol
    r->set_p2p_version(8);
    r->set_aci_version("2.0.0");
    return r;
  }();
  return *info;
}

}  // namespace engine::proxy
