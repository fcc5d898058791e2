#include "cmd/Quorvaned/cmd/server_app.h"

#include "cmd/Quorvaned/cmd/app.h"
#include "framework/server/api/server.h"
#include "framework/server/config/config.h"
#include "olvenar/aci/types.pb.h"

namespace cmd::quorvaned::cmd {

namespace pb = ::olvenar::aci;
using framework::errors::Result;

#define QV_SERVER_APP_FORWARD(Name) \
  Result<pb::Response##Name> ServerApp::Name(const pb::Request##Name& req) { return app_->Base().Name(req); }
QV_SERVER_APP_FORWARD(ApplySnapshotChunk)
QV_SERVER_APP_FORWARD(CheckTx)
QV_SERVER_APP_FORWARD(FinalizeBlock)
QV_SERVER_APP_FORWARD(Info)
QV_SERVER_APP_FORWARD(InitChain)
QV_SERVER_APP_FORWARD(InsertTx)
QV_SERVER_APP_FORWARD(ListSnapshots)
QV_SERVER_APP_FORWARD(LoadSnapshotChunk)
QV_SERVER_APP_FORWARD(OfferSnapshot)
QV_SERVER_APP_FORWARD(PrepareProposal)
QV_SERVER_APP_FORWARD(ProcessProposal)
QV_SERVER_APP_FORWARD(ReapTxs)
QV_SERVER_APP_FORWARD(VerifyVoteExtension)
#undef QV_SERVER_APP_FORWARD

Result<pb::ResponseCommit> ServerApp::Commit() { return app_->Base().Commit(); }

Result<pb::ResponseExtendVote> ServerApp::ExtendVote(const framework::core::RequestContextRef& ctx,
                                                     const pb::RequestExtendVote& req) {
  return app_->Base().ExtendVote(ctx, req);
}

Result<pb::ResponseQuery> ServerApp::Query(const framework::core::RequestContextRef& ctx,
                                           const pb::RequestQuery& req) {
  return app_->Base().Query(ctx, req);
}

framework::errors::Error ServerApp::Close() {
  // The engine node's clean-up and the start command's both close the
  // application; closing stores a second time would reach freed state.
  framework::errors::Error err;
  std::call_once(closed_, [&] { err = app_->Base().Close(); });
  return err;
}

std::shared_ptr<framework::baseapp::BaseApp> ServerApp::Base() {
  // Shares this object's lifetime: the base application lives inside it.
  return std::shared_ptr<framework::baseapp::BaseApp>(shared_from_this(), &app_->Base());
}

void ServerApp::RegisterAPIRoutes(framework::server::api::Server& server,
                                  const framework::server::config::APIConfig& cfg) {
  server.HandlePages(app_->APIPages(cfg.Swagger));
}

void ServerApp::RegisterTxService(const framework::client::Context& clientCtx) {
  app_->Runtime().RegisterTxService(clientCtx);
}

void ServerApp::RegisterNodeService(const framework::client::Context& clientCtx,
                                    const framework::server::config::Config& cfg) {
  app_->Runtime().RegisterNodeService(clientCtx, cfg);
}

std::shared_ptr<framework::server::types::Application> NewServerApp(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db,
    std::shared_ptr<const framework::server::types::AppOptions> opts) {
  return std::make_shared<ServerApp>(NewApp(std::move(logger), std::move(db), std::move(opts)));
}

}  // namespace cmd::quorvaned::cmd
