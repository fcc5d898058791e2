/*
 * Tests the conversions between configured hosts, multiaddrs and NetAddress. Names are resolved by
 * TableResolver, so the answers and their order are fixed and no network is needed. Peers are
 * compared through their decoded IDs or the texts made from them, and failures by their full error
 * message.
 */
#include "engine/lp2p/host/addr_info.h"

#include <gtest/gtest.h>

#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

namespace net = engine::libs::net;

// A second valid ID, needed to tell entries of different peers from entries that share one.
constexpr std::string_view kOtherPeerID = "16Uiu2HAm5hPxT7s3TA2f4b4YjAPzS7yLRSgdj87ysDZ6NAXMiRuY";

// Answers from a table; a name it lacks is an error.
class TableResolver final : public net::IPResolver {
 public:
  explicit TableResolver(std::map<std::string, std::vector<std::string>> t) : table_(std::move(t)) {}
  framework::errors::Result<std::vector<net::IP>> LookupIP(std::string_view host) const override {
    auto it = table_.find(std::string(host));
    // An absent name is a failed lookup, while a name listed with no addresses is a successful
    // lookup without answers. The code under test has to handle both.
    if (it == table_.end()) return framework::errors::Fail(framework::errors::Newf("lookup {}: no such host", host));
    std::vector<net::IP> out;
    // The parse result is used unchecked, so the table may hold only valid IP texts.
    for (const auto& s : it->second) out.push_back(*net::IP::Parse(s));
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> table_;
};

// Both texts must be valid, as neither result is checked. Bad dial arguments can still be tested
// with an address that parses but has no UDP part.
AddrInfo Info(const std::string& addr) {
  return AddrInfo{*DecodePeerID(testing::kEdPeerID), {*Multiaddr::Parse(addr)}};
}

TEST(Lp2pAddresses, AddrInfoFromHostAndID) {
  auto info = AddrInfoFromHostAndID("node0:26656", testing::kEdPeerID);
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->ID.String(), testing::kEdPeerID);
  EXPECT_EQ(multiAddrStr(info->Addrs), "/dns/node0/udp/26656/quic-v1");

  // Nothing stands between the scheme and the colon, so the host is empty although the port is
  // given.
  auto badHost = AddrInfoFromHostAndID("tcp://:1", testing::kEdPeerID);
  ASSERT_FALSE(badHost);
  EXPECT_EQ(badHost.error().Message(), "failed to convert host to multiaddr: host is empty");
  // The digit 0 is not in the Base58 alphabet, so decoding stops at the first character. The host
  // is valid here because it is converted first and its error would hide this one.
  auto badID = AddrInfoFromHostAndID("10.0.0.1:1", "0abc");
  ASSERT_FALSE(badID);
  EXPECT_EQ(badID.error().Message(), "failed to decode id: invalid base58 character '0' at 0");
}

TEST(Lp2pAddresses, BootstrapPeersKeepTheFirstOfAnID) {
  engine::config::LibP2PConfig cfg;
  EXPECT_TRUE(BootstrapPeersFromConfig(cfg)->empty());
  const std::string ed(testing::kEdPeerID), other(kOtherPeerID);
  // The first and third entries share an ID but have opposite flags and different hosts, so the
  // checks below show which of the two was kept.
  cfg.BootstrapPeers = {
      {"10.0.0.1:26656", ed, true, false, true},
      {"10.0.0.2:26656", other, false, true, false},
      {"10.0.0.3:26656", ed, false, true, false},
  };
  auto peers = BootstrapPeersFromConfig(cfg);
  ASSERT_TRUE(peers) << peers.error().Message();
  ASSERT_EQ(peers->size(), 2u);
  const auto& first = peers->at(*DecodePeerID(ed));
  EXPECT_EQ(multiAddrStr(first.AddrInfo.Addrs), "/ip4/10.0.0.1/udp/26656/quic-v1");
  EXPECT_TRUE(first.Private);
  EXPECT_FALSE(first.Persistent);
  EXPECT_TRUE(first.Unconditional);
  EXPECT_TRUE(peers->at(*DecodePeerID(other)).Persistent);

  // Repeats an ID already in the list, yet still fails for its missing port: an entry is converted
  // before duplicates are dropped.
  cfg.BootstrapPeers.push_back({"10.0.0.4", other, false, false, false});
  auto bad = BootstrapPeersFromConfig(cfg);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "[10.0.0.4, " + other + "]: failed to convert host to multiaddr: port is empty");
}

TEST(Lp2pAddresses, MultiAddrStr) {
  EXPECT_EQ(multiAddrStr({}), "<empty>");
  EXPECT_EQ(multiAddrStr({*Multiaddr::Parse("/ip4/1.2.3.4/udp/1/quic-v1"), *Multiaddr::Parse("/dns/a/udp/2/quic-v1")}),
            "/ip4/1.2.3.4/udp/1/quic-v1, /dns/a/udp/2/quic-v1");
}

TEST(Lp2pAddresses, NetAddressFromPeer) {
  // node0 lists an IPv6 address first, so taking simply the first answer would fail its case.
  TableResolver resolver({{"node0", {"::1", "10.0.0.5", "10.0.0.6"}},
                          {"v6only", {"2001:db8::1", "2001:db8::2"}},
                          {"nothing", {}}});
  struct Case {
    std::string addr, want;  // "ID@ip:port" or the error
  };
  const std::string id(testing::kEdPeerID);
  // An IPv6 address is refused as a literal but accepted as the answer for v6only, since the colon
  // check sees only the name there. The two "unable to resolve" cases cover a failed lookup and an
  // empty one.
  const std::vector<Case> cases = {
      {"/ip4/10.1.2.3/udp/26656/quic-v1", id + "@10.1.2.3:26656"},
      {"/dns/node0/udp/26656/quic-v1", id + "@10.0.0.5:26656"},  // the first IPv4 answer
      {"/dns/v6only/udp/26656/quic-v1", id + "@[2001:db8::1]:26656"},
      {"/ip6/::1/udp/26656/quic-v1", "invalid address [::1]:26656"},
      {"/dns/unknown/udp/26656/quic-v1", "unable to resolve address unknown"},
      {"/dns/nothing/udp/26656/quic-v1", "unable to resolve address nothing"},
      {"/ip4/10.1.2.3/quic-v1", "/ip4/10.1.2.3/quic-v1 is not a udp address"},
  };
  for (const auto& c : cases) {
    auto r = netAddressFromPeer(Info(c.addr), resolver);
    EXPECT_EQ(r ? r->String() : r.error().Message(), c.want) << c.addr;
  }
  // Only the first address counts.
  AddrInfo two = Info("/ip6/::1/udp/1/quic-v1");
  // A usable second address does not make up for the refused first one.
  two.Addrs.push_back(*Multiaddr::Parse("/ip4/10.1.2.3/udp/2/quic-v1"));
  EXPECT_EQ(netAddressFromPeer(two, resolver).error().Message(), "invalid address [::1]:1");
  AddrInfo none{*DecodePeerID(testing::kEdPeerID), {}};
  EXPECT_EQ(netAddressFromPeer(none, resolver).error().Message(), "no addresses");
}

}  // namespace
}  // namespace engine::lp2p::host
