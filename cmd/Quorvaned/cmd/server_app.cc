/*
 * Adapts an app::App to the interface that the server's start code drives. Engine calls go
 * straight to the base application; API routes and service registration go to the app, its query
 * router or its runtime, with the app's codecs added to the client context for two of the
 * services. ServerApp owns the app and must itself be held by a shared_ptr, because Base and the
 * engine-info service derive their pointers from it. Two factories build it: a plain one, and one
 * that checks test-network settings first and mints funds for listed accounts.
 */
#include "cmd/Quorvaned/cmd/server_app.h"

#include "cmd/Quorvaned/cmd/app.h"
#include "framework/client/context.h"
#include "framework/client/grpc/zrkservice/service.h"
#include "framework/server/api/server.h"
#include "framework/server/config/config.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "framework/types/helpers.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace cmd::quorvaned::cmd {

namespace pb = ::olvenar::aci;
using framework::errors::Result;

// Defines one forwarding method: CheckTx becomes ServerApp::CheckTx, taking a RequestCheckTx and
// returning the base application's Result unchanged. It fits only calls with a single request
// argument, which is why Commit, ExtendVote and Query are written by hand. The names must match
// the QV_SERVER_APP_CALL list in the header.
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

void ServerApp::PrepareCheckTx(const pb::RequestCheckTx& req) { app_->Base().PrepareCheckTx(req.tx()); }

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
  // Only the first call can report an error; a later one returns an empty Error even if the first
  // failed. A second thread arriving meanwhile waits here until the first close has finished.
  std::call_once(closed_, [&] { err = app_->Base().Close(); });
  return err;
}

// shared_from_this throws unless a shared_ptr already owns this object, as both factories below
// arrange.
std::shared_ptr<framework::baseapp::BaseApp> ServerApp::Base() {
  // Shares this object's lifetime: the base application lives inside it.
  return std::shared_ptr<framework::baseapp::BaseApp>(shared_from_this(), &app_->Base());
}

void ServerApp::RegisterAPIRoutes(framework::server::api::Server& server,
                                  const framework::server::config::APIConfig& cfg) {
  app_->RegisterAPIRoutes(server, cfg);
}

// Takes the context by value, so the caller's copy keeps its own codecs.
framework::client::Context ServerApp::WithAppCodecs(framework::client::Context clientCtx) const {
  // The node decodes and encodes the transactions of the application it
  // runs, so it does so with the application's own configuration; the
  // start command's client context carries none of it.
  clientCtx.Codec = app_->AppCodec();
  clientCtx.InterfaceRegistry = app_->InterfaceRegistry();
  clientCtx.TxConfig = app_->TxConfig();
  clientCtx.LegacyLodex = app_->LegacyLodex();
  return clientCtx;
}

void ServerApp::RegisterTxService(const framework::client::Context& clientCtx) {
  app_->Runtime().RegisterTxService(WithAppCodecs(clientCtx));
}

void ServerApp::RegisterOlvenarService(const framework::client::Context& clientCtx) {
  // The handler is stored with the query router of the base application, which this object owns. A
  // shared_ptr captured there would form a cycle and keep the application alive for good, so it
  // holds a weak one.
  std::weak_ptr<ServerApp> self = weak_from_this();
  framework::client::grpc::zrkservice::RegisterOlvenarService(
      *app_->Base().GetGRPCQueryRouter(), app_->InterfaceRegistry(),
      [self](const framework::core::RequestContextRef& ctx, const olvenar::aci::RequestQuery& req)
          -> framework::errors::Result<olvenar::aci::ResponseQuery> {
        // The locked pointer keeps the application alive until the query returns. Locking fails
        // once the ServerApp is destroyed, not merely after Close.
        auto app = self.lock();
        if (!app) return framework::errors::Fail(framework::errors::New("the application is closed"));
        return app->Query(ctx, req);
      },
      WithAppCodecs(clientCtx));
}

// Unlike the two registrations above, this passes the context on without the application's codecs.
void ServerApp::RegisterNodeService(const framework::client::Context& clientCtx,
                                    const framework::server::config::Config& cfg) {
  app_->Runtime().RegisterNodeService(clientCtx, cfg);
}

std::shared_ptr<framework::server::types::Application> NewServerApp(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db,
    std::shared_ptr<const framework::server::types::AppOptions> opts) {
  return std::make_shared<ServerApp>(NewApp(std::move(logger), std::move(db), std::move(opts)));
}

namespace {

// The text under `key`, empty when unset.
std::string testnetText(const framework::server::types::AppOptions& opts, std::string_view key) {
  std::any v = opts.Get(key);
  if (!v.has_value()) return {};
  // The stored type must be exactly std::string: a value set from a bare literal is held as a
  // const char* and ends in the Panic below.
  if (const auto* text = std::any_cast<std::string>(&v)) return *text;
  throw framework::errors::Panic("invalid value for " + std::string(key) + ": expected text");
}

// Splits on commas and trims spaces only, so "A, ,B" gives two addresses. Duplicates stay, and an
// address listed twice is funded twice.
std::vector<framework::types::AccAddress> accountsToFund(const std::string& list) {
  std::vector<framework::types::AccAddress> out;
  size_t from = 0;
  // With <= an empty list still makes one pass, whose empty item is skipped; the same happens
  // after a trailing comma. Then from passes the size and the loop ends.
  while (from <= list.size()) {
    size_t to = list.find(',', from);
    if (to == std::string::npos) to = list.size();
    std::string_view item(list.data() + from, to - from);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) {
      auto addr = framework::types::AccAddressFromBech32(item);
      if (!addr) {
        throw framework::errors::Panic("invalid address in accounts-to-fund \"" + std::string(item) +
                                       "\": " + addr.error().Message());
      }
      out.push_back(*addr);
    }
    from = to + 1;
  }
  return out;
}

}  // namespace

std::shared_ptr<framework::server::types::Application> NewTestnetApp(
    std::shared_ptr<framework::core::Logger> logger, std::shared_ptr<framework::store::db::DB> db,
    std::shared_ptr<const framework::server::types::AppOptions> opts) {
  // These settings are checked for their type only; their values are not used here. The check
  // comes before NewApp takes over the database.
  for (const char* key : {"new-validator-addr", "user-pub-key", "new-operator-addr", "trigger-testnet-upgrade", "home"}) {
    (void)testnetText(*opts, key);
  }
  const std::vector<framework::types::AccAddress> accounts = accountsToFund(testnetText(*opts, "accounts-to-fund"));
  std::unique_ptr<app::App> a = NewApp(std::move(logger), std::move(db), opts);
  if (!accounts.empty()) {
    auto ctx = a->Base().NewUncachedContext(false, olvenar::types::Header());
    const framework::types::Coins funds{
        framework::types::NewInt64Coin(framework::types::DefaultBondDenom(), kTestnetFunds)};
    for (const auto& addr : accounts) {
      // Each account has its own mint and send, so three accounts raise the supply by 3 *
      // kTestnetFunds and leave the mint module's balance as it was.
      if (auto err = a->BankKeeper->MintCoins(ctx, "mint", funds)) throw framework::errors::Panic(err);
      if (auto err = a->BankKeeper->SendCoinsFromModuleToAccount(ctx, "mint", addr, funds)) {
        throw framework::errors::Panic(err);
      }
    }
  }
  return std::make_shared<ServerApp>(std::move(a));
}

}  // namespace cmd::quorvaned::cmd
