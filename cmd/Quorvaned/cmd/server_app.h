// The chain application as the start command runs it: its ACI calls go to
// the base application, its hooks to the runtime and the documentation
// pages.
#ifndef CMD_QUORVANED_CMD_SERVER_APP_H_
#define CMD_QUORVANED_CMD_SERVER_APP_H_

#include <memory>
#include <mutex>

#include "app/app.h"
#include "framework/server/types/application.h"

namespace cmd::quorvaned::cmd {

class ServerApp final : public framework::server::types::Application,
                        public std::enable_shared_from_this<ServerApp> {
 public:
  explicit ServerApp(std::unique_ptr<app::App> app) : app_(std::move(app)) {}

  app::App& App() { return *app_; }

#define QV_SERVER_APP_CALL(Name) \
  framework::errors::Result<olvenar::aci::Response##Name> Name(const olvenar::aci::Request##Name& req) override;
  QV_SERVER_APP_CALL(ApplySnapshotChunk)
  QV_SERVER_APP_CALL(CheckTx)
  QV_SERVER_APP_CALL(FinalizeBlock)
  QV_SERVER_APP_CALL(Info)
  QV_SERVER_APP_CALL(InitChain)
  QV_SERVER_APP_CALL(InsertTx)
  QV_SERVER_APP_CALL(ListSnapshots)
  QV_SERVER_APP_CALL(LoadSnapshotChunk)
  QV_SERVER_APP_CALL(OfferSnapshot)
  QV_SERVER_APP_CALL(PrepareProposal)
  QV_SERVER_APP_CALL(ProcessProposal)
  QV_SERVER_APP_CALL(ReapTxs)
  QV_SERVER_APP_CALL(VerifyVoteExtension)
#undef QV_SERVER_APP_CALL
  // The base application's: the signatures verified before the lock.
  void PrepareCheckTx(const olvenar::aci::RequestCheckTx& req) override;
  framework::errors::Result<olvenar::aci::ResponseCommit> Commit() override;
  framework::errors::Result<olvenar::aci::ResponseExtendVote> ExtendVote(
      const framework::core::RequestContextRef& ctx, const olvenar::aci::RequestExtendVote& req) override;
  framework::errors::Result<olvenar::aci::ResponseQuery> Query(const framework::core::RequestContextRef& ctx,
                                                               const olvenar::aci::RequestQuery& req) override;

  // The first call closes the databases; later ones do nothing.
  framework::errors::Error Close() override;
  std::shared_ptr<framework::baseapp::BaseApp> Base() override;
  void RegisterAPIRoutes(framework::server::api::Server& server,
                         const framework::server::config::APIConfig& cfg) override;
  // The transaction service over the client context with the
  // application's codec, interface registry, transaction configuration and
  // legacy Lodex codec (WithAppCodecs).
  void RegisterTxService(const framework::client::Context& clientCtx) override;
  // The engine-info service over the application's query router, its
  // interface registry and its ACI query.
  void RegisterOlvenarService(const framework::client::Context& clientCtx) override;
  void RegisterNodeService(const framework::client::Context& clientCtx,
                           const framework::server::config::Config& cfg) override;

 private:
  framework::client::Context WithAppCodecs(framework::client::Context clientCtx) const;

  std::unique_ptr<app::App> app_;
  std::once_flag closed_;
};

// NewApp behind the server's Application.
std::shared_ptr<framework::server::types::Application> NewServerApp(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db,
    std::shared_ptr<const framework::server::types::AppOptions> opts);

// The test network's application: NewApp, then each address of
// "accounts-to-fund" (comma-separated) gets kTestnetFunds of the bond
// denomination, minted to the mint module and sent on. The writes go to the
// working state, so the first block of the test network commits them. The
// settings "new-validator-addr", "user-pub-key", "new-operator-addr",
// "trigger-testnet-upgrade", "accounts-to-fund" and "home" must be text
// when set, and the addresses must decode: anything else throws
// framework::errors::Panic before the application is built, ending the
// process as a construction failure does.
std::shared_ptr<framework::server::types::Application> NewTestnetApp(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db,
    std::shared_ptr<const framework::server::types::AppOptions> opts);

inline constexpr int64_t kTestnetFunds = 1000000000000;

}  // namespace cmd::quorvaned::cmd

#endif  // CMD_QUORVANED_CMD_SERVER_APP_H_
