// A full node in small for tests over real HTTP on 127.0.0.1: a chain of
// blocks behind the node's RPC routes.
#ifndef ENGINE_LIGHT_NODE_TEST_UTIL_H_
#define ENGINE_LIGHT_NODE_TEST_UTIL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/light/trust_options.h"
#include "engine/rpc/core/core_test_util.h"
#include "engine/rpc/core/server_test_util.h"

namespace engine::light::nodetest {

// `heights` blocks. A node made with `forkAt` puts a transaction into that
// height, so that it and every later block differ from the other nodes'
// while the same key signs them.
struct Node {
  engine::rpc::core::testing::ChainEnv env;
  std::unique_ptr<engine::rpc::core::testing::TestRPCServer> rpc;

  explicit Node(int64_t heights, int64_t forkAt = 0) {
    for (int64_t h = 1; h <= heights; ++h) env.Step(h == forkAt ? 1 : 0);
    rpc = std::make_unique<engine::rpc::core::testing::TestRPCServer>(env.env);
  }
  ~Node() { rpc.reset(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(rpc->port()); }
  std::string ChainID() const { return env.chain.genesis.ChainID; }
  framework::core::Time TimeAt(int64_t h) { return env.chain.block_store->LoadBlockMeta(h)->Header.Time; }
  std::string HashAt(int64_t h) { return env.chain.block_store->LoadBlockMeta(h)->Header.Hash().Bytes(); }
  TrustOptions TrustAt(int64_t h) {
    TrustOptions o;
    o.Period = std::chrono::hours(1000);
    o.Height = h;
    o.Hash = env.chain.block_store->LoadBlockMeta(h)->Header.Hash();
    return o;
  }
};

// One second after `t`.
inline framework::core::Time After(framework::core::Time t) {
  return framework::core::Time::Unix(t.UnixSeconds() + 1, t.Nanosecond());
}

}  // namespace engine::light::nodetest

#endif  // ENGINE_LIGHT_NODE_TEST_UTIL_H_
