/*
 * Checks that multiaddrs go from text to bytes and back, that bad text and bad bytes give exact
 * error messages, and that the peer and dial parts come out right. Each test runs fixed cases
 * through Multiaddr and asserts success before it uses a result's value. The peer ID and multihash
 * constants come from the shared test helper.
 */
#include "engine/lp2p/host/multiaddr.h"

#include <gtest/gtest.h>

#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

using testing::Unhex;

TEST(Lp2pAddresses, TextAndBytesOfFixedAddresses) {
  struct Case {
    std::string text, hex;
  };
  // In the first case 04 is ip4, 7f000001 its address, 9102 the varint of 0x0111 for udp (0x11 + 2
  // * 128 = 273), 6820 the port 26656 and cc03 quic-v1, which has no value. In the third, 05 and
  // 26 are the lengths of the name and of the 38-byte multihash.
  const std::vector<Case> cases = {
      {"/ip4/127.0.0.1/udp/26656/quic-v1", "047f00000191026820cc03"},
      {"/ip6/::1/udp/26656/quic-v1", "290000000000000000000000000000000191026820cc03"},
      {"/dns/node0/udp/26656/quic-v1/p2p/" + std::string(testing::kEdPeerID),
       "35056e6f64653091026820cc03a50326" + std::string(testing::kEdMultihash)},
  };
  for (const auto& c : cases) {
    auto m = Multiaddr::Parse(c.text);
    ASSERT_TRUE(m) << m.error().Message();
    EXPECT_EQ(m->String(), c.text);
    EXPECT_EQ(m->Bytes(), Unhex(c.hex)) << c.text;
    auto back = Multiaddr::FromBytes(Unhex(c.hex));
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ(*back, *m);
  }
}

TEST(Lp2pAddresses, BadTextsAreRefused) {
  struct Case {
    std::string text, reason;
  };
  // 65536 is one above the largest port. The empty text between two slashes still counts as a
  // value, so it is reported as invalid and not as missing.
  const std::vector<Case> cases = {
      {"ip4/1.2.3.4", "must begin with /"},
      {"/", "empty multiaddr"},
      {"/tcp/80", "unknown protocol tcp"},
      {"/ip4", "missing value for ip4"},
      {"/ip4/1.2.3", "invalid value \"1.2.3\" for ip4"},
      {"/ip6/1.2.3.4", "invalid value \"1.2.3.4\" for ip6"},
      {"/ip4/1.2.3.4/udp/65536", "invalid value \"65536\" for udp"},
      {"/ip4/1.2.3.4/udp/-1", "invalid value \"-1\" for udp"},
      {"/ip4/1.2.3.4/udp//quic-v1", "invalid value \"\" for udp"},
      {"/p2p/notbase58!", "invalid value \"notbase58!\" for p2p"},
  };
  for (const auto& c : cases) {
    auto m = Multiaddr::Parse(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().Message(), "failed to parse multiaddr \"" + c.text + "\": " + c.reason);
  }
}

TEST(Lp2pAddresses, BadBytesAreRefused) {
  struct Case {
    std::string hex, reason;
  };
  // 91 has its continuation bit set and nothing after it, so the code itself is cut short.
  // ffffffff0f is the varint of 2^32 - 1, a length that must be compared with the bytes left
  // before it is used.
  const std::vector<Case> cases = {
      {"", "empty multiaddr"},
      {"06", "unknown protocol code 6"},
      {"047f0000", "truncated ip4"},
      {"0491", "truncated ip4"},
      {"91", "truncated protocol code"},
      {"047f000001cc", "truncated protocol code"},  // a second component cut short
      {"3505616263", "truncated dns"},
      {"35ffffffff0f", "truncated dns"},  // a length far beyond the limit
      {"3500", "invalid value for dns"},
      {"a503021234", "invalid value for p2p"},
  };
  for (const auto& c : cases) {
    auto m = Multiaddr::FromBytes(Unhex(c.hex));
    ASSERT_FALSE(m) << c.hex;
    EXPECT_EQ(m.error().Message(), "failed to decode multiaddr: " + c.reason) << c.hex;
  }
}

TEST(Lp2pAddresses, PeerComponentAndDialArgs) {
  auto m = Multiaddr::Parse("/ip4/10.1.2.3/udp/4001/quic-v1/p2p/" + std::string(testing::kEdPeerID));
  ASSERT_TRUE(m);
  auto [rest, id] = m->SplitPeer();
  EXPECT_EQ(rest.String(), "/ip4/10.1.2.3/udp/4001/quic-v1");
  EXPECT_EQ(id.String(), testing::kEdPeerID);
  // SplitPeer and WithPeer must undo each other.
  EXPECT_EQ(rest.WithPeer(id), *m);

  struct Case {
    std::string text, network, hostPort;
  };
  const std::vector<Case> cases = {
      {"/ip4/10.1.2.3/udp/4001/quic-v1", "udp4", "10.1.2.3:4001"},
      {"/ip6/::1/udp/4001/quic-v1", "udp6", "[::1]:4001"},
      {"/dns/node0/udp/26656/quic-v1", "udp", "node0:26656"},
  };
  for (const auto& c : cases) {
    auto args = Multiaddr::Parse(c.text)->DialArgs();
    ASSERT_TRUE(args) << c.text;
    EXPECT_EQ(args->first, c.network);
    EXPECT_EQ(args->second, c.hostPort);
  }
  auto bad = Multiaddr::Parse("/ip4/10.1.2.3")->DialArgs();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "/ip4/10.1.2.3 is not a udp address");
}

}  // namespace
}  // namespace engine::lp2p::host
