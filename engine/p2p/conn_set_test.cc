#include "engine/p2p/conn_set.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/p2p/peer_testing.h"

namespace engine::p2p {
namespace {

namespace net = engine::libs::net;

using EndpointConn = testing::IdleConn;

net::IP IP(const char* text) { return *net::IP::Parse(text); }

TEST(ConnSet, ConnectionsAreKnownByTheirRemoteEndpoint) {
  auto set = NewConnSet();
  auto first = std::make_shared<EndpointConn>("192.0.2.1:26656");
  set->Set(first, {IP("192.0.2.1")});
  struct Case {
    std::string remote;
    bool has;
  };
  for (const Case& c : std::vector<Case>{{"192.0.2.1:26656", true}, {"192.0.2.1:26657", false}, {"192.0.2.2:26656", false}}) {
    EXPECT_EQ(set->Has(EndpointConn(c.remote)), c.has) << c.remote;
  }
  set->Remove(EndpointConn("192.0.2.1:26656"));
  EXPECT_FALSE(set->Has(*first));
  EXPECT_FALSE(set->HasIP(IP("192.0.2.1")));
}

TEST(ConnSet, HasIPScansEveryConnectionsIPs) {
  auto set = NewConnSet();
  set->Set(std::make_shared<EndpointConn>("192.0.2.1:1000"), {IP("192.0.2.1")});
  set->Set(std::make_shared<EndpointConn>("[2001:db8::5]:1000"), {IP("2001:db8::5"), IP("198.51.100.9")});
  EXPECT_TRUE(set->HasIP(IP("192.0.2.1")));
  EXPECT_TRUE(set->HasIP(net::IP::FromBytes(std::string("\xc0\x00\x02\x01", 4))));  // the 4-byte form
  EXPECT_TRUE(set->HasIP(IP("198.51.100.9")));
  EXPECT_FALSE(set->HasIP(IP("192.0.2.2")));
  set->RemoveAddr("[2001:db8::5]:1000");
  EXPECT_FALSE(set->HasIP(IP("198.51.100.9")));
  EXPECT_TRUE(set->HasIP(IP("192.0.2.1")));
}

TEST(ConnSet, SetReplacesTheItemOfAnEndpoint) {
  auto set = NewConnSet();
  set->Set(std::make_shared<EndpointConn>("192.0.2.1:1000"), {IP("192.0.2.1")});
  set->Set(std::make_shared<EndpointConn>("192.0.2.1:1000"), {IP("192.0.2.3")});
  EXPECT_FALSE(set->HasIP(IP("192.0.2.1")));
  EXPECT_TRUE(set->HasIP(IP("192.0.2.3")));
}

}  // namespace
}  // namespace engine::p2p
