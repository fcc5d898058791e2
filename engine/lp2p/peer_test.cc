/*
 * Runs PeerSet and Peer against real hosts on the loopback address. The tests share a fixture in
 * which host a owns the set and host b plays the remote node. Results are read from returned
 * errors, from the log that a and the set share, and from handlers installed on the hosts. What
 * those handlers collect is guarded by a mutex and polled with WaitFor, since it can arrive after
 * the call that caused it has returned.
 */
#include "engine/lp2p/peer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/internal/autopool/recording_logger_test.h"
#include "engine/lp2p/framing.h"
#include "engine/p2p/node_info.h"
#include "engine/proto/olvenar/envelope.h"
#include "framework/core/wait_test.h"

namespace engine::lp2p {
namespace {

using engine::internal::autopool::testing::RecordingLogger;
using framework::core::testing::WaitFor;
namespace mp = ::olvenar::mempool;

// Port 0 lets the system pick a free port, so several hosts can run side by side. A failure is
// recorded and yields null, which is why the tests assert their hosts before using them.
std::shared_ptr<host::Host> NewLoopbackHost(engine::libs::log::LoggerRef log) {
  engine::config::P2PConfig cfg;
  cfg.ListenAddress = "tcp://127.0.0.1:0";
  cfg.LibP2P.Enabled = true;
  auto h = host::Host::NewHost(
      cfg, std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey()),
      std::move(log));
  EXPECT_TRUE(h) << h.error().Message();
  return h ? *h : nullptr;
}

PeerAddOptions PersistentOpts() {
  PeerAddOptions o;
  o.Persistent = true;
  return o;
}
PeerAddOptions PrivateOpts() {
  PeerAddOptions o;
  o.Private = true;
  return o;
}

// Takes the address from the running host, because the configured port 0 is not one that can be
// dialled.
host::AddrInfo InfoOf(host::Host& h) { return {h.ID(), {h.Net().ListenAddr()}}; }

// Member order matters: the log must exist before a, and both before the set that is built from
// them. b logs nowhere, so entries found in the log come from a's side.
struct Lp2pPeerSet : ::testing::Test {
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  std::shared_ptr<host::Host> a = NewLoopbackHost(log);
  std::shared_ptr<host::Host> b = NewLoopbackHost(engine::libs::log::NewNopLogger());
  PeerSet set{a, engine::p2p::NopMetrics(), log};
};

TEST_F(Lp2pPeerSet, AddAndRemoveRefuseWhatTheyMust) {
  ASSERT_TRUE(a && b);
  // b stays in the set through the table below: the "present" case and the later Remove need it
  // there.
  auto p = set.Add(InfoOf(*b), PersistentOpts());
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_TRUE((*p)->IsRunning());
  EXPECT_TRUE(set.Has(b->ID().String()));
  EXPECT_EQ(set.Get(b->ID().String()), *p);

  struct Case {
    const char* name;
    host::AddrInfo info;
    std::string err;
  };
  // Fresh keys give the last two cases an ID that is neither a's nor b's, so they get past the
  // self and duplicate checks. The ip6 address parses as a multiaddr and fails only when the peer
  // is created, hence the two nested prefixes in its message.
  const Case cases[] = {
      {"self", InfoOf(*a), "peer is self"},
      {"present", InfoOf(*b), "peer already exists"},
      {"no addresses", {*IDFromPrivateKey(engine::crypto::ed25519::PrivKey(engine::crypto::ed25519::GenPrivKey())), {}},
       "peer has no addresses"},
      {"ip6", {*IDFromPrivateKey(engine::crypto::ed25519::PrivKey(engine::crypto::ed25519::GenPrivKey())),
               {*host::Multiaddr::Parse("/ip6/::1/udp/1/quic-v1")}},
       "failed to create peer: unable to parse net address: invalid address [::1]:1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = set.Add(c.info, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // The table compares text only; this checks that callers can also match the error by identity.
  EXPECT_TRUE(framework::errors::Is(set.Add(InfoOf(*b), {}).error(), ErrPeerExists()));
  EXPECT_EQ(set.Get(b->ID().String()), *p) << "the present peer stays";
  EXPECT_EQ(set.Size(), 1);

  // These four characters are the ones the Bitcoin base58 alphabet leaves out, so decoding fails.
  // The caller gets a general error and the decoding failure goes to the log.
  EXPECT_EQ(set.Remove("0OIl", {}).Message(), "invalid peer key");
  EXPECT_EQ(log->Entries("Failed to decode base58 key").size(), 1u);
  EXPECT_EQ(set.Remove(a->ID().String(), {}).Message(), "peer is self");
  // A well-formed ID that was never added, so it passes decoding and the self check and fails only
  // at the lookup.
  const std::string stranger =
      IDFromPrivateKey(engine::crypto::ed25519::PrivKey(engine::crypto::ed25519::GenPrivKey()))->String();
  EXPECT_EQ(set.Remove(stranger, {}).Message(), "peer not found");

  std::any stopReason;
  PeerRemovalOptions bye;
  bye.Reason = std::string("bye");
  bye.OnAfterStop = [&](auto&, const std::any& r) { stopReason = r; };
  // An Error tests true when it holds a failure, so ASSERT_FALSE here means that the removal
  // succeeded.
  ASSERT_FALSE(set.Remove(b->ID().String(), bye));
  EXPECT_EQ(std::any_cast<std::string>(stopReason), "bye");
  // The test's own shared pointer keeps the removed peer alive, so its stopped state can still be
  // read.
  EXPECT_FALSE((*p)->IsRunning());
  EXPECT_EQ(set.Size(), 0);
  EXPECT_EQ(set.Random(), nullptr);
}

TEST_F(Lp2pPeerSet, PeerDescribesItselfByIDAndAddressOnly) {
  ASSERT_TRUE(a && b);
  auto p = set.Add(InfoOf(*b), PrivateOpts());
  ASSERT_TRUE(p) << p.error().Message();
  // The cast is to a reference, so a NodeInfo of another type would throw here instead of giving
  // null.
  const auto& ni = dynamic_cast<const engine::p2p::DefaultNodeInfo&>(*(*p)->NodeInfo());
  EXPECT_EQ(ni.DefaultNodeID, b->ID().String());
  EXPECT_EQ(ni.ListenAddr, "127.0.0.1:" + std::to_string(b->Net().Port()));
  EXPECT_TRUE(ni.Channels.empty());
  EXPECT_TRUE(ni.Network.empty());
  EXPECT_TRUE(ni.Moniker.empty());
  EXPECT_EQ((*p)->String(), "Peer{" + b->ID().String() + "}");
  EXPECT_TRUE((*p)->IsOutbound());
  EXPECT_TRUE((*p)->IsPrivate());
  EXPECT_FALSE((*p)->IsPersistent());
  EXPECT_EQ((*p)->RemoteIP(), "127.0.0.1");
  (*p)->Set("k", 7);
  EXPECT_EQ(std::any_cast<int>((*p)->Get("k")), 7);
  // An unknown key gives an empty std::any, so callers must test has_value before casting.
  EXPECT_FALSE((*p)->Get("missing").has_value());
}

TEST_F(Lp2pPeerSet, CopyIsSortedByID) {
  ASSERT_TRUE(a && b);
  std::vector<std::shared_ptr<host::Host>> others = {b, NewLoopbackHost(engine::libs::log::NewNopLogger()),
                                                     NewLoopbackHost(engine::libs::log::NewNopLogger())};
  std::vector<std::string> ids;
  for (auto& h : others) {
    ASSERT_TRUE(h);
    ASSERT_TRUE(set.Add(InfoOf(*h), {}));
    ids.push_back(h->ID().String());
  }
  // The set's map is keyed by the ID's bytes, while Copy promises the order of the text; the
  // expected list is therefore sorted as strings.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> copied;
  for (const auto& p : set.Copy()) copied.push_back(p->ID());
  EXPECT_EQ(copied, ids);
  EXPECT_NE(set.Random(), nullptr);
  set.RemoveAll({});
  EXPECT_EQ(set.Size(), 0);
}

TEST_F(Lp2pPeerSet, SendOpensAStreamOfTheChannelWithOneFrame) {
  ASSERT_TRUE(a && b);
  std::mutex mu;
  std::vector<std::string> got;
  engine::p2p::ChannelDescriptor ch;
  ch.ID = 0x30;
  ch.MessageType = std::make_shared<mp::Message>();
  // A decoding failure is stored as its message in place of the transaction, so it shows up in the
  // final comparison. A frame that can't be read adds nothing, and the wait below then runs out.
  b->Net().SetStreamHandler(ProtocolID(0x30), [&](host::StreamPtr s) {
    auto payload = StreamReadSizedClose(*s, 0);
    if (!payload) return;
    auto msg = unmarshalProto(ch, *payload);
    std::lock_guard lock(mu);
    got.push_back(msg ? dynamic_cast<const mp::Txs&>(**msg).txs(0) : msg.error().Message());
  });
  // A peer is added for a connection, as the switch adds it.
  ASSERT_FALSE(a->Net().Connect(b->ID(), b->Net().ListenAddr(), std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  auto p = set.Add(InfoOf(*b), {});
  ASSERT_TRUE(p) << p.error().Message();
  auto txs = std::make_shared<mp::Txs>();
  txs->add_txs("tx-1");
  // Each call opens its own stream, so two entries are expected. Both carry the same text, which
  // keeps the comparison independent of the order of arrival.
  EXPECT_TRUE((*p)->Send({nullptr, txs, 0x30}));
  EXPECT_TRUE((*p)->TrySend({nullptr, txs, 0x30}));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return got.size() == 2;
  }));
  EXPECT_EQ(got, (std::vector<std::string>{"tx-1", "tx-1"}));

  // A message that encodes to nothing is not sent.
  EXPECT_FALSE((*p)->Send({nullptr, std::make_shared<mp::Message>(), 0x30}));
  auto failed = log->Entries("failed to send message");
  // A count of one also shows that the two sends above logged no failure.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].kv["err"], "payload is empty");
  EXPECT_EQ(failed[0].kv["method"], "Send");

  // A channel the peer does not serve fails the send; the peer stays.
  EXPECT_FALSE((*p)->Send({nullptr, txs, 0x31}));
  EXPECT_TRUE(set.Has(b->ID().String()));
  EXPECT_EQ(log->Entries("failed to send message").back().kv["err"],
            "failed to open stream /p2p/zarvik/1.0.0/channel/0x31: protocol /p2p/zarvik/1.0.0/channel/0x31 not "
            "supported by peer");
}

TEST_F(Lp2pPeerSet, ASendWithNoUsableAddressReportsThePeer) {
  ASSERT_TRUE(a && b);
  std::mutex mu;
  std::vector<PeerID> reported;
  // The handler is set on the host, not on the set: a failed send is reported through a.
  a->AddPeerFailureHandler([&](const PeerID& id, const framework::errors::Error&) {
    std::lock_guard lock(mu);
    reported.push_back(id);
  });
  // A name resolves for the peer's address but is no address to dial.
  host::AddrInfo info{b->ID(), {*host::Multiaddr::Parse("/dns/localhost/udp/" + std::to_string(b->Net().Port()) +
                                                        "/quic-v1")}};
  auto p = set.Add(info, {});
  ASSERT_TRUE(p) << p.error().Message();
  // No connection was made beforehand, so this send needs an address to dial and finds none,
  // although Add accepted the same info.
  EXPECT_FALSE((*p)->Send({nullptr, std::make_shared<mp::Txs>(), 0x30}));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return reported == std::vector<PeerID>{b->ID()};
  }));
}

// A frame the receiver refuses (over its channel's capacity) is reset by
// it; when that reaches the sender before its close, the close is still
// done: the frame was written, and refusing it is the receiver's say.
TEST_F(Lp2pPeerSet, AStreamThePeerRefusedAfterTheFrameClosesWithoutError) {
  ASSERT_TRUE(a && b);
  // The limit of 8 is far below the 100 bytes written later, so b refuses the frame.
  b->Net().SetStreamHandler(ProtocolID(0x30), [](host::StreamPtr s) { (void)StreamReadSizedClose(*s, 8); });
  ASSERT_FALSE(a->Net().Connect(b->ID(), b->Net().ListenAddr(), std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  // Opened on the host directly, since Peer's send would close the stream before the test could
  // read the reset from it.
  auto s = a->Net().NewStream(b->ID(), ProtocolID(0x30), std::chrono::steady_clock::now() + std::chrono::seconds(10));
  ASSERT_TRUE(s) << s.error().Message();
  ASSERT_TRUE(StreamWrite(**s, std::string(100, 'x')));
  // The receiver's reset has arrived once a read ends in it.
  char buf[16];
  // b sends no data, so this read ends only with the reset. Without it the close below could run
  // before the reset arrives and meet no error at all.
  auto n = (*s)->Read(buf, sizeof buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Message(), "stream reset");
  // The plain close does report the cancelled stream, which proves that the condition is present;
  // closeStream then meets the same state and returns no error.
  auto err = (*s)->CloseWrite();
  EXPECT_TRUE(framework::errors::Is(err, host::ErrStreamCanceled())) << err.Message();
  EXPECT_FALSE(closeStream(**s));
}

}  // namespace
}  // namespace engine::lp2p
