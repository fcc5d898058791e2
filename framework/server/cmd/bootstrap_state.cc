/*
 * Builds the bootstrap-state command, which settles on a height and hands it to the engine's state
 * bootstrap together with the node's config, a database provider and a genesis provider. For
 * height 0 it first opens the application's database, builds the application with the captured
 * creator, takes the version of its last commit and closes it again. The engine's log lines reach
 * the command's output through a small writer.
 */
#include "framework/server/cmd/bootstrap_state.h"

#include <ostream>

#include "engine/config/config.h"
#include "engine/libs/log/ov_logger.h"
#include "engine/node/statesync.h"
#include "framework/baseapp/baseapp.h"
#include "framework/core/request_context.h"
#include "framework/server/context.h"
#include "framework/server/options.h"
#include "framework/store/db/db.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::server::cmd {

namespace fe = framework::errors;

namespace {

// The command's output as the engine logger's sink.
class StreamWriter final : public engine::libs::log::Writer {
 public:
  explicit StreamWriter(std::ostream& out) : out_(out) {}
  fe::Error Write(std::string_view data) override {
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Flushed per write, so progress shows at once and a failing output is noticed by the check
    // below.
    out_.flush();
    if (!out_) return fe::New("write to the command's output failed");
    return {};
  }

 private:
  // Not owned: the stream must outlive the logger that holds this writer.
  std::ostream& out_;
};

}  // namespace

std::unique_ptr<cli::Command> BootstrapStateCmd(types::AppCreator appCreator) {
  auto c = std::make_unique<cli::Command>();
  c->Use = "bootstrap-state";
  c->Short = "Bootstrap Zarvik state at an arbitrary block height using a light client";
  c->Args = cli::NoArgs();
  c->Flags().Int("height", "", 0,
                 "Block height to bootstrap state at, if not provided it uses the latest block height in app state");
  c->RunE = [appCreator = std::move(appCreator)](cli::Command& cmd, const std::vector<std::string>&) -> fe::Error {
    std::shared_ptr<Context> svr = GetServerContextFromCmd(cmd);
    auto logger = engine::libs::log::NewOVLogger(std::make_shared<StreamWriter>(cmd.OutOrStdout()));
    auto height = cmd.Flags().GetInt("height");
    if (!height) return height.error();
    // Must come before the cast to uint64_t below, which would turn -1 into 18446744073709551615.
    if (*height < 0) return fe::Newf("height must not be negative, got {}", *height);
    if (*height == 0) {
      auto appOpts = std::make_shared<ViperAppOptions>(svr->Viper);
      auto opened = OpenDB(svr->Viper->GetString("home"), GetAppDBBackend(*appOpts));
      if (!opened) return opened.error();
      std::shared_ptr<types::Application> app =
          appCreator(svr->Logger, std::shared_ptr<store::db::DB>(std::move(*opened)), appOpts);
      *height = app->Base()->LastCommitID().Version;
      // Closed here, not at the process's end: the engine's stores share
      // the data folder and nothing else needs the application.
      (void)app->Close();
    }
    const std::string genesisFile = svr->Config.Base.GenesisFile();
    // Reads the file when the engine asks for it, so a missing genesis file surfaces as an error
    // from the bootstrap call. The path is captured by value.
    engine::node::GenesisDocProvider genesis = [genesisFile]() -> fe::Result<engine::types::GenesisDoc> {
      auto doc = x::genutil::types::AppGenesisFromFile(genesisFile);
      if (!doc) return fe::Fail(doc.error());
      return doc->ToGenesisDoc();
    };
    const engine::config::DBProvider dbProvider = engine::config::DefaultDBProvider;
    return engine::node::BootstrapStateWithGenProvider(core::Background(), &svr->Config, &dbProvider, genesis,
                                                       static_cast<uint64_t>(*height), std::nullopt, {}, logger);
  };
  return c;
}

}  // namespace framework::server::cmd
