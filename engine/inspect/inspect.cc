/*
 * Serves RPC over a set of stores, with one thread per listen address, and closes the stores once
 * the last thread has been joined. The constructor builds the route table; Run builds one handler
 * from it that the servers share. The server threads also share a group context derived from the
 * caller's: cancelling it is how one failing server stops the others, and a mutex guards the error
 * that Run returns.
 */
#include "engine/inspect/inspect.h"

#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"
#include "engine/libs/strings/strings.h"

namespace engine::inspect {

namespace fc = framework::core;
using framework::errors::Error;

engine::libs::log::LoggerRef InspectLogger() {
  static const engine::libs::log::LoggerRef logger =
      engine::libs::log::NewOVLogger(engine::libs::log::NewSyncWriter(engine::libs::log::NewFdWriter(STDOUT_FILENO)));
  return logger;
}

Inspector::Inspector(engine::config::RPCConfig cfg, std::shared_ptr<engine::state::BlockStore> bs,
                     std::shared_ptr<engine::state::Store> ss, engine::state::txindex::TxIndexerPtr txidx,
                     engine::state::indexer::BlockIndexerPtr blkidx, engine::libs::log::LoggerRef logger)
    : config_(std::move(cfg)), logger_(logger ? std::move(logger) : InspectLogger()), ss_(ss), bs_(bs) {
  // ss and bs are moved from here, so ss_ and bs_ must already hold their own references for Run
  // to close.
  routes_ = std::make_shared<const engine::rpc::core::RoutesMap>(
      rpc::Routes(config_, std::move(ss), std::move(bs), std::move(txidx), std::move(blkidx), logger_));
}

Error Inspector::Run(const fc::RequestContextRef& ctx) {
  auto [group, cancelGroup] = fc::WithCancel(ctx);
  const auto addrs = engine::libs::strings::SplitAndTrimEmpty(config_.ListenAddress, ",", " ");
  auto handler = rpc::Handler(config_, routes_, logger_);
  std::mutex mu;
  Error first;
  std::vector<std::thread> tasks;
  for (const auto& addr : addrs) {
    tasks.emplace_back([&, addr] {
      rpc::Server s{addr, handler, logger_, &config_};
      const bool tls = config_.IsTLSEnabled();
      Error err;
      if (tls) {
        logger_->Info("RPC HTTPS server starting",
                      {"address", addr, "certfile", config_.CertFile(), "keyfile", config_.KeyFile()});
        err = s.ListenAndServeTLS(group, config_.CertFile(), config_.KeyFile());
      } else {
        logger_->Info("RPC HTTP server starting", {"address", addr});
        err = s.ListenAndServe(group);
      }
      // Ending the group closes the listener: that is a normal stop.
      if (group->Err()) {
        logger_->Info(tls ? "RPC HTTPS server stopped" : "RPC HTTP server stopped", {"address", addr});
        return;
      }
      std::lock_guard l(mu);
      // A server that ends without an error while the group is still live counts as a failure too.
      // The error is stored before the cancel, so Run has it by the time the others stop.
      if (!first) first = err ? err : framework::errors::New("RPC server stopped");
      cancelGroup();
    });
  }
  for (auto& t : tasks) t.join();
  cancelGroup();
  (void)ss_->Close();
  (void)bs_->Close();
  return first;
}

}  // namespace engine::inspect
