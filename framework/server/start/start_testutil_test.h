// Test support for the start command: an Application over the engine's
// key-value test application (no gRPC or REST services of its own), and a
// home directory whose genesis names one validator.
#ifndef FRAMEWORK_SERVER_START_START_TESTUTIL_TEST_H_
#define FRAMEWORK_SERVER_START_START_TESTUTIL_TEST_H_

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/config/config.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/db/db.h"
#include "engine/privval/file.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/context.h"
#include "framework/server/types/application.h"
#include "framework/x/genutil/types/genesis.h"
#include "olvenar/aci/types.pb.h"

namespace framework::server::start::testing {

namespace pb = ::olvenar::aci;

class KVApp : public types::Application {
 public:
  KVApp() {
    auto db = engine::db::NewDB("kv", std::string(engine::db::MemDBBackend), "");
    if (!db) throw errors::Panic(db.error());
    kv_ = std::make_shared<engine::aci::testapp::Application>(std::shared_ptr<engine::db::DB>(std::move(*db)));
  }
#define QV_KVAPP_CALL(Name) \
  errors::Result<pb::Response##Name> Name(const pb::Request##Name& r) override { return kv_->Name(bg(), r); }
  QV_KVAPP_CALL(ApplySnapshotChunk)
  QV_KVAPP_CALL(CheckTx)
  QV_KVAPP_CALL(FinalizeBlock)
  QV_KVAPP_CALL(Info)
  QV_KVAPP_CALL(InitChain)
  QV_KVAPP_CALL(InsertTx)
  QV_KVAPP_CALL(ListSnapshots)
  QV_KVAPP_CALL(LoadSnapshotChunk)
  QV_KVAPP_CALL(OfferSnapshot)
  QV_KVAPP_CALL(PrepareProposal)
  QV_KVAPP_CALL(ProcessProposal)
  QV_KVAPP_CALL(ReapTxs)
  QV_KVAPP_CALL(VerifyVoteExtension)
#undef QV_KVAPP_CALL
  errors::Result<pb::ResponseCommit> Commit() override { return kv_->Commit(bg(), pb::RequestCommit()); }
  errors::Result<pb::ResponseExtendVote> ExtendVote(const core::RequestContextRef& ctx,
                                                    const pb::RequestExtendVote& r) override {
    return kv_->ExtendVote(ctx, r);
  }
  errors::Result<pb::ResponseQuery> Query(const core::RequestContextRef& ctx, const pb::RequestQuery& r) override {
    return kv_->Query(ctx, r);
  }
  errors::Error Close() override {
    closes.fetch_add(1);
    return {};
  }
  std::shared_ptr<baseapp::BaseApp> Base() override { return nullptr; }
  void RegisterAPIRoutes(api::Server&, const config::APIConfig&) override {}
  void RegisterTxService(const client::Context&) override {}
  void RegisterOlvenarService(const client::Context&) override {}
  void RegisterNodeService(const client::Context&, const config::Config&) override {}

  std::atomic<int> closes{0};

 private:
  static core::RequestContextRef bg() { return core::Background(); }
  std::shared_ptr<engine::aci::testapp::Application> kv_;
};

// Log lines as text, for the checks on what the command logged.
class LineLogger final : public core::Logger, public std::enable_shared_from_this<LineLogger> {
 public:
  void Log(core::LogLevel, std::string_view msg, std::span<const core::LogField> fields) override {
    std::ostringstream line;
    line << msg;
    for (const auto& f : fields) line << ' ' << f.key << '=' << f.value;
    std::lock_guard lock(mu_);
    lines_.push_back(line.str());
  }
  std::shared_ptr<core::Logger> With(std::vector<core::LogField>) override { return shared_from_this(); }
  bool Has(const std::string& text) const {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

inline std::shared_ptr<LineLogger> NewLineLogger() { return std::make_shared<LineLogger>(); }

// A fresh home under the temporary directory, removed at the end; its
// engine configuration listens on 127.0.0.1 with free ports and commits
// without waiting.
class Home {
 public:
  explicit Home(const std::string& name) {
    // What the program registers at start-up: the key files are JSON.
    engine::crypto::ed25519::RegisterJSONTypes();
    dir_ = std::filesystem::temp_directory_path() / ("qv-start-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "config");
    std::filesystem::create_directories(dir_ / "data");
    Config = engine::config::DefaultConfig();
    Config.SetRoot(dir_.string());
    Config.RPC.ListenAddress = "tcp://127.0.0.1:0";
    Config.P2P.ListenAddress = "tcp://127.0.0.1:0";
    Config.Consensus.TimeoutCommit = std::chrono::milliseconds(0);
    Config.Base.DBBackend = "memdb";
  }
  ~Home() { std::filesystem::remove_all(dir_); }
  std::string Path() const { return dir_.string(); }

  // The genesis file naming `pv`'s key (or none: the node then signs no
  // block) as the one validator.
  void WriteGenesis(const engine::privval::FilePV* pv) {
    x::genutil::types::AppGenesis g;
    g.ChainID = "start-test";
    g.AppState = "{}";
    g.Consensus.emplace();
    if (pv != nullptr) {
      engine::types::GenesisValidator v;
      v.Address = pv->Key.Address;
      v.PubKey = pv->Key.PubKey;
      v.Power = 10;
      g.Consensus->Validators.push_back(v);
    }
    if (auto err = g.ValidateAndComplete()) throw errors::Panic(err);
    if (auto err = g.SaveAs(Config.Base.GenesisFile())) throw errors::Panic(err);
  }

  engine::config::Config Config;

 private:
  std::filesystem::path dir_;
};

inline Context ServerContext(std::shared_ptr<core::Logger> logger) {
  Context c;
  c.Viper = std::make_shared<cli::Settings>();
  c.Logger = std::move(logger);
  return c;
}

}  // namespace framework::server::start::testing

#endif  // FRAMEWORK_SERVER_START_START_TESTUTIL_TEST_H_
