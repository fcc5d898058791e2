/*
 * Starts the in-process engine node and hands it back with a clean-up function. startZrkNode loads
 * or makes the keys first, builds the node around the wrapped application, then starts it, and
 * returns at the first error. The genesis is read through a provider that the node receives, not
 * by startZrkNode itself. The caller keeps ownership of the application on failure, because only
 * Cleanup closes it.
 */
#include "framework/server/start/zrk_node.h"

#include <utility>

#include "engine/p2p/key.h"
#include "engine/privval/file.h"
#include "engine/proxy/multi_app_conn.h"
#include "framework/server/aci_wrapper.h"
#include "framework/x/genutil/types/genesis.h"

namespace framework::server::start {

engine::node::GenesisDocProvider getGenDocProvider(const engine::config::Config& config) {
  // Captures the path by value, so the provider does not refer to `config`; the file is read anew
  // on each call, and a read error comes out of that call.
  return [path = config.Base.GenesisFile()]() -> errors::Result<engine::types::GenesisDoc> {
    auto genesis = x::genutil::types::AppGenesisFromFile(path);
    if (!genesis) return errors::Fail(genesis.error());
    return genesis->ToGenesisDoc();
  };
}

engine::node::MetricsProvider metricsProvider(const engine::config::InstrumentationConfig& config) {
  return engine::node::DefaultMetricsProvider(config);
}

errors::Result<ZrkNode> startZrkNode(const core::RequestContextRef& ctx, engine::config::Config& config,
                                     std::shared_ptr<types::Application> app, const Context& svrCtx) {
  auto nodeKey = engine::p2p::LoadOrGenNodeKey(config.Base.NodeKeyFile());
  if (!nodeKey) return errors::Fail(nodeKey.error());
  auto adapter = NewZarvACIWrapper(app);
  auto pv = engine::privval::LoadOrGenFilePV(config.Base.PrivValidatorKeyFile(), config.Base.PrivValidatorStateFile());
  if (!pv) return errors::Fail(pv.error());
  auto creator = engine::proxy::NewLocalClientCreator(adapter);
  auto node = engine::node::NewNodeWithContext(ctx, config, std::make_shared<engine::privval::FilePV>(std::move(*pv)),
                                               *nodeKey, std::move(creator), getGenDocProvider(config),
                                               engine::config::DefaultDBProvider,
                                               metricsProvider(config.Instrumentation),
                                               std::make_shared<ZarvLoggerWrapper>(svrCtx.Logger));
  if (!node) return errors::Fail(node.error());
  if (errors::Error err = (*node)->Start()) {
    // A start that failed half-way stops what it started, so that no
    // listener, thread or database outlives the failed command.
    if ((*node)->IsRunning()) (void)(*node)->Stop();
    return errors::Fail(err);
  }
  std::shared_ptr<engine::node::Node> running = *node;
  ZrkNode out;
  out.Node = running;
  // The captured pointers keep node and application alive as long as the function is held. The
  // running check makes a second call do nothing, and also leaves the application open when the
  // node was stopped elsewhere.
  out.Cleanup = [running, app] {
    if (running && running->IsRunning()) {
      (void)running->Stop();
      (void)app->Close();
    }
  };
  return out;
}

}  // namespace framework::server::start
