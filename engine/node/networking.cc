/*
 * Builds the node's peer-to-peer side from its configuration, in one of two forms. In the first, a
 * transport with its filters goes into a switch that holds the reactors, and setUpZarvPeers then
 * adds persistent peers, the address book and, if enabled, peer exchange. In the second,
 * createLibp2pHostAndSwitch makes a libp2p host and hands the reactors to its switch at
 * construction. Both announce the node info that makeNodeInfo fills in and validates. The reactors
 * themselves are made elsewhere and only registered here.
 */
#include "engine/node/networking.h"

#include <chrono>

#include <fmt/format.h>

#include "engine/node/helpers.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/netaddress.h"
#include "engine/state/txindex/null/null.h"
#include "framework/core/request_context.h"
#include "olvenar/aci/types.pb.h"

namespace engine::node {

namespace fe = framework::errors;

namespace {

// For the lists in the configuration: "a, ,b" gives a and b, and an empty setting gives no
// entries.
std::vector<std::string> splitList(const std::string& s) { return splitAndTrimEmpty(s, ",", " "); }

// One filter query to the application: only the path is set, and code 0
// admits.
Error queryFilter(proxy::AppConnQuery& query, const std::string& path) {
  olvenar::aci::RequestQuery req;
  req.set_path(path);
  auto res = query.Query(framework::core::Background(), req);
  // A query that cannot be carried out rejects just as a non-zero code does, so with filtering on,
  // an application that does not answer admits nobody.
  if (!res) return res.error();
  if (res->code() != 0) return fe::Newf("error querying aci app: {}", res->ShortDebugString());
  return {};
}

// The node's own address "<id>@<addr>" for the book; `addr` may carry a
// protocol prefix.
Error addOurAddress(p2p::pex::addrBook& book, const p2p::NodeKey& nodeKey, const std::string& addr) {
  // An address that does not parse leaves the book unchanged; the caller adds the name of the
  // setting to the error.
  auto na = p2p::NewNetAddressString(p2p::IDAddressString(nodeKey.ID(), addr));
  if (!na) return na.error();
  book.AddOurAddress(*na);
  return {};
}

}  // namespace

Result<std::shared_ptr<p2p::DefaultNodeInfo>> makeNodeInfo(const config::Config& cfg, const p2p::NodeKey& nodeKey,
                                                           const state::txindex::TxIndexerPtr& txIndexer,
                                                           const types::GenesisDoc& genDoc, const state::State& st) {
  auto info = std::make_shared<p2p::DefaultNodeInfo>();
  // The block and application versions come from the state and not from the software: a state with
  // block protocol 10 is announced as 10 even when the software has 11.
  info->ProtocolVersion = {8, st.Version.Consensus.Block, st.Version.Consensus.App};
  info->DefaultNodeID = nodeKey.ID();
  // Peers are told the external address when one is set; the listen address may be one they cannot
  // reach.
  info->ListenAddr = cfg.P2P.ExternalAddress.empty() ? cfg.P2P.ListenAddress : cfg.P2P.ExternalAddress;
  info->Network = genDoc.ChainID;
  info->Version = std::string(kNodeVersion);
  // Built from a range and not from a C string, so a zero byte would not cut the list short.
  std::string channels(std::begin(kNodeChannels), std::end(kNodeChannels));
  // The channel ID here is itself a zero byte, so it is added as a single character; appended as C
  // text it would add nothing. It is announced only when peer exchange is enabled.
  if (cfg.P2P.PexReactor) channels.push_back('\x00');
  info->Channels = libs::bytes::HexBytes(channels);
  info->Moniker = cfg.Base.Moniker;
  // Indexing counts as off for a null pointer and also for the null indexer, which is a real
  // object and can be told apart only by its type.
  const bool off = !txIndexer || dynamic_cast<const state::txindex::null::TxIndex*>(txIndexer.get()) != nullptr;
  info->Other.TxIndex = off ? "off" : "on";
  info->Other.RPCAddress = cfg.RPC.ListenAddress;
  // Comes last, since it has to see the filled-in fields; a failure yields no node info at all.
  if (Error err = info->Validate()) return fe::Fail(err);
  return info;
}

TransportAndFilters createZarvTransport(const config::Config& cfg, std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                        std::shared_ptr<const p2p::NodeKey> nodeKey,
                                        const std::shared_ptr<proxy::AppConns>& proxyApp) {
  // Starts from the defaults, so any field not set below keeps its default value.
  p2p::conn::MConnConfig mc = p2p::conn::DefaultMConnConfig();
  mc.SendRate = cfg.P2P.SendRate;
  mc.RecvRate = cfg.P2P.RecvRate;
  mc.MaxPacketMsgPayloadSize = static_cast<int>(cfg.P2P.MaxPacketMsgPayloadSize);
  mc.FlushThrottle = cfg.P2P.FlushThrottleTimeout;
  mc.TestFuzz = cfg.P2P.TestFuzz;
  // A copy of its own, so the connections do not refer back to cfg.
  mc.TestFuzzConfig = std::make_shared<const config::FuzzConnConfig>(cfg.P2P.TestFuzzConfig);

  auto transport = p2p::NewMultiplexTransport(std::move(nodeInfo), std::move(nodeKey), std::move(mc));
  transport->SetTimeouts(std::chrono::seconds(1), std::chrono::seconds(5), std::chrono::seconds(3));

  std::vector<p2p::ConnFilterFunc> connFilters;
  // Connection filters are installed in the transport below, while peer filters are only returned,
  // for createZarvSwitch to pass to the switch.
  std::vector<p2p::PeerFilterFunc> peerFilters;
  if (!cfg.P2P.AllowDuplicateIP) connFilters.push_back(p2p::ConnDuplicateIPFilter());
  if (cfg.Base.FilterPeers) {
    // The filters run on detached tasks: each keeps the query connection.
    std::shared_ptr<proxy::AppConnQuery> query = proxyApp->Query();
    // Asks about the remote address of the connection, whereas the peer filter below asks about
    // the node ID. Both capture the query connection by value, which keeps it alive for as long as
    // the filter exists.
    connFilters.push_back([query](const p2p::ConnSet&, const std::shared_ptr<p2p::conn::NetConn>& c,
                                  const std::vector<libs::net::IP>&) -> Error {
      return queryFilter(*query, fmt::format("/p2p/filter/addr/{}", c->RemoteAddr()));
    });
    peerFilters.push_back([query](const p2p::IPeerSet&, const p2p::PeerPtr& p) -> Error {
      return queryFilter(*query, fmt::format("/p2p/filter/id/{}", p->ID()));
    });
  }
  transport->SetConnFilters(std::move(connFilters));
  const auto unconditional = splitList(cfg.P2P.UnconditionalPeerIDs);
  // Unconditional peers get places on top of the inbound limit: a limit of 40 with 2 such IDs
  // allows 42 incoming connections.
  transport->SetMaxIncomingConnections(static_cast<int>(cfg.P2P.MaxNumInboundPeers) +
                                       static_cast<int>(unconditional.size()));
  return {std::move(transport), std::move(peerFilters)};
}

std::shared_ptr<p2p::Switch> createZarvSwitch(const config::Config& cfg, std::shared_ptr<p2p::Transport> transport,
                                              p2p::MetricsPtr p2pMetrics, std::vector<p2p::PeerFilterFunc> peerFilters,
                                              const NodeReactors& reactors,
                                              std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                              std::shared_ptr<const p2p::NodeKey> nodeKey,
                                              const libs::log::LoggerRef& p2pLogger) {
  // The peer filters go in as an option at construction, because the switch is built after the
  // transport that came with them.
  auto sw = p2p::NewSwitch(cfg.P2P, std::move(transport),
                           {p2p::WithMetrics(std::move(p2pMetrics)), p2p::SwitchPeerFilters(std::move(peerFilters))});
  sw->SetLogger(p2pLogger);
  // With the "nop" mempool there is no transaction traffic to serve, so its reactor is left out;
  // the other four are added in either case.
  if (cfg.Mempool.Type != "nop") sw->AddReactor("MEMPOOL", reactors.Mempool);
  sw->AddReactor("BLOCKSYNC", reactors.Blocksync);
  sw->AddReactor("CONSENSUS", reactors.Consensus);
  sw->AddReactor("EVIDENCE", reactors.Evidence);
  sw->AddReactor("STATESYNC", reactors.StateSync);
  // Read before nodeKey is moved away below; the log line afterwards could no longer get it from
  // the pointer.
  const std::string id = nodeKey->ID();
  sw->SetNodeInfo(std::move(nodeInfo));
  sw->SetNodeKey(std::move(nodeKey));
  p2pLogger->Info("P2P Node ID", {"ID", id, "file", cfg.Base.NodeKeyFile()});
  return sw;
}

TransportAndSwitch createZarvTransportWithSwitch(const config::Config& cfg,
                                                 std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                                 std::shared_ptr<const p2p::NodeKey> nodeKey,
                                                 const std::shared_ptr<proxy::AppConns>& proxyApp,
                                                 const NodeReactors& reactors, p2p::MetricsPtr p2pMetrics,
                                                 const libs::log::LoggerRef& p2pLogger) {
  // The node info and key are copied into this call and moved only into the next one, since both
  // the transport and the switch need them.
  auto [transport, peerFilters] = createZarvTransport(cfg, nodeInfo, nodeKey, proxyApp);
  // The transport is passed as a copy of the pointer because it is also returned, so the caller
  // and the switch share one object.
  auto sw = createZarvSwitch(cfg, transport, std::move(p2pMetrics), std::move(peerFilters), reactors,
                             std::move(nodeInfo), std::move(nodeKey), p2pLogger);
  return {std::move(transport), std::move(sw)};
}

Result<std::shared_ptr<p2p::pex::addrBook>> createAddrBookAndSetOnSwitch(const config::Config& cfg,
                                                                       p2p::Switch& sw,
                                                                       const libs::log::LoggerRef& p2pLogger,
                                                                       const p2p::NodeKey& nodeKey) {
  const std::string file = cfg.P2P.AddrBookFile();
  auto book = p2p::pex::NewAddrBook(file, cfg.P2P.AddrBookStrict);
  book->SetLogger(p2pLogger->With({"book", std::string(file)}));
  // Both addresses are entered when both are set, so that the book knows either one as this node
  // itself. Each failure names the setting it came from.
  if (!cfg.P2P.ExternalAddress.empty()) {
    if (Error err = addOurAddress(*book, nodeKey, cfg.P2P.ExternalAddress)) {
      return fe::Fail(fe::Wrap(err, "p2p.external_address is incorrect"));
    }
  }
  if (!cfg.P2P.ListenAddress.empty()) {
    if (Error err = addOurAddress(*book, nodeKey, cfg.P2P.ListenAddress)) {
      return fe::Fail(fe::Wrap(err, "p2p.laddr is incorrect"));
    }
  }
  // Reached only when the addresses were accepted; on an error the switch has not been given this
  // book.
  sw.SetAddrBook(book);
  return book;
}

std::shared_ptr<p2p::pex::Reactor> createPEXReactorAndAddToSwitch(std::shared_ptr<p2p::pex::addrBook> addrBook,
                                                                 const config::Config& cfg, p2p::Switch& sw,
                                                                 const libs::log::LoggerRef& logger) {
  p2p::pex::ReactorConfig rc;
  rc.Seeds = splitList(cfg.P2P.Seeds);
  rc.SeedMode = cfg.P2P.SeedMode;
  // A seed keeps a crawled peer this long before it hangs up.
  rc.SeedDisconnectWaitPeriod = std::chrono::hours(28);
  rc.PersistentPeersMaxDialPeriod = cfg.P2P.PersistentPeersMaxDialPeriod;
  // In setUpZarvPeers this is the same book that was set on the switch, so the reactor and the
  // switch work from one set of addresses.
  auto pex = p2p::pex::NewReactor(std::move(addrBook), std::move(rc));
  pex->SetLogger(logger->With({"module", "pex"}));
  sw.AddReactor("PEX", pex);
  return pex;
}

// Stops at the first failure, and what was already added to the switch stays there, so after an
// error the caller should not go on with that switch. The address book comes before the
// peer-exchange reactor, which is built on it.
Result<ZarvPeers> setUpZarvPeers(const config::Config& cfg, p2p::Switch& sw, const p2p::NodeKey& nodeKey,
                                 const libs::log::LoggerRef& p2pLogger, const libs::log::LoggerRef& logger) {
  if (Error err = sw.AddPersistentPeers(splitList(cfg.P2P.PersistentPeers))) {
    return fe::Fail(fe::Wrap(err, "could not add peers from persistent_peers field"));
  }
  if (Error err = sw.AddUnconditionalPeerIDs(splitList(cfg.P2P.UnconditionalPeerIDs))) {
    return fe::Fail(fe::Wrap(err, "could not add peer ids from unconditional_peer_ids field"));
  }
  auto book = createAddrBookAndSetOnSwitch(cfg, sw, p2pLogger, nodeKey);
  if (!book) return fe::Fail(fe::Wrap(book.error(), "could not create addrbook"));
  // PEX stays null when peer exchange is turned off, so callers have to test it.
  ZarvPeers out{*book, nullptr};
  if (cfg.P2P.PexReactor) out.PEX = createPEXReactorAndAddToSwitch(*book, cfg, sw, logger);
  (*book)->AddPrivateIDs(splitList(cfg.P2P.PrivatePeerIDs));
  return out;
}

Result<Libp2pHostAndSwitch> createLibp2pHostAndSwitch(const config::Config& cfg,
                                                      std::shared_ptr<p2p::DefaultNodeInfo> nodeInfo,
                                                      const p2p::NodeKey& nodeKey, const NodeReactors& reactors,
                                                      p2p::MetricsPtr p2pMetrics, const state::State& st,
                                                      const libs::log::LoggerRef& p2pLogger) {
  // The same names and the same "nop" rule as in createZarvSwitch; a reactor added to one form has
  // to be added to the other. No peer-exchange reactor or address book is set up on this path.
  std::vector<lp2p::SwitchReactor> list;
  if (cfg.Mempool.Type != "nop") list.push_back({reactors.Mempool, "MEMPOOL"});
  list.push_back({reactors.Blocksync, "BLOCKSYNC"});
  list.push_back({reactors.Consensus, "CONSENSUS"});
  list.push_back({reactors.Evidence, "EVIDENCE"});
  list.push_back({reactors.StateSync, "STATESYNC"});

  auto host = lp2p::host::Host::NewHost(cfg.P2P, nodeKey.PrivKey, p2pLogger);
  if (!host) return fe::Fail(fe::Wrap(host.error(), "unable to create libp2p host"));
  // The host is passed as a copy of the pointer, since it is also returned beside the switch.
  auto sw = lp2p::Switch::NewSwitch(std::move(nodeInfo), *host, list, std::move(p2pMetrics), p2pLogger);
  if (!sw) return fe::Fail(fe::Wrap(sw.error(), "unable to create libp2p switch"));
  p2pLogger->Info("Using libp2p transport", {"host_id", (*host)->ID().String()});
  // A height other than 0 means the chain already has blocks, so this node may be changing
  // transport on a running network. At height 0 no warning is given.
  if (st.LastBlockHeight != 0) {
    p2pLogger->Warn(
        "libp2p transport is experimental: enable it only when all validators of the network switch to it at the "
        "same time, with their peer IDs fixed and exchanged beforehand");
  }
  return Libp2pHostAndSwitch{*host, *sw};
}

}  // namespace engine::node
