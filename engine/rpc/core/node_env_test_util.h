// The single validator of the consensus tests behind an RPC environment:
// goleveldb stores in a temporary home, the key/value application, blocks
// made by consensus, and a mempool that asks the application.
#ifndef ENGINE_RPC_CORE_NODE_ENV_TEST_UTIL_H_
#define ENGINE_RPC_CORE_NODE_ENV_TEST_UTIL_H_

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "engine/consensus/node_test_util.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/state/txindex/null/null.h"

namespace engine::rpc::core::testing {

// The environment holds shared pointers to the stores, connections and bus of the node, so
// construction goes node first, then environment, and teardown runs the other way.
struct NodeEnv {
  std::string home;
  std::unique_ptr<engine::consensus::testutil::TestNode> node;
  std::shared_ptr<CheckingMempool> mempool;
  std::shared_ptr<FlagSync> sync = std::make_shared<FlagSync>();
  std::shared_ptr<Environment> env = std::make_shared<Environment>();

  explicit NodeEnv(const std::string& name) {
    static std::atomic<int> seq{0};
    // The process id separates test processes and the counter separates environments within one:
    // the first "rpc-node-ten" in process 812 gets rpc-node-ten-812-1. An old directory of the
    // same name is removed before the stores open.
    home = (std::filesystem::temp_directory_path() / fmt::format("{}-{}-{}", name, ::getpid(), ++seq)).string();
    std::filesystem::remove_all(home);
    types::RegisterResultJSONTypes();
    node = std::make_unique<engine::consensus::testutil::TestNode>(home);
    if (Error err = node->Open()) throw fe::Panic(err);
    // This needs an opened node, because the wrapper is built from the node's mempool connection
    // and its own mempool.
    mempool = std::make_shared<CheckingMempool>(node->conns->Mempool(), node->mempool);
    env->ProxyAppQuery = node->conns->Query();
    env->ProxyAppMempool = node->conns->Mempool();
    env->StateStore = node->state_store;
    env->BlockStore = node->block_store;
    env->ConsensusReactor = sync;
    env->MempoolReactor = sync;
    env->PubKey = node->signer->GetPubKey().value();
    env->GenDoc = std::make_shared<engine::types::GenesisDoc>(node->genesis);
    env->TxIndexer = std::make_shared<engine::state::txindex::null::TxIndex>();
    env->BlockIndexer = engine::state::indexer::block::kv::New(std::shared_ptr<engine::db::DB>(engine::db::NewMemDB()));
    env->EventBus = node->bus;
    env->Mempool = mempool;
    // The genesis document has to be set before this call, and the environment is filled in
    // completely before consensus starts making blocks.
    if (Error err = env->InitGenesisChunks()) throw fe::Panic(err);
    if (Error err = node->Start()) throw fe::Panic(err);
  }
  ~NodeEnv() {
    // Dropping the environment first releases its references to the stores before the node closes
    // them; the home directory goes last.
    env.reset();
    node->Close();
    node.reset();
    std::filesystem::remove_all(home);
  }
};

}  // namespace engine::rpc::core::testing

#endif  // ENGINE_RPC_CORE_NODE_ENV_TEST_UTIL_H_
