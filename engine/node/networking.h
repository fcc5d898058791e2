// The node's description of itself to peers and its peer-to-peer layer, in
// one of two forms: the TCP transport with its connection and peer filters,
// the switch, the peer lists, the address book and peer exchange; or the
// libp2p host and switch, which carry the same reactors and nothing else.
#ifndef ENGINE_NODE_NETWORKING_H_
#define ENGINE_NODE_NETWORKING_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/config.h"
#include "engine/libs/log/logger.h"
#include "engine/lp2p/host/host.h"
#include "engine/lp2p/switch.h"
#include "engine/p2p/key.h"
#include "engine/p2p/metrics.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/pex/addrbook.h"
#include "engine/p2p/pex/pex_reactor.h"
#include "engine/p2p/switch.h"
#include "engine/p2p/transport.h"
#include "engine/proxy/multi_app_conn.h"
#include "engine/state/state.h"
#include "engine/state/txindex/indexer.h"
#include "engine/types/genesis.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::node {

using framework::errors::Error;
using framework::errors::Result;

// The software version the node announces.
inline constexpr std::string_view kNodeVersion = "0.39.0";
// The channels the node announces, whatever its mempool type; peer exchange
// (0x00) follows when p2p.pex is on.
inline constexpr uint8_t kNodeChannels[] = {0x40, 0x20, 0x21, 0x22, 0x23, 0x30, 0x38, 0x60, 0x61};

// The node information, or its Validate error. TxIndex is "off" for the
// no-op transaction indexer; ListenAddr is p2p.external_address when set,
// else p2p.laddr.
Result<std::shared_ptr<p2p::DefaultNodeInfo>> makeNodeInfo(const config::Config& cfg, const p2p::NodeKey& nodeKey,
                                                           const state::txindex::TxIndexerPtr& txIndexer,
                                                           const types::GenesisDoc& genDoc, const state::State& st);

// The reactors both switches carry. `mempool` is left off the switch with
// the "nop" mempool.
struct NodeReactors {
  p2p::ReactorPtr Mempool, Blocksync, Consensus, Evidence, StateSync;
};

struct TransportAndFilters {
  std::shared_ptr<p2p::MultiplexTransport> Transport;
  std::vector<p2p::PeerFilterFunc> PeerFilters;
};

// The TCP transport over the [p2p] settings: unless allow_duplicate_ip, a
// connection from an address already connected is refused ("ip<%v> already
// connected"); with filter_peers the application is asked
// "/p2p/filter/addr/<host:port>" of every connection and (a peer filter)
// "/p2p/filter/id/<id>" of every peer, a non-zero code refusing it with
// "error querying aci app: %v". At most max_num_inbound_peers plus the
// unconditional peers connect in.
TransportAndFilters createZarvTransport(const config::Config& cfg, std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                        std::shared_ptr<const p2p::NodeKey> nodeKey,
                                        const std::shared_ptr<proxy::AppConns>& proxyApp);

// The TCP switch (metrics, then the peer filters) with the reactors
// registered as "MEMPOOL" (unless "nop"), "BLOCKSYNC", "CONSENSUS",
// "EVIDENCE", "STATESYNC"; logs "P2P Node ID".
std::shared_ptr<p2p::Switch> createZarvSwitch(const config::Config& cfg, std::shared_ptr<p2p::Transport> transport,
                                              p2p::MetricsPtr p2pMetrics, std::vector<p2p::PeerFilterFunc> peerFilters,
                                              const NodeReactors& reactors,
                                              std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                              std::shared_ptr<const p2p::NodeKey> nodeKey,
                                              const libs::log::LoggerRef& p2pLogger);

struct TransportAndSwitch {
  std::shared_ptr<p2p::MultiplexTransport> Transport;
  std::shared_ptr<p2p::Switch> Switch;
};

// createZarvTransport, then createZarvSwitch over it.
TransportAndSwitch createZarvTransportWithSwitch(const config::Config& cfg,
                                                 std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                                 std::shared_ptr<const p2p::NodeKey> nodeKey,
                                                 const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                 const NodeReactors& reactors, p2p::MetricsPtr p2pMetrics,
                                                 const libs::log::LoggerRef& p2pLogger);

// The address book of p2p.addr_book_file with the node's own addresses
// (external, then listen), given to the switch. Errors: "p2p.external_
// address is incorrect: %w", "p2p.laddr is incorrect: %w".
Result<std::shared_ptr<p2p::pex::addrBook>> createAddrBookAndSetOnSwitch(const config::Config& cfg,
                                                                       p2p::Switch& sw,
                                                                       const libs::log::LoggerRef& p2pLogger,
                                                                       const p2p::NodeKey& nodeKey);

// The peer-exchange reactor over the book, registered as "PEX".
std::shared_ptr<p2p::pex::Reactor> createPEXReactorAndAddToSwitch(std::shared_ptr<p2p::pex::addrBook> addrBook,
                                                                 const config::Config& cfg, p2p::Switch& sw,
                                                                 const libs::log::LoggerRef& logger);

struct ZarvPeers {
  std::shared_ptr<p2p::pex::addrBook> AddrBook;
  std::shared_ptr<p2p::pex::Reactor> PEX;  // null unless p2p.pex
};

// The rest of the TCP form: persistent peers ("could not add peers from
// persistent_peers field: %w"), unconditional IDs ("could not add peer ids
// from unconditional_peer_ids field: %w"), the address book ("could not
// create addrbook: %w"), peer exchange when p2p.pex, then the private IDs.
Result<ZarvPeers> setUpZarvPeers(const config::Config& cfg, p2p::Switch& sw, const p2p::NodeKey& nodeKey,
                                 const libs::log::LoggerRef& p2pLogger, const libs::log::LoggerRef& logger);

struct Libp2pHostAndSwitch {
  std::shared_ptr<lp2p::host::Host> Host;
  std::shared_ptr<lp2p::Switch> Switch;
};

// The libp2p form: "unable to create libp2p host: %w", "unable to create
// libp2p switch: %w"; logs "Using libp2p transport" with the host's ID, and
// warns that the transport is experimental on a chain past height 0.
Result<Libp2pHostAndSwitch> createLibp2pHostAndSwitch(const config::Config& cfg,
                                                      std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                                      const p2p::NodeKey& nodeKey, const NodeReactors& reactors,
                                                      p2p::MetricsPtr p2pMetrics, const state::State& st,
                                                      const libs::log::LoggerRef& p2pLogger);

}  // namespace engine::node

#endif  // ENGINE_NODE_NETWORKING_H_
