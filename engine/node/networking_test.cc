/*
 * Exercises node info, switch assembly, peer setup, connection filters, the inbound cap and the
 * libp2p form, with real keys, reactors and loopback connections rather than mocks of the
 * networking layer. Two fixtures do the wiring: reactorSet builds the reactors that the switches
 * register, and filterNet starts an application connection, then a listening transport that other
 * transports dial. Tests start from netConfig, change the few settings under test and check both
 * the result and its side effects, such as the paths the application was asked. Where a step can
 * fail, the exact error text or its prefix is compared, so wording is part of what is checked.
 */
#include "engine/node/networking.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/db/memdb.h"
#include "engine/libs/net/ip.h"
#include "engine/mempool/metrics.h"
#include "engine/node/node_parts_test_util.h"
#include "engine/node/reactors.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/peer_testing.h"
#include "engine/p2p/stub_peer_testing.h"
#include "engine/proxy/metrics.h"
#include "engine/state/execution_test_util.h"
#include "engine/state/txindex/kv/kv.h"
#include "engine/state/txindex/null/null.h"
#include "olvenar/mempool/types.pb.h"

namespace engine::node {
namespace {

namespace fe = framework::errors;
using testing::RecordingLogger;

// Each call generates a new key, so two nodes in one test have different IDs. The pointer is
// shared because the transport and the switch take the key as a shared_ptr.
std::shared_ptr<const p2p::NodeKey> newNodeKey() {
  return std::make_shared<const p2p::NodeKey>(
      p2p::NodeKey{std::make_shared<const crypto::ed25519::PrivKey>(crypto::ed25519::GenPrivKey())});
}

// The port here serves as announced and parsed text for the TCP tests: filterNet listens on a port
// of its own, and the libp2p test replaces the address.
config::Config netConfig() {
  config::Config cfg = config::DefaultConfig();
  cfg.SetRoot(::testing::TempDir());
  cfg.P2P.ListenAddress = "tcp://127.0.0.1:26656";
  return cfg;
}

// The chain ID is what the node info must carry as its Network.
types::GenesisDoc netGenesis() {
  types::GenesisDoc g;
  g.ChainID = "test-chain";
  return g;
}

// Block 11 and App 3 differ so that a mix-up of the two in the node info would show. The height
// matters only to the libp2p test.
state::State netState(int64_t height = 0) {
  state::State st;
  st.Version.Consensus.Block = 11;
  st.Version.Consensus.App = 3;
  st.LastBlockHeight = height;
  return st;
}

// The innermost cause's text.
std::string innermost(fe::Error e) {
  while (e->HasCause() && e->Cause()) e = e->Cause();
  // The loop steps only to a cause that is present, so e still holds an error here. Callers must
  // pass a non-null error, since the loop dereferences it at once.
  return e.Message();
}

TEST(NodeNetworking, NodeInfoFromConfigAndState) {
  // The bytes of kNodeChannels in their order; the later comparison is of whole strings, so a
  // reordered channel fails too.
  const std::string base = "\x40\x20\x21\x22\x23\x30\x38\x60\x61";
  struct Case {
    std::string name;
    bool pex;
    std::string indexer;  // "null" or "kv"
    std::string external;
    std::string wantChannels, wantTxIndex, wantListen;
  };
  // The pex case adds its zero channel byte through std::string(1, '\0'), because "\0" appended as
  // a C string would add nothing. The third case shows the external address replacing the listen
  // address, without its scheme being required.
  const Case cases[] = {
      {"pex off, no index", false, "null", "", base, "off", "tcp://127.0.0.1:26656"},
      {"pex on", true, "kv", "", base + std::string(1, '\0'), "on", "tcp://127.0.0.1:26656"},
      {"external address", false, "kv", "203.0.113.7:26656", base, "on", "203.0.113.7:26656"},
  };
  auto key = newNodeKey();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = netConfig();
    cfg.P2P.PexReactor = c.pex;
    cfg.P2P.ExternalAddress = c.external;
    cfg.Base.Moniker = "moniker-1";
    state::txindex::TxIndexerPtr idx;
    // The concrete indexer type decides TxIndex: the null indexer must give "off", the key-value
    // one "on".
    if (c.indexer == "null") idx = std::make_shared<state::txindex::null::TxIndex>();
    else idx = state::txindex::kv::NewTxIndex(db::NewMemDB());
    auto info = makeNodeInfo(cfg, *key, idx, netGenesis(), netState());
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    const p2p::DefaultNodeInfo& ni = **info;
    EXPECT_EQ(ni.ProtocolVersion.P2P, 8u);
    EXPECT_EQ(ni.ProtocolVersion.Block, 11u);
    EXPECT_EQ(ni.ProtocolVersion.App, 3u);
    EXPECT_EQ(ni.DefaultNodeID, key->ID());
    EXPECT_EQ(ni.Network, "test-chain");
    EXPECT_EQ(ni.Version, "0.39.0");
    EXPECT_EQ(ni.Moniker, "moniker-1");
    EXPECT_EQ(ni.Channels.Bytes(), c.wantChannels);
    EXPECT_EQ(ni.Other.TxIndex, c.wantTxIndex);
    EXPECT_EQ(ni.Other.RPCAddress, cfg.RPC.ListenAddress);
    EXPECT_EQ(ni.ListenAddr, c.wantListen);
  }
  config::Config bad = netConfig();
  bad.Base.Moniker = "";  // a node info needs a moniker
  // The other tests pass a null indexer too and succeed, so the refusal here comes from the empty
  // moniker.
  EXPECT_FALSE(makeNodeInfo(bad, *key, nullptr, netGenesis(), netState()).has_value());
}

// Builds the node's reactors over one chain, the way assembly does.
struct reactorSet {
  // The mempool and the evidence pool are made first because the consensus reactor is built over
  // both.
  explicit reactorSet(const config::Config& cfg) {
    auto mp = createMempoolAndMempoolReactor(cfg, chain.conns, chain.state, false, mempool::NopMetrics(),
                                             libs::log::NewNopLogger());
    auto ev = createEvidenceReactor(
        cfg, [](const config::DBContext&) -> Result<std::unique_ptr<db::DB>> { return db::NewMemDB(); },
        chain.state_store, chain.block_store, libs::log::NewNopLogger());
    auto bs = createBlocksyncReactor(cfg, chain.state, chain.exec, chain.block_store, false, "",
                                     libs::log::NewNopLogger(), blocksync::NopMetrics(), 0);
    // A constructor has no result to return and gtest's ASSERT macros cannot be used in one, so a
    // failed part is reported by throwing.
    if (!mp || !ev || !bs) throw fe::Panic("reactor construction failed");
    mempool = mp->Mempool;
    evidencePool = ev->Pool;
    cs = createConsensusReactor(cfg, chain.state, chain.exec, chain.block_store, mempool, ev->Pool, nullptr,
                                consensus::NopMetrics(), true, types::NewEventBus(), libs::log::NewNopLogger(), 0);
    // Positional initialisation: the order must be that of NodeReactors (Mempool, Blocksync,
    // Consensus, Evidence, StateSync). The fields share one pointer type, so the compiler would
    // accept a swap.
    reactors = {mp->Reactor.Reactor, *bs, cs.Reactor, ev->Reactor,
                createStateSyncReactor(cfg, chain.conns, statesync::NopMetrics(), libs::log::NewNopLogger())};
  }
  // Declared first so that it is destroyed last, after the pools and reactors that were built from
  // its stores and connections.
  state::testing::Chain chain{1};
  std::shared_ptr<mempool::Mempool> mempool;
  std::shared_ptr<evidence::Pool> evidencePool;
  ConsensusAndReactor cs;
  NodeReactors reactors;
};

// Returns a set, so comparisons ignore registration order but still fail on a reactor too many as
// well as one too few.
std::set<std::string> namesOf(const p2p::Switch& sw) {
  std::set<std::string> out;
  for (const auto& [name, r] : sw.Reactors()) out.insert(name);
  return out;
}

TEST(NodeNetworking, SwitchCarriesTheReactorsByName) {
  struct Case {
    std::string mempoolType;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {"flood", {"MEMPOOL", "BLOCKSYNC", "CONSENSUS", "EVIDENCE", "STATESYNC"}},
      {"nop", {"BLOCKSYNC", "CONSENSUS", "EVIDENCE", "STATESYNC"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mempoolType);
    config::Config cfg = netConfig();
    cfg.Mempool.Type = c.mempoolType;
    reactorSet rs(cfg);
    auto key = newNodeKey();
    auto info = makeNodeInfo(cfg, *key, nullptr, netGenesis(), netState());
    ASSERT_TRUE(info.has_value());
    auto log = std::make_shared<RecordingLogger>();
    auto ts = createZarvTransportWithSwitch(cfg, *info, key, rs.chain.conns, rs.reactors, p2p::NopMetrics(), log);
    ASSERT_NE(ts.Transport, nullptr);
    EXPECT_EQ(namesOf(*ts.Switch), c.want);
    EXPECT_EQ(log->Count({"P2P Node ID", "ID=" + key->ID(), "file=" + cfg.Base.NodeKeyFile()}), 1)
        << ::testing::PrintToString(log->Lines());
    // The mempool channel stays announced with the "nop" mempool.
    EXPECT_TRUE((*info)->HasChannel(0x30));
  }
}

TEST(NodeNetworking, PeersAddressBookAndPeerExchange) {
  // Forty hex digits, the length of a node ID, so the private-ID setting is filled in validly in
  // every case.
  const std::string goodID(40, 'a');
  struct Case {
    std::string name;
    std::function<void(config::Config&)> edit;
    std::string wantPrefix;  // empty: success
  };
  // Each failing case spoils a single field, so the prefix tells which step of setUpZarvPeers
  // stopped. Address book errors carry two prefixes, one from the outer step and one from the
  // book's own creation.
  const Case cases[] = {
      {"defaults with pex", [](config::Config&) {}, ""},
      {"pex off", [](config::Config& c) { c.P2P.PexReactor = false; }, ""},
      {"bad persistent peer", [](config::Config& c) { c.P2P.PersistentPeers = "nonsense"; },
       "could not add peers from persistent_peers field: "},
      {"bad unconditional id", [](config::Config& c) { c.P2P.UnconditionalPeerIDs = "xyz"; },
       "could not add peer ids from unconditional_peer_ids field: "},
      {"bad external address", [](config::Config& c) { c.P2P.ExternalAddress = "no-port"; },
       "could not create addrbook: p2p.external_address is incorrect: "},
      {"bad listen address", [](config::Config& c) { c.P2P.ListenAddress = "tcp://no-port"; },
       "could not create addrbook: p2p.laddr is incorrect: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config cfg = netConfig();
    cfg.P2P.PrivatePeerIDs = goodID;
    c.edit(cfg);
    auto key = newNodeKey();
    // The switch gets no transport: it is never started here, and peer setup only configures it.
    auto sw = p2p::NewSwitch(cfg.P2P, nullptr);
    auto peers = setUpZarvPeers(cfg, *sw, *key, libs::log::NewNopLogger(), libs::log::NewNopLogger());
    if (!c.wantPrefix.empty()) {
      ASSERT_FALSE(peers.has_value());
      // rfind with position 0 is a starts-with check; the text of the wrapped cause after the
      // prefix is left open.
      EXPECT_EQ(peers.error().Message().rfind(c.wantPrefix, 0), 0u) << peers.error().Message();
      continue;
    }
    ASSERT_TRUE(peers.has_value()) << peers.error().Message();
    // With no external address set, the book must know the node by its own ID at the listen
    // address, written here in id@host:port form.
    auto own = p2p::NewNetAddressString(key->ID() + "@127.0.0.1:26656");
    ASSERT_TRUE(own.has_value());
    EXPECT_TRUE(peers->AddrBook->OurAddress(*own));
    EXPECT_EQ(peers->PEX != nullptr, cfg.P2P.PexReactor);
    EXPECT_EQ(namesOf(*sw).count("PEX"), cfg.P2P.PexReactor ? 1u : 0u);
  }
}

// A node's transport from createZarvTransport, listening on 127.0.0.1, and
// dialers with transports of their own.
struct filterNet {
  // The edit must run before createZarvTransport, which takes its filters and its cap from the
  // config. The members app and key have default initialisers, so they already exist when this
  // body uses them.
  explicit filterNet(const std::function<void(config::Config&)>& edit) {
    cfg = netConfig();
    edit(cfg);
    conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app), proxy::NopMetrics());
    if (Error err = conns->Start()) throw fe::Panic(err);
    auto ni = makeNodeInfo(cfg, *key, nullptr, netGenesis(), netState());
    if (!ni) throw fe::Panic(ni.error());
    info = *ni;
    tf = createZarvTransport(cfg, info, key, conns);
    // Port 0 lets the system pick a free port, so tests don't collide; dialers read the real one
    // from NetAddress().
    if (Error err = tf.Transport->Listen(p2p::NetAddress{key->ID(), *libs::net::IP::Parse("127.0.0.1"), 0})) {
      throw fe::Panic(err);
    }
  }
  // The listening transport closes first and the application connections stop last, since the
  // filters query the application through them.
  ~filterNet() {
    (void)tf.Transport->Close();
    for (auto& d : dialers) (void)d->Close();
    (void)conns->Stop();
  }
  // Used by both ends of a connection. Channel 0x30 appears in the descriptor and in the message
  // type map and must agree in both; it is also among the channels the node announces. No reactor
  // is mapped, as no test sends messages.
  static p2p::peerConfig peerCfg() {
    p2p::peerConfig pc;
    p2p::ChannelDescriptor d;
    d.ID = 0x30;
    d.Priority = 1;
    d.MessageType = std::make_shared<::olvenar::mempool::Message>();
    pc.chDescs = {d};
    pc.reactorsByCh = std::make_shared<p2p::ReactorsByCh>();
    pc.msgTypeByChID = std::make_shared<p2p::MsgTypeByChID>(p2p::MsgTypeByChID{{0x30, d.MessageType}});
    pc.onPeerError = [](const p2p::PeerPtr&, const std::any&) {};
    pc.isPersistent = [](const p2p::NetAddress&) { return false; };
    return pc;
  }
  // One dial from a fresh node and the node's accept of it.
  std::pair<fe::Result<p2p::PeerPtr>, fe::Result<p2p::PeerPtr>> dialIn() {
    auto dk = newNodeKey();
    auto d = p2p::NewMultiplexTransport(p2p::testing::NewTestNodeInfo(dk->ID()), dk, p2p::conn::DefaultMConnConfig());
    dialers.push_back(d);
    // Accept has to run while Dial does, because the handshake needs both ends. The explicit async
    // policy matters: a deferred task would start only at get(), after Dial had already waited in
    // vain.
    auto accepted = std::async(std::launch::async, [this] { return tf.Transport->Accept(peerCfg()); });
    auto out = d->Dial(tf.Transport->NetAddress(), peerCfg());
    // The dialer's result comes first, the node's second; get() waits for the Accept to finish.
    return {std::move(out), accepted.get()};
  }

  config::Config cfg;
  std::shared_ptr<testing::FilterApp> app = std::make_shared<testing::FilterApp>();
  std::shared_ptr<proxy::AppConns> conns;
  std::shared_ptr<const p2p::NodeKey> key = newNodeKey();
  std::shared_ptr<p2p::DefaultNodeInfo> info;
  TransportAndFilters tf;
  std::vector<std::shared_ptr<p2p::MultiplexTransport>> dialers;
};

TEST(NodeNetworking, DuplicateIPFilterOverRealConnections) {
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    filterNet net([&](config::Config& c) { c.P2P.AllowDuplicateIP = allow; });
    auto [out1, in1] = net.dialIn();
    ASSERT_TRUE(in1.has_value()) << in1.error().Message();
    ASSERT_TRUE(out1.has_value());
    auto [out2, in2] = net.dialIn();
    if (allow) {
      EXPECT_TRUE(in2.has_value());
      EXPECT_TRUE(out2.has_value());
      continue;
    }
    ASSERT_FALSE(in2.has_value());
    // The refusal must be recognisable by type, as a rejection marked filtered, and not only by
    // its text.
    const auto* r = fe::As<p2p::ErrRejected>(in2.error());
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->IsFiltered());
    EXPECT_EQ(innermost(in2.error()), "ip<127.0.0.1> already connected");
    EXPECT_FALSE(out2.has_value());
  }
}

TEST(NodeNetworking, ApplicationAddressFilterOverRealConnections) {
  struct Case {
    bool filterPeers;
    uint32_t code;
    bool admitted;
  };
  // The last case has the application refusing but the filter off: the peer gets in because nobody
  // asks.
  const Case cases[] = {{true, 1, false}, {true, 0, true}, {false, 1, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.filterPeers << " " << c.code);
    filterNet net([&](config::Config& cfg) { cfg.Base.FilterPeers = c.filterPeers; });
    // Set after the transport exists, which works because the application is asked anew for a
    // connection when it arrives.
    net.app->codes["/p2p/filter/addr/"] = c.code;
    auto [out, in] = net.dialIn();
    EXPECT_EQ(in.has_value(), c.admitted) << (in ? "" : in.error().Message());
    if (!c.admitted) {
      EXPECT_EQ(innermost(in.error()), "error querying aci app: code: 1");
    }
    const auto paths = net.app->Paths();
    // One query, not two: the ID filter is a peer filter handed to the switch, and the transport
    // alone does not run it.
    if (c.filterPeers) {
      ASSERT_EQ(paths.size(), 1u);
      // Only the prefix is compared, since the dialer's port is chosen by the system.
      EXPECT_EQ(paths[0].rfind("/p2p/filter/addr/127.0.0.1:", 0), 0u) << paths[0];
    } else {
      EXPECT_TRUE(paths.empty());
    }
  }
}

// Past the cap the node takes no connection from the kernel's queue, so a
// dialer's handshake runs out of time.
TEST(NodeNetworking, IncomingCapIsInboundPlusUnconditional) {
  struct Case {
    std::string unconditional;
    int admitted;  // of three dials
  };
  // With one inbound slot, no IDs give 1 + 0 = 1, two IDs give 1 + 2 = 3, and one ID gives 1 + 1 =
  // 2. The dialers have random IDs, so the cap grows by the number of configured IDs, whoever
  // connects.
  const Case cases[] = {{"", 1}, {std::string(40, 'c') + "," + std::string(40, 'd'), 3}, {std::string(40, 'c'), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unconditional);
    filterNet net([&](config::Config& cfg) {
      // Without this the second dial from the same address would be refused by the duplicate
      // filter, and the cap would not be what is measured.
      cfg.P2P.AllowDuplicateIP = true;
      cfg.P2P.MaxNumInboundPeers = 1;
      cfg.P2P.UnconditionalPeerIDs = c.unconditional;
    });
    std::vector<std::future<fe::Result<p2p::PeerPtr>>> accepts;
    int admitted = 0;
    for (int i = 0; i < 3; ++i) {
      auto dk = newNodeKey();
      auto d = p2p::NewMultiplexTransport(p2p::testing::NewTestNodeInfo(dk->ID()), dk,
                                          p2p::conn::DefaultMConnConfig());
      // Short limits make a dial that is never accepted fail within seconds.
      d->SetTimeouts(std::chrono::seconds(1), std::chrono::milliseconds(200), std::chrono::seconds(2));
      net.dialers.push_back(d);
      // The futures are kept instead of awaited in the loop, because an Accept past the cap would
      // block it.
      accepts.push_back(
          std::async(std::launch::async, [&net] { return net.tf.Transport->Accept(filterNet::peerCfg()); }));
      admitted += d->Dial(net.tf.Transport->NetAddress(), filterNet::peerCfg()).has_value() ? 1 : 0;
    }
    EXPECT_EQ(admitted, c.admitted);
    (void)net.tf.Transport->Close();  // ends the Accepts still waiting
    // Waiting here ensures no Accept still uses net when it is destroyed; the outcomes are
    // ignored, as the dial results were already counted.
    for (auto& a : accepts) (void)a.get();
  }
}

TEST(NodeNetworking, ApplicationIDFilterRefusesPeers) {
  struct Case {
    bool filterPeers;
    uint32_t code;
    std::string refusal;  // empty: admitted
  };
  const Case cases[] = {
      {true, 1, "error querying aci app: code: 1"},
      {true, 0, ""},
      {false, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.filterPeers << " " << c.code);
    filterNet net([&](config::Config& cfg) { cfg.Base.FilterPeers = c.filterPeers; });
    net.app->codes["/p2p/filter/id/"] = c.code;
    // With filter_peers off the list is empty, so there is nothing to call and the case ends.
    ASSERT_EQ(net.tf.PeerFilters.size(), c.filterPeers ? 1u : 0u);
    if (!c.filterPeers) continue;
    const std::string id(40, 'b');
    auto peer = std::make_shared<p2p::testing::StubPeer>(id);
    // The filter is called directly with an empty peer set and a stub peer, which tests it without
    // a switch or a connection.
    Error err = net.tf.PeerFilters[0](p2p::PeerSet(), peer);
    EXPECT_EQ(err ? err.Message() : "", c.refusal);
    EXPECT_EQ(net.app->Paths(), std::vector<std::string>{"/p2p/filter/id/" + id});
  }
}

TEST(NodeNetworking, Libp2pHostAndSwitch) {
  struct Case {
    int64_t height;
    bool warns;
  };
  // Height 0 is a chain not yet begun, height 5 one under way; only the second must log the
  // experimental warning.
  for (const Case& c : {Case{0, false}, Case{5, true}}) {
    SCOPED_TRACE(c.height);
    config::Config cfg = netConfig();
    // Port 0 again, so the host made in each round binds whatever port is free.
    cfg.P2P.ListenAddress = "tcp://127.0.0.1:0";
    cfg.P2P.LibP2P.Enabled = true;
    cfg.P2P.PexReactor = false;
    reactorSet rs(cfg);
    auto key = newNodeKey();
    auto info = makeNodeInfo(cfg, *key, nullptr, netGenesis(), netState(c.height));
    ASSERT_TRUE(info.has_value()) << info.error().Message();
    auto log = std::make_shared<RecordingLogger>();
    auto hs = createLibp2pHostAndSwitch(cfg, *info, *key, rs.reactors, p2p::NopMetrics(), netState(c.height), log);
    ASSERT_TRUE(hs.has_value()) << hs.error().Message();
    EXPECT_EQ(log->Count({"Using libp2p transport", "host_id=" + hs->Host->ID().String()}), 1)
        << ::testing::PrintToString(log->Lines());
    EXPECT_EQ(log->Count({"warn|libp2p transport is experimental"}), c.warns ? 1 : 0);
  }
  config::Config off = netConfig();  // libp2p not enabled: the host refuses
  reactorSet rs(off);
  auto key = newNodeKey();
  auto info = makeNodeInfo(off, *key, nullptr, netGenesis(), netState());
  ASSERT_TRUE(info.has_value());
  auto hs = createLibp2pHostAndSwitch(off, *info, *key, rs.reactors, p2p::NopMetrics(), netState(),
                                      libs::log::NewNopLogger());
  ASSERT_FALSE(hs.has_value());
  EXPECT_EQ(hs.error().Message(), "unable to create libp2p host: libp2p is disabled");
}

}  // namespace
}  // namespace engine::node
