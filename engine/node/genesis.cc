/*
 * Opens the node's block and state databases, settles which genesis document and state the node
 * starts from, and runs the consensus handshake with the application. The genesis document lives
 * in the state database as JSON under one key: the first start takes it from a provider and saves
 * it, and later starts read it back. The state is then loaded through a state store over that same
 * database. Key types are registered with the JSON codec before the document is encoded or
 * decoded.
 */
#include "engine/node/genesis.h"

#include <fmt/format.h>

#include "engine/consensus/handshake.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "engine/libs/os/os.h"
#include "framework/core/bytes.h"

namespace engine::node {

namespace fe = framework::errors;

namespace {

// The document's validator keys are interface values: every key type the
// engine knows must be known to the JSON codec before it is written or read.
void registerKeyTypes() {
  crypto::ed25519::RegisterJSONTypes();
  crypto::secp256k1::RegisterJSONTypes();
  crypto::secp256k1eth::RegisterJSONTypes();
  crypto::mldsa65::RegisterJSONTypes();
}

}  // namespace

// Failure is reported in `err` of the result, not by a throw. If the second open fails,
// `blockStore` is already set while `stateDB` is not, so check `err` before using either.
DBs initDBs(const config::Config& config, const config::DBProvider& dbProvider) {
  DBs out;
  auto blockDB = dbProvider(config::DBContext{"blockstore", &config});
  if (!blockDB) {
    out.err = blockDB.error();
    return out;
  }
  out.blockStore = store::NewBlockStore(std::shared_ptr<db::DB>(std::move(*blockDB)));
  auto stateDB = dbProvider(config::DBContext{"state", &config});
  if (!stateDB) {
    out.err = stateDB.error();
    return out;
  }
  out.stateDB = std::shared_ptr<db::DB>(std::move(*stateDB));
  return out;
}

Result<types::GenesisDoc> loadGenesisDoc(db::DB& stateDB) {
  auto b = stateDB.Get(genesisDocKey);
  // A failed read ends the process instead of returning: the caller takes a returned error to mean
  // that nothing is stored, and would save the provider's document over the existing one.
  if (!b) libs::os::Exit(b.error().Message());
  // A missing key and an empty value both count as not found.
  if (!*b || (*b)->empty()) return fe::Fail(fe::New("genesis doc not found"));
  registerKeyTypes();
  types::GenesisDoc doc;
  if (Error err = libs::json::Unmarshal(**b, &doc)) {
    libs::os::Exit(fmt::format("Failed to load genesis doc due to unmarshaling error: {} (bytes: {})", err.Message(),
                               framework::core::HexUpper(**b)));
  }
  return doc;
}

Error saveGenesisDoc(db::DB& stateDB, const types::GenesisDoc& doc) {
  registerKeyTypes();
  auto b = libs::json::Marshal(doc);
  if (!b) {
    return fe::WithCause("failed to save genesis doc due to marshaling error: " + b.error().Message(), b.error());
  }
  // The synced write puts the document on disk before any state is built from it.
  return stateDB.SetSync(genesisDocKey, *b);
}

Result<StateAndGenesis> LoadStateFromDBOrGenesisDocProvider(const std::shared_ptr<db::DB>& stateDB,
                                                            const GenesisDocProvider& genesisDocProvider) {
  StateAndGenesis out;
  // A stored document wins: the provider is not called, and the document is not validated again
  // here.
  if (auto stored = loadGenesisDoc(*stateDB)) {
    out.genesis = std::move(*stored);
  } else {
    auto provided = genesisDocProvider();
    if (!provided) return fe::Fail(provided.error());
    // Completed on a copy: a document that fails is discarded whole.
    types::GenesisDoc doc = std::move(*provided);
    // Runs before the save, so what later starts read back is the completed form.
    if (Error err = doc.ValidateAndComplete()) {
      return fe::Fail(fe::WithCause("error in genesis doc: " + err.Message(), err));
    }
    if (Error err = saveGenesisDoc(*stateDB, doc)) return fe::Fail(err);
    out.genesis = std::move(doc);
  }
  auto stateStore = state::NewStore(stateDB, state::StoreOptions{.DiscardACIResponses = false});
  auto st = stateStore->LoadFromDBOrGenesisDoc(out.genesis);
  if (!st) return fe::Fail(st.error());
  out.state = std::move(*st);
  return out;
}

// `state` is const and nothing but an error comes back, so the caller's copy does not advance with
// the handshake.
Error doHandshake(const framework::core::RequestContextRef& ctx, const std::shared_ptr<state::Store>& stateStore,
                  const state::State& state, const std::shared_ptr<store::BlockStore>& blockStore,
                  const types::GenesisDoc& genDoc, const std::shared_ptr<types::EventBus>& eventBus,
                  proxy::AppConns& proxyApp, libs::log::LoggerRef consensusLogger) {
  consensus::Handshaker handshaker(stateStore, state, blockStore, genDoc);
  handshaker.SetEventBus(eventBus);
  handshaker.SetLogger(std::move(consensusLogger));
  if (Error err = handshaker.HandshakeWithContext(ctx, proxyApp)) {
    // The cause is formatted into the text, not kept.
    return fe::New("error during handshake: " + err.Message());
  }
  return {};
}

}  // namespace engine::node
