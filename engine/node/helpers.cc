/*
 * Builds and starts the parts a node is assembled from, answers small questions about its state,
 * and logs what it starts with. The connections, the event bus and the indexer service are each
 * built, given a logger tagged with their module, and started, in that order; a failure at any
 * step returns only an error. The event bus has to exist before the indexer service, which is
 * handed it. The remote signer differs: its function returns only after a public key has arrived.
 */
#include "engine/node/helpers.h"

#include <fmt/format.h>

#include "engine/libs/strings/strings.h"
#include "engine/privval/signer_client.h"
#include "engine/privval/signer_listener.h"
#include "engine/state/indexer/sink/sink.h"
#include "engine/types/header.h"

#ifndef QUORVANE_COMMIT_HASH
#define QUORVANE_COMMIT_HASH ""
#endif

namespace engine::node {

namespace fe = framework::errors;

// The view stays valid for the whole run, since the macro stands for a string literal.
std::string_view CommitHash() { return QUORVANE_COMMIT_HASH; }

bool onlyValidatorIsUs(const state::State& st, const crypto::Address& localAddr) {
  // A state without a validator set is treated like one with an empty set.
  const int size = st.Validators ? st.Validators->Size() : 0;
  // Two or more validators give false even when localAddr is one of them.
  if (size > 1) return false;
  // The size check keeps an empty set away from index 0; such a set then matches only an empty
  // localAddr.
  const crypto::Address first = size == 0 ? crypto::Address() : st.Validators->Validators[0]->Address;
  return first.Bytes() == localAddr.Bytes();
}

std::vector<std::string> splitAndTrimEmpty(std::string_view s, std::string_view sep, std::string_view cutset) {
  return libs::strings::SplitAndTrimEmpty(s, sep, cutset);
}

Result<std::shared_ptr<proxy::AppConns>> createAndStartProxyAppConns(
    std::shared_ptr<proxy::ClientCreator> clientCreator, const libs::log::LoggerRef& logger,
    std::shared_ptr<proxy::Metrics> metrics) {
  auto conns = proxy::NewAppConns(std::move(clientCreator), std::move(metrics));
  conns->SetLogger(logger->With({"module", "proxy"}));
  // The cause goes into the text only: callers see one flat message.
  if (Error err = conns->Start()) return fe::Fail(fe::Newf("error starting proxy app connections: {}", err.Message()));
  return conns;
}

Result<types::EventBusPtr> createAndStartEventBus(const libs::log::LoggerRef& logger, int64_t bufferCapacity) {
  auto bus = types::NewEventBusWithBufferCapacity(static_cast<int>(bufferCapacity));
  bus->SetLogger(logger->With({"module", "events"}));
  if (Error err = bus->Start()) return fe::Fail(err);
  return bus;
}

Result<IndexerServiceAndIndexers> createAndStartIndexerService(const config::Config& cfg, const std::string& chainID,
                                                               const config::DBProvider& dbProvider,
                                                               types::EventBusPtr eventBus,
                                                               const libs::log::LoggerRef& logger,
                                                               std::shared_ptr<state::BlockStore> blockStore,
                                                               std::shared_ptr<state::Store> stateStore) {
  auto idx = state::indexer::sink::IndexerFromConfigWithDisabledIndexers(cfg, dbProvider, chainID);
  if (!idx) return fe::Fail(idx.error());
  IndexerServiceAndIndexers out{nullptr, idx->TxIndexer, idx->BlockIndexer};
  // The service stays null but both indexers are still handed back, so callers test Service before
  // using it.
  if (idx->AllIndexersDisabled) return out;
  auto logged = logger->With({"module", "txindex"});
  out.TxIndexer->SetLogger(logged);
  out.BlockIndexer->SetLogger(logged);
  // The indexers are copied and not moved, because `out` still has to return them.
  out.Service = state::txindex::NewIndexerService(out.TxIndexer, out.BlockIndexer, std::move(eventBus), false);
  out.Service->SetLogger(logged);
  // Has to come before Start, so that the service already holds the stores when it begins to run.
  // Both may be null, which is the default in the header.
  out.Service->CatchUpFrom(std::move(blockStore), std::move(stateStore));
  if (Error err = out.Service->Start()) return fe::Fail(err);
  return out;
}

Result<std::shared_ptr<types::PrivValidator>> createAndStartPrivValidatorSocketClient(
    const std::string& listenAddr, const std::string& chainID, const p2p::NodeKey& nodeKey,
    const libs::log::LoggerRef& logger) {
  auto endpoint = privval::NewSignerListenerFromAddr(listenAddr, nodeKey.PrivKey, logger);
  if (!endpoint) return fe::Fail(fe::Wrap(endpoint.error(), "failed to start private validator"));
  auto client = privval::SignerClient::New(*endpoint, chainID);
  if (!client) return fe::Fail(fe::Wrap(client.error(), "failed to start private validator"));
  // Waits for the signer to connect: construction goes on only once it has.
  if (auto pk = (*client)->GetPubKey(); !pk) return fe::Fail(fe::Wrap(pk.error(), "can't get pubkey"));
  // Wrapped only now, so the key request above is made on the plain client, without these retries.
  // For later requests, 50 tries at 100 ms apart can add about 5 seconds of pauses.
  return std::shared_ptr<types::PrivValidator>(
      std::make_shared<privval::RetrySignerClient>(*client, 50, std::chrono::milliseconds(100)));
}

void logNodeStartupInfo(const state::State& st, const crypto::PubKey& pubKey, const libs::log::LoggerRef& logger,
                        const libs::log::LoggerRef& consensusLogger) {
  // The p2p value 8 is also written out in makeNodeInfo, which announces it to peers; the two have
  // to change together.
  logger->Info("Version info", {"olvenar_version", "0.39.0", "aci", "2.0.0", "block", types::BlockProtocol, "p2p",
                                uint64_t{8}, "commit_hash", CommitHash()});
  // A mismatch is only reported; start-up goes on.
  if (st.Version.Consensus.Block != types::BlockProtocol) {
    logger->Info("Software and state have different block protocols",
                 {"software", types::BlockProtocol, "state", st.Version.Consensus.Block});
  }
  const crypto::Address addr = pubKey.Address();
  const std::string key = pubKey.String();
  // A missing set and an address that is not in the set both read as not being a validator.
  const bool validator = st.Validators && st.Validators->GetByAddress(addr.Bytes()).second != nullptr;
  consensusLogger->Info(validator ? "This node is a validator" : "This node is not a validator",
                        {"addr", addr, "pubKey", key});
}

}  // namespace engine::node
