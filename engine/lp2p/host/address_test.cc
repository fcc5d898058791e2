/*
 * Checks AddressToMultiAddr from both sides through tables of cases: one table of texts that must
 * convert, compared by the printed multiaddr, and one of texts that must fail, compared by the
 * full error message. The tables fix the exact wording and the order of the checks, so rewording
 * an error or moving a check shows up here.
 */
#include "engine/lp2p/host/address.h"

#include <gtest/gtest.h>

namespace engine::lp2p::host {
namespace {

TEST(Lp2pAddresses, ListenFormsBecomeQuicMultiaddrs) {
  struct Case {
    std::string address, want;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:26656", "/ip4/0.0.0.0/udp/26656/quic-v1"},
      {"tcp://0.0.0.0:26656", "/ip4/0.0.0.0/udp/26656/quic-v1"},
      {"udp://127.0.0.1:1", "/ip4/127.0.0.1/udp/1/quic-v1"},  // the scheme is ignored
      {"node0:26656", "/dns/node0/udp/26656/quic-v1"},
      {"tcp://[::1]:26656", "/ip6/::1/udp/26656/quic-v1"},
      {"[::ffff:10.0.0.1]:26656", "/ip4/10.0.0.1/udp/26656/quic-v1"},
      {"[2001:db8::7]:30000", "/ip6/2001:db8::7/udp/30000/quic-v1"},
  };
  for (const auto& c : cases) {
    auto m = AddressToMultiAddr(c.address, "quic-v1");
    // ASSERT stops the test at the first failure, since m is dereferenced on the next line.
    ASSERT_TRUE(m) << c.address << ": " << m.error().Message();
    EXPECT_EQ(m->String(), c.want) << c.address;
  }
}

TEST(Lp2pAddresses, ListenAddressErrorsInTheirOrder) {
  struct Case {
    std::string address, transport, err;
  };
  // A case with two faults shows which check runs first. Port 99999 is all digits and so passes
  // the address parse; it fails only when the multiaddr is built, because it is over 65535, and so
  // its message has no "failed to parse address" prefix.
  const std::vector<Case> cases = {
      {"tcp://:26656", "quic-v1", "host is empty"},
      {"tcp://10.0.0.1", "quic-v1", "port is empty"},
      {"tcp://10.0.0.1:", "quic-v1", "port is empty"},
      {"tcp://:26656", "tcp", "host is empty"},  // host and port come before the transport
      {"tcp://10.0.0.1:26656", "tcp", "unsupported transport: tcp"},
      {"10.0.0.1:26656", "quic", "unsupported transport: quic"},
      {"tcp://10.0.0.1:26x56", "quic-v1", "failed to parse address: parse \"tcp://10.0.0.1:26x56\": invalid port \":26x56\" after host"},
      {"tcp://[::1:26656", "quic-v1", "failed to parse address: parse \"tcp://[::1:26656\": missing ']' in host"},
      {"tcp://10.0.0.1:99999", "quic-v1", "failed to parse multiaddr \"/ip4/10.0.0.1/udp/99999/quic-v1\": invalid value \"99999\" for udp"},
  };
  for (const auto& c : cases) {
    auto m = AddressToMultiAddr(c.address, c.transport);
    ASSERT_FALSE(m) << c.address;
    EXPECT_EQ(m.error().Message(), c.err) << c.address;
  }
}

}  // namespace
}  // namespace engine::lp2p::host
