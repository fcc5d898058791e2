/*
 * Drives the PEX reactor against a fake switch, fake peers and a virtual clock, then checks what
 * reached the switch, the peers and the address book. Most cases call Receive, AddPeer, dialPeer
 * or ensurePeers directly on the test thread and read the results straight after. The cases that
 * start the reactor run its own task, so they wait until Sleepers() is 1 before they sample
 * counters or move time. The clock moves only when a test advances it, which is what makes the
 * exact backoff, ban and request interval checks possible.
 */
#include "engine/p2p/pex/pex_reactor.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/p2p/errors.h"
#include "engine/p2p/peer_testing.h"
#include "engine/p2p/pex/addrbook_testing.h"
#include "engine/p2p/pex/pex_testing.h"
#include "framework/core/wait_test.h"

namespace engine::p2p::pex {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;
using testing::Addr;
using testing::BookFixture;
using testing::CountingBook;
using testing::FakePeer;
using testing::FakeSwitch;
using testing::IDOf;

class PexFixture : public BookFixture {
 protected:
  // Builds a new book and reactor but keeps the fixture's switch and clock. A second call in one
  // test therefore starts with an empty book, while recorded dials and elapsed time carry over.
  // The reactor writes through `counting`, which records calls, and tests inspect `book` beneath
  // it.
  void Make(bool strict = false, ReactorConfig cfg = {}) {
    book = NewBook(strict);
    counting = std::make_shared<CountingBook>(book);
    r = NewReactor(counting, std::move(cfg), &clock);
    r->SetSwitch(&sw);
  }
  std::shared_ptr<FakePeer> Peer(int n, bool outbound) {
    const NetAddress self = Addr(IDOf(n), fmt::format("{}.{}.3.4", 20 + n / 200, n % 200), 26656);
    auto p = std::make_shared<FakePeer>(self, outbound, Addr(IDOf(n), self.IP.String(), 40000));
    return p;
  }
  // A new reactor on `fresh` and peer 1, whose socket address the book knows
  // (so that a ban of it shows).
  std::shared_ptr<FakePeer> FreshBookedPeer(FakeSwitch& fresh, bool outbound) {
    Make();
    r->SetSwitch(&fresh);
    auto p = Peer(1, outbound);
    // An Error tests true when it holds a failure, so EXPECT_FALSE here means that the address was
    // accepted.
    EXPECT_FALSE(book->AddAddress(*p->SocketAddr(), *p->SocketAddr()));
    return p;
  }
  static Envelope Request(const PeerPtr& from) {
    return Envelope{from, std::make_shared<const olvenar::p2p::PexRequest>(), PexChannel};
  }
  // Builds an address list message. Entries in `raw` bypass NetAddress, so they can carry an IP or
  // port that would not parse; they all use ID 77 and follow the entries from `addrs`.
  static Envelope List(const PeerPtr& from, const std::vector<NetAddress>& addrs,
                       std::vector<std::pair<std::string, uint32_t>> raw = {}) {
    auto m = std::make_shared<olvenar::p2p::PexAddrs>();
    for (const auto& a : addrs) *m->add_addrs() = a.ToProto();
    for (const auto& [ip, port] : raw) {
      auto* x = m->add_addrs();
      x->set_id(IDOf(77));
      x->set_ip(ip);
      x->set_port(port);
    }
    return Envelope{from, m, PexChannel};
  }

  // Declared before `r`, so it is destroyed after the fixture lets go of the reactor, which was
  // given a bare pointer to it.
  FakeSwitch sw;
  std::shared_ptr<addrBook> book;
  std::shared_ptr<CountingBook> counting;
  std::shared_ptr<Reactor> r;
};

class PexReactor : public PexFixture {};

TEST_F(PexReactor, TheChannel) {
  Make();
  auto chs = r->GetChannels();
  ASSERT_EQ(chs.size(), 1u);
  EXPECT_EQ(chs[0].ID, 0x00);
  EXPECT_EQ(chs[0].Priority, 1);
  EXPECT_EQ(chs[0].SendQueueCapacity, 10);
  // The same number as maxMsgSize, written out so that a change to the limit has to be made here
  // too.
  EXPECT_EQ(chs[0].RecvMessageCapacity, 64000);
  EXPECT_EQ(chs[0].MessageType->GetTypeName(), "olvenar.p2p.Message");
}

// Two requests are answered at once; from the third on they must be 10 s
// apart, else the peer is stopped and its address banned for 24 h.
TEST_F(PexReactor, TheRequestClock) {
  // The two cases sit on either side of the limit: 9 s after the second request is refused, and
  // exactly 10 s is already enough.
  const struct {
    const char* name;
    std::chrono::seconds third;
    bool refused;
  } cases[] = {{"third within 10 s", 9s, true}, {"third after 10 s", 10s, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSwitch fresh;
    auto p = FreshBookedPeer(fresh, false);
    r->Receive(Request(p));
    r->Receive(Request(p));
    EXPECT_EQ(p->Lists().size(), 2u);
    // The clock reads 1 s when the test begins and is not reset between passes, so this text fits
    // only the first pass. The refused case must stay first: its third request comes at 1 + 9 = 10
    // s.
    const std::string second = Time::Unix(1, 0).String();
    clock.Advance(c.third);
    r->Receive(Request(p));
    if (c.refused) {
      ASSERT_EQ(fresh.Stops().size(), 1u);
      EXPECT_EQ(fresh.Stops()[0],
                IDOf(1) + ": peer (" + IDOf(1) + ") sent next PEX request too soon. lastReceived: " + second +
                    ", now: " + Time::Unix(1 + c.third.count(), 0).String() + ", minInterval: 10s. Disconnecting");
      EXPECT_EQ(p->Lists().size(), 2u);
      EXPECT_TRUE(book->IsBanned(*p->SocketAddr()));
      // One second short of the 24 h ban. Reinstating at this point must leave the address banned.
      clock.Advance(24h - 1s);
      book->ReinstateBadPeers();
      EXPECT_TRUE(book->IsBanned(*p->SocketAddr()));
    } else {
      EXPECT_TRUE(fresh.Stops().empty());
      EXPECT_EQ(p->Lists().size(), 3u);
    }
    // `fresh` ends with this pass but the reactor lives on until the next Make or the teardown, so
    // it must not keep a pointer to it.
    r->SetSwitch(&sw);
  }
  // Pins the time format itself, because the expected message above is built with the same
  // String() and would not notice a change in it.
  EXPECT_EQ(Time::Unix(1, 0).String(), "1970-01-01 00:00:01 +0000 UTC");
}

TEST_F(PexReactor, AddressListsMustBeAskedFor) {
  Make();
  auto p = Peer(1, true);
  ASSERT_FALSE(book->AddAddress(*p->SocketAddr(), *p->SocketAddr()));
  // Unsolicited: stopped and banned.
  r->Receive(List(p, {Addr(IDOf(10), "8.8.8.8")}));
  ASSERT_EQ(sw.Stops(), std::vector<std::string>{IDOf(1) + ": unsolicited pexAddrsMessage"});
  EXPECT_TRUE(book->IsBanned(*p->SocketAddr()));
  EXPECT_FALSE(book->HasAddress(Addr(IDOf(10), "8.8.8.8")));

  // Asked once: accepted once, with the peer's listen address as the source.
  auto q = Peer(2, true);
  r->RequestAddrs(q);
  r->RequestAddrs(q);  // already asked: nothing sent
  EXPECT_EQ(q->Requests(), 1);
  r->Receive(List(q, {Addr(IDOf(10), "8.8.8.8"), Addr(IDOf(11), "8.8.4.4")}));
  EXPECT_EQ(sw.Stops().size(), 1u);
  EXPECT_TRUE(book->HasAddress(Addr(IDOf(10), "8.8.8.8")));
  for (const auto& e : book->entries()) {
    if (e.Addr->ID == IDOf(10)) {
      EXPECT_EQ(e.Src->String(), Addr(IDOf(2), "20.2.3.4").String());
    }
  }
  // The first list used up the single request, so a second one counts as unsolicited even though
  // this peer was asked earlier.
  r->Receive(List(q, {Addr(IDOf(12), "8.8.4.5")}));
  EXPECT_EQ(sw.Stops().back(), IDOf(2) + ": unsolicited pexAddrsMessage");
  EXPECT_FALSE(book->HasAddress(Addr(IDOf(12), "8.8.4.5")));

  // RemovePeer forgets the request.
  auto s = Peer(3, true);
  r->RequestAddrs(s);
  r->RemovePeer(s, {});
  // Even an empty list is refused: what counts is whether a request is outstanding, not what the
  // list holds.
  r->Receive(List(s, {}));
  EXPECT_EQ(sw.Stops().back(), IDOf(3) + ": unsolicited pexAddrsMessage");
}

TEST_F(PexReactor, AnUnparsableAddressRejectsTheWholeList) {
  // 65536 is the first value past the port range. It fits the message's 32-bit field, so it
  // reaches the parser unchanged.
  const struct {
    const char* name;
    std::string ip;
    uint32_t port;
    std::string err;
  } cases[] = {{"bad IP", "300.1.1.1", 1, "invalid IP address 300.1.1.1"},
               {"port above 65535", "8.8.8.8", 65536, "invalid port number 65536"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSwitch fresh;
    auto p = FreshBookedPeer(fresh, true);
    r->RequestAddrs(p);
    r->Receive(List(p, {Addr(IDOf(10), "8.8.8.8")}, {{c.ip, c.port}}));
    EXPECT_EQ(fresh.Stops(), std::vector<std::string>{IDOf(1) + ": " + c.err});
    EXPECT_FALSE(book->HasAddress(Addr(IDOf(10), "8.8.8.8")));
    EXPECT_TRUE(book->IsBanned(*p->SocketAddr()));
    r->SetSwitch(&sw);
  }
}

TEST_F(PexReactor, RefusedAddressesInAListAreOnlyLogged) {
  Make(true);
  auto p = Peer(1, true);
  r->RequestAddrs(p);
  r->Receive(List(p, {Addr(IDOf(10), "8.8.8.8"), Addr(IDOf(11), "192.168.1.1"), Addr(IDOf(12), "127.0.0.1"),
                      Addr(IDOf(13), "9.9.9.9")}));
  EXPECT_TRUE(sw.Stops().empty());
  EXPECT_EQ(book->Size(), 2);
  // This address follows both refused ones in the list, so finding it shows that a refusal does
  // not end the processing.
  EXPECT_TRUE(book->HasAddress(Addr(IDOf(13), "9.9.9.9")));
}

TEST_F(PexReactor, AddPeerAsksOutboundPeersAndBooksInboundOnes) {
  Make();
  auto out = Peer(1, true), in = Peer(2, false);
  r->AddPeer(out);
  EXPECT_EQ(out->Requests(), 1);
  EXPECT_FALSE(book->HasAddress(*out->SocketAddr()));
  // An inbound peer is entered under its listen address, with itself as the source, and is not
  // asked for more.
  r->AddPeer(in);
  EXPECT_EQ(in->Requests(), 0);
  ASSERT_EQ(book->entries().size(), 1u);
  EXPECT_EQ(book->entries()[0].Addr->String(), Addr(IDOf(2), "20.2.3.4").String());
  EXPECT_EQ(book->entries()[0].Src->String(), Addr(IDOf(2), "20.2.3.4").String());
  // A full book asks nobody.
  FillSpread(*book, needAddressThreshold, 0, 100);
  auto out2 = Peer(3, true);
  r->AddPeer(out2);
  EXPECT_EQ(out2->Requests(), 0);
}

// A TCP peer whose listen address the transport resolved at admission
// (127.0.0.2:5555) while its node info names another (127.0.0.1:1, what a
// fresh lookup would give): the book must get the resolved one.
std::shared_ptr<p2p::peer> AdmittedPeer(const p2p::ID& id, bool outbound) {
  p2p::peerConn pc;
  pc.outbound = outbound;
  // The connection gets a third address, different from both the resolved and the advertised one,
  // so taking the address from the socket would show up as well.
  pc.conn = std::make_shared<p2p::testing::IdleConn>("127.0.0.3:40000");
  pc.selfReportedAddr = std::make_shared<const NetAddress>(Addr(id, "127.0.0.2", 5555));
  auto info = std::make_shared<p2p::DefaultNodeInfo>();
  info->DefaultNodeID = id;
  info->ListenAddr = "tcp://127.0.0.1:1";
  return p2p::newPeer(pc, conn::DefaultMConnConfig(), info, std::make_shared<p2p::ReactorsByCh>(),
                      std::make_shared<p2p::MsgTypeByChID>(), {}, nullptr, std::make_shared<p2p::metricsLabelCache>());
}

// Uses the real peer class instead of FakePeer, so the address takes the path it takes for an
// admitted connection.
TEST_F(PexReactor, PeersAddressesAreTheOnesResolvedAtAdmission) {
  Make();
  auto in = AdmittedPeer(IDOf(1), false);
  r->AddPeer(in);
  ASSERT_EQ(book->entries().size(), 1u);
  EXPECT_EQ(book->entries()[0].Addr->String(), IDOf(1) + "@127.0.0.2:5555");

  auto out = AdmittedPeer(IDOf(2), true);
  r->RequestAddrs(out);
  r->Receive(List(out, {Addr(IDOf(10), "8.8.8.8")}));
  for (const auto& e : book->entries()) {
    if (e.Addr->ID == IDOf(10)) {
      EXPECT_EQ(e.Src->String(), IDOf(2) + "@127.0.0.2:5555");
    }
  }
  EXPECT_TRUE(book->HasAddress(Addr(IDOf(10), "8.8.8.8")));
}

// ---- ensure peers ---------------------------------------------------------------

class PexEnsurePeers : public PexFixture {};

TEST_F(PexEnsurePeers, FiveWantedWithBiasFiftyAndAtMostFifteenPicks) {
  Make();
  // The first and third numbers count against the 10 outbound slots, the second does not: 10 - 4 -
  // 1 leaves five wanted. The limit of 15 picks is three for each of them.
  sw.numPeers = {4, 0, 1};
  // Two addresses only: every other pick repeats one, so all 15 picks are used.
  FillSpread(*book, 2, 0, 100);
  r->ensurePeers();
  // A round dials on separate tasks, so without this wait the dial count could be read too early.
  r->waitDials();
  EXPECT_EQ(counting->picks.size(), 15u);
  for (int b : counting->picks) EXPECT_EQ(b, 50);
  EXPECT_EQ(sw.Dials().size(), 2u);

  // Enough addresses: five are dialled.
  Make();
  sw.numPeers = {4, 0, 1};
  FillSpread(*book, 200, 0, 100);
  r->ensurePeers();
  r->waitDials();
  // The switch is shared by both halves, so the two dials from the first half are still recorded.
  // Picks are random and may repeat, hence only an upper bound on their number below.
  EXPECT_EQ(sw.Dials().size(), 2u + 5u);
  EXPECT_LE(counting->picks.size(), 15u);
}

TEST_F(PexEnsurePeers, FullSlotsDoNothingAtAll) {
  Make();
  sw.numPeers = {10, 3, 0};
  auto p = Peer(1, true);
  sw.peers.Add(p);
  const NetAddress a = Addr(IDOf(5), "8.8.8.8");
  ASSERT_FALSE(book->AddAddress(a, a));
  // The ban has run out by the time of the round, so a reinstating pass would lift it. That it is
  // still banned afterwards shows that the round stopped before that step, and that expiry alone
  // does not lift a ban.
  book->MarkBad(a, 1s);
  clock.Advance(2s);
  r->ensurePeers();
  EXPECT_TRUE(counting->picks.empty());
  EXPECT_EQ(counting->reinstates, 0);
  EXPECT_TRUE(book->IsBanned(a));
  EXPECT_EQ(p->Requests(), 0);
  EXPECT_TRUE(sw.Dials().empty());

  // With a free slot, the same book reinstates and asks the peer.
  sw.numPeers = {9, 3, 0};
  // Nine outbound peers leave one slot free; the three inbound ones do not matter.
  r->ensurePeers();
  r->waitDials();
  EXPECT_EQ(counting->reinstates, 1);
  EXPECT_FALSE(book->IsBanned(a));
  EXPECT_EQ(p->Requests(), 1);
}

TEST_F(PexEnsurePeers, DialBackoffAndBans) {
  Make(false, ReactorConfig{});
  sw.dial = [](const NetAddress&) { return framework::errors::New("refused"); };
  const NetAddress a = Addr(IDOf(5), "8.8.8.8");
  ASSERT_FALSE(book->AddAddress(a, a));
  // After failure i the wait is 2^i s plus 1 s for the random part: 3 s after the first, 5 s after
  // the second. There is no wait after the third, so that the backoff can be probed below.
  for (int i = 1; i <= 3; ++i) {
    Error err = r->dialPeer(a);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), fmt::format("dialing failed (attempts: {}): refused", i));
    if (i < 3) clock.Advance(std::chrono::seconds(int64_t{1} << i) + 1s);
  }
  EXPECT_EQ(r->AttemptsToDial(a), 3);
  EXPECT_EQ(book->entries()[0].Attempts, 3);
  // Three failures: 8 s plus up to 1 s after the last one.
  clock.Advance(8s);
  Error early = r->dialPeer(a);
  ASSERT_TRUE(early);
  EXPECT_EQ(early.Message().rfind("too early to dial (backoff duration: ", 0), 0u) << early.Message();
  EXPECT_NE(early.Message().find("time since: 8s)"), std::string::npos) << early.Message();
  // A dial that is too early is turned away before it reaches the switch, so the count stays at
  // three.
  EXPECT_EQ(sw.Dials().size(), 3u);
  // Makes 9 s since the last failure, which covers the 8 s and the largest random part.
  clock.Advance(1s);
  EXPECT_TRUE(r->dialPeer(a));
  EXPECT_EQ(sw.Dials().size(), 4u);

  // After 17 failures the next dial bans a non-persistent address.
  for (int i = 5; i <= 17; ++i) {
    // Failure i - 1 is the latest one here, so waiting 2^i + 1 s is more than enough: 33 s for i =
    // 5, where about 16 s are due. The 13 passes bring the total from 4 to 17.
    clock.Advance(std::chrono::seconds(int64_t{1} << i) + 1s);
    ASSERT_TRUE(r->dialPeer(a));
  }
  ASSERT_EQ(r->AttemptsToDial(a), 17);
  // Far beyond any backoff reached so far, so the refusal that follows can come only from the
  // attempt count and not from the timing.
  clock.Advance(std::chrono::hours(24 * 365 * 10));
  Error max = r->dialPeer(a);
  ASSERT_TRUE(max);
  EXPECT_EQ(max.Message(), "reached max attempts 16 to dial");
  EXPECT_TRUE(book->IsBanned(a));
  // The limit is passed only when the count exceeds 16: the 17th dial still went out, and the 18th
  // call did not reach the switch.
  EXPECT_EQ(sw.Dials().size(), 17u);
}

TEST_F(PexEnsurePeers, PersistentPeersKeepBackingOffUpToTheirCap) {
  ReactorConfig cfg;
  cfg.PersistentPeersMaxDialPeriod = 30s;
  Make(false, cfg);
  sw.dial = [](const NetAddress&) { return framework::errors::New("refused"); };
  const NetAddress a = Addr(IDOf(5), "8.8.8.8");
  sw.persistentIDs.insert(a.ID);
  // Each step of 31 s is just over the 30 s cap. Twenty failures also go past the 16 that would
  // ban an ordinary address.
  for (int i = 0; i < 20; ++i) {
    clock.Advance(31s);
    ASSERT_TRUE(r->dialPeer(a));
  }
  EXPECT_EQ(r->AttemptsToDial(a), 20);
  EXPECT_EQ(sw.Dials().size(), 20u);  // never too early after the 30 s cap, never banned
  // Nothing moved the clock after the last dial, so 29 s have passed. The reported backoff is
  // exactly 30 s in nanoseconds, which shows that the cap applies to the random part too.
  clock.Advance(29s);
  EXPECT_EQ(r->dialPeer(a).Message().rfind("too early to dial (backoff duration: 30000000000,", 0), 0u);
  // An existing connection records nothing.
  sw.dial = [](const NetAddress& x) { return Error(std::make_shared<ErrCurrentlyDialingOrExistingAddress>(x.String())); };
  // Completes exactly 30 s, which is enough to be allowed through to the switch again.
  clock.Advance(1s);
  EXPECT_TRUE(r->dialPeer(a));
  // The error is still returned to the caller, but it does not count as a failed attempt.
  EXPECT_EQ(r->AttemptsToDial(a), 20);
}

// Fails every lookup, so seed host names stay unresolved and the test does not depend on the
// network.
class NoSeedHost final : public libs::net::IPResolver {
 public:
  framework::errors::Result<std::vector<libs::net::IP>> LookupIP(std::string_view host) const override {
    return framework::errors::Fail(framework::errors::Newf("no such host {}", host));
  }
};

TEST_F(PexEnsurePeers, StartNeedsAnAddressOrASeed) {
  // Static because the reactors hold only a pointer to it.
  static NoSeedHost noHost;
  {
    ReactorConfig cfg;
    // Both seeds are well formed and fail only at the lookup. With an empty book and no seed
    // resolved there is nobody to dial, so the start fails.
    cfg.Seeds = {IDOf(1) + "@seed1.test:26656", IDOf(2) + "@seed2.test:26656"};
    auto b = NewBook(false);
    auto rr = NewReactor(b, cfg, &clock, &noHost);
    rr->SetSwitch(&sw);
    Error err = rr->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), "address book is empty and couldn't resolve any seed nodes");
    (void)b->Stop();
  }
  {
    ReactorConfig cfg;
    // A seed without an ID is a configuration error, reported with its own message and not as a
    // seed that could not be resolved.
    cfg.Seeds = {"seed1.test:26656"};
    auto b = NewBook(false);
    auto rr = NewReactor(b, cfg, &clock, &noHost);
    rr->SetSwitch(&sw);
    Error err = rr->Start();
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(),
              "seed node configuration has error: address (seed1.test:26656) does not contain ID");
    (void)b->Stop();
  }
  {
    // No seeds: the start goes on with an empty book.
    auto b = NewBook(false);
    auto rr = NewReactor(b, ReactorConfig{}, &clock, &noHost);
    rr->SetSwitch(&sw);
    ASSERT_FALSE(rr->Start());
    ASSERT_FALSE(rr->Stop());
  }
}

TEST_F(PexEnsurePeers, AListFromASeedWakesTheWaitingRound) {
  ReactorConfig cfg;
  const NetAddress seed = Addr(IDOf(1), "20.1.3.4");
  cfg.Seeds = {seed.String()};
  Make(false, cfg);
  sw.numPeers = {0, 0, 0};
  sw.maxOutbound = 10;
  ASSERT_FALSE(r->Start());
  // The first round must be over before its calls are counted, otherwise a late call from it could
  // pass for the round that the list triggers.
  ASSERT_TRUE(WaitFor([&] { return r->Sleepers() == 1; }));
  const int rounds = sw.NumPeersCalls();
  auto p = Peer(1, true);
  r->RequestAddrs(p);
  // The clock is not advanced, so the next round can only come from this list cutting the sleep
  // short. The peer has the ID of the configured seed.
  r->Receive(List(p, {Addr(IDOf(10), "8.8.8.8")}));
  ASSERT_TRUE(WaitFor([&] { return sw.NumPeersCalls() > rounds; }));
  // A list from any other peer does not.
  ASSERT_TRUE(WaitFor([&] { return r->Sleepers() == 1; }));
  const int after = sw.NumPeersCalls();
  auto q = Peer(2, true);
  r->RequestAddrs(q);
  r->Receive(List(q, {Addr(IDOf(11), "8.8.4.4")}));
  EXPECT_EQ(sw.NumPeersCalls(), after);
  ASSERT_FALSE(r->Stop());
}

// ---- seed mode --------------------------------------------------------------------

class PexSeedMode : public PexFixture {};

TEST_F(PexSeedMode, AnInboundPeerGetsOneAnswerAndIsLetGo) {
  ReactorConfig cfg;
  cfg.SeedMode = true;
  Make(false, cfg);
  FillSpread(*book, 2000, 1000, 100);
  auto in = Peer(1, false);
  r->Receive(Request(in));
  // The answer is followed by a flush and a stop on another task, so the stop has to be waited
  // for.
  ASSERT_TRUE(WaitFor([&] { return sw.Stops().size() == 1; }));
  EXPECT_EQ(sw.Stops()[0], IDOf(1) + ": graceful");
  EXPECT_TRUE(in->Flushed());
  ASSERT_EQ(in->Lists().size(), 1u);
  const auto list = in->Lists()[0];
  EXPECT_EQ(list.size(), 250u);
  // Counts the listed addresses that the book does not hold as good; their share follows
  // biasToSelectNewPeers. The probe carries nothing but an ID because the list records only IDs.
  int fresh = 0;
  for (const auto& id : list) {
    NetAddress probe;
    probe.ID = id;
    fresh += book->IsGood(probe) ? 0 : 1;
  }
  EXPECT_EQ(fresh, 75);  // 30 % of 250
  // A second request on the same connection is ignored.
  r->Receive(Request(in));
  r->waitDials();
  EXPECT_EQ(in->Lists().size(), 1u);
  EXPECT_EQ(sw.Stops().size(), 1u);

  // An outbound peer's requests follow the request clock.
  auto out = Peer(2, true);
  // All three arrive at the same virtual time, so two are answered and the third is refused. The
  // second recorded stop is this one, after the inbound peer's.
  for (int i = 0; i < 3; ++i) r->Receive(Request(out));
  EXPECT_EQ(out->Lists().size(), 2u);
  EXPECT_EQ(sw.Stops().size(), 2u);
  EXPECT_NE(sw.Stops()[1].find("sent next PEX request too soon"), std::string::npos);
}

TEST_F(PexSeedMode, CrawlingAsksEachDialledPeerAndLetsOldConnectionsGo) {
  ReactorConfig cfg;
  cfg.SeedMode = true;
  // The fake peers below report 29 h of connection time, so they are past this limit at the next
  // crawl.
  cfg.SeedDisconnectWaitPeriod = 28h;
  Make(false, cfg);
  FillSpread(*book, 3, 0, 100);
  // Each dial "connects": the peer shows up in the switch's set.
  std::vector<std::shared_ptr<FakePeer>> connected;
  // Called while the reactor crawls, not by the test body. `connected` has no lock, so it is read
  // only once the crawl task is asleep.
  sw.dial = [&](const NetAddress& a) {
    auto p = std::make_shared<FakePeer>(a, true, a);
    p->duration = 29h;
    connected.push_back(p);
    sw.peers.Add(p);
    return Error();
  };
  ASSERT_FALSE(r->Start());
  ASSERT_TRUE(WaitFor([&] { return r->Sleepers() == 1; }));
  EXPECT_EQ(sw.Dials().size(), 3u);
  for (const auto& p : connected) EXPECT_EQ(p->Requests(), 1);
  // The next crawl: old connections are let go, and recently crawled
  // addresses are not dialled again.
  clock.Advance(crawlPeerPeriod);
  // 30 s have passed, enough for another crawl but less than the 2 min of minTimeBetweenCrawls,
  // which is why the dial count below stays at three.
  ASSERT_TRUE(WaitFor([&] { return sw.Stops().size() == 3; }));
  for (const auto& s : sw.Stops()) EXPECT_NE(s.find(": graceful"), std::string::npos);
  // The stops can be seen while the crawl is still running; waiting for the sleep makes the dial
  // count final for this round.
  ASSERT_TRUE(WaitFor([&] { return r->Sleepers() == 1; }));
  EXPECT_EQ(sw.Dials().size(), 3u);
  // The dial hook refers to `connected`, a local of this test, so the crawl task must end before
  // the test returns.
  ASSERT_FALSE(r->Stop());
}

}  // namespace
}  // namespace engine::p2p::pex
