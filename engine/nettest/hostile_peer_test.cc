// A client that passes the real handshake and then misbehaves, against one
// node of a running network of four validators.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/socket.h"
#include "engine/libs/protoio/io.h"
#include "engine/nettest/client.h"
#include "engine/nettest/nettest.h"
#include "engine/nettest/services.h"
#include "engine/p2p/conn/packet_testing.h"
#include "framework/core/wait_test.h"
#include "framework/errors/stack.h"
#include "olvenar/mempool/types.pb.h"
#include "olvenar/p2p/conn.pb.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;
namespace fe = framework::errors;
namespace net = engine::libs::net;

constexpr int kMempoolCapacity = 1000;  // the sink's largest message
constexpr uint8_t kMempool = 0x30;

// Stands in for the mempool on 0x30 with a small message capacity.
class Sink final : public p2p::BaseReactor {
 public:
  Sink() : BaseReactor("Sink", this) {}
  std::vector<p2p::ChannelDescriptor> GetChannels() override {
    p2p::ChannelDescriptor d;
    d.ID = kMempool;
    d.Priority = 5;
    d.RecvMessageCapacity = kMempoolCapacity;
    d.MessageType = std::make_shared<::olvenar::mempool::Message>();
    return {d};
  }
};

using p2p::conn::testing::Packet;

std::string Pings(int n) {
  olvenar::p2p::Packet p;
  p.mutable_packet_ping();
  const std::string one = *libs::protoio::MarshalDelimited(p);
  std::string out;
  out.reserve(one.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += one;
  return out;
}

TEST(HostilePeer, OffendersAreDisconnectedAndTheValidatorsDecideOn) {
  Network net(4, [](int) {
    NodeOptions o;
    o.reactors = [](Node&) {
      return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"MEMPOOL", std::make_shared<Sink>()}};
    };
    return o;
  });
  ASSERT_FALSE(net.Start());
  ASSERT_TRUE(net.WaitHeight({0, 1, 2, 3}, 2));
  Node& target = net[0];
  const std::string chainID = net.Genesis().ChainID;
  // A peer's panic is logged with its stack, and the process's one
  // symbolizer loads the debug information on first use: that is loaded
  // before the baseline, so the bound sees what the hostile peers made the
  // node hold.
  for (uintptr_t pc : fe::CaptureStack(0)) (void)fe::Symbolize(pc);
  [[maybe_unused]] const int64_t baseline = ResidentBytes();

  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // in the node's log
  };
  const std::vector<Case> cases = {
      {"malformed packets", std::string("\x05\xff\xff\xff\xff\xff", 6),
       "Stopping peer for error|err=proto: cannot parse invalid wire-format data"},
      {"an unknown channel", Packet(0x77, true, "x"), "Stopping peer for error|err=unknown channel 77"},
      {"an undecodable consensus message", Packet(0x20, true, std::string("\xff\xff\xff", 3)),
       "Stopping peer for error|err=recovered from panic: unmarshaling message: proto: cannot parse invalid "
       "wire-format data into type: olvenar.consensus.Message"},
      {"a message over 0x30's capacity",
       Packet(kMempool, false, std::string(1000, 'a')) + Packet(kMempool, true, "b"),
       fmt::format("Stopping peer for error|err=received message exceeds available capacity: {} < {}",
                   kMempoolCapacity, kMempoolCapacity + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_FALSE(cl.Connect(target.Addr(), chainID));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.key->ID()); }));
    const int before = target.log->Count(c.reason);
    ASSERT_FALSE(cl.sc->Write(c.bytes).err);
    EXPECT_TRUE(cl.WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.key->ID()); }));
    EXPECT_GT(target.log->Count(c.reason), before);
  }

  {
    SCOPED_TRACE("100000 pings");
    Client cl;
    ASSERT_FALSE(cl.Connect(target.Addr(), chainID));
    ASSERT_TRUE(WaitFor([&] { return target.sw->Peers().Has(cl.key->ID()); }));
    // The pongs (coalesced) are read while the pings go out.
    std::thread reader([&] { (void)cl.WaitClosed(60s); });
    ASSERT_FALSE(cl.sc->Write(Pings(100000)).err);
    // Answered, not fatal: a ping is no offence. The node drops the peer
    // when the client hangs up.
    EXPECT_TRUE(target.sw->Peers().Has(cl.key->ID()));
    (void)cl.raw->Close();
    reader.join();
    EXPECT_TRUE(WaitFor([&] { return !target.sw->Peers().Has(cl.key->ID()); }));
  }

  {
    SCOPED_TRACE("200 idle connections");
    std::vector<std::shared_ptr<p2p::conn::FdConn>> idle;
    for (int i = 0; i < 200; ++i) {
      auto fd = net::DialTCP(target.Addr().DialString(), 5s);
      ASSERT_TRUE(fd.has_value());
      idle.push_back(std::make_shared<p2p::conn::FdConn>(*fd));
    }
    // Each is closed once its handshake time has run out.
    for (auto& c : idle) {
      (void)c->SetReadDeadline(std::chrono::steady_clock::now() + 30s);
      char buf[256];
      Error err;
      while (!(err = c->Read(buf, sizeof(buf)).err)) {
      }
      EXPECT_FALSE(fe::Is(err, p2p::conn::ErrTimeout));
    }
  }

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (The sanitizers keep freed memory in quarantine: no bound to see there.)
  EXPECT_LT(ResidentBytes() - baseline, int64_t{64} << 20);
#endif
  const int64_t top = target.Height() + 3;
  EXPECT_TRUE(net.WaitHeight({0, 1, 2, 3}, top));
  // Only the offenders went: the validators are (again) all connected.
  EXPECT_TRUE(WaitFor([&] { return target.sw->Peers().Size() == 3; }));
}

}  // namespace
}  // namespace engine::nettest
