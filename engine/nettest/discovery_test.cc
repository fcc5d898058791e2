// Peer discovery over loopback TCP: nodes that know only a seed find each
// other, keep what they learnt in their address books, and find each other
// again from those books alone; a peer that asks too often is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>

#include "engine/nettest/nettest.h"
#include "framework/core/wait_test.h"
#include "olvenar/p2p/pex.pb.h"

namespace engine::nettest {
namespace {

using namespace std::chrono_literals;
using framework::core::testing::WaitFor;

int PeersBesides(Node& n, const p2p::ID& seed) {
  int k = 0;
  n.sw->Peers().ForEach([&](const p2p::PeerPtr& p) { k += p->ID() != seed ? 1 : 0; });
  return k;
}

// Every node but the seed has at least `n` peers besides the seed.
bool AllHave(Network& net, const p2p::ID& seed, int n) {
  for (size_t i = 1; i < net.Size(); ++i)
    if (PeersBesides(net[i], seed) < n) return false;
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(NetNodeDiscovery, NodesFindEachOtherThroughASeedAndAgainFromTheirBooks) {
  std::atomic<bool> useSeed{true};
  std::string seedAddr;
  Network net(5, [&](int i) {
    NodeOptions o;
    o.pex = true;
    o.seedMode = i == 0;
    o.ensurePeersPeriod = 5s;
    if (i > 0) {
      o.seeds = [&] { return useSeed ? std::vector<std::string>{seedAddr} : std::vector<std::string>{}; };
    }
    return o;
  });
  ASSERT_FALSE(net[0].Start());
  seedAddr = net[0].Addr().String();
  const p2p::ID seed = net[0].ID();
  for (size_t i = 1; i < net.Size(); ++i) ASSERT_FALSE(net[i].Start());

  ASSERT_TRUE(WaitFor([&] { return AllHave(net, seed, 2); }, 60s));

  for (size_t i = 1; i < net.Size(); ++i) net[i].Stop();
  const std::regex key(R"re("key": "[0-9a-f]{24}")re");
  for (size_t i = 1; i < net.Size(); ++i) {
    const std::string text = ReadFile(net[i].Home() + "/config/addrbook.json");
    EXPECT_TRUE(std::regex_search(text, key)) << text;
    int others = 0;
    for (size_t j = 1; j < net.Size(); ++j) {
      if (j != i && text.find(net[j].ID()) != std::string::npos) ++others;
    }
    EXPECT_GE(others, 2) << "node " << i << ": " << text;
  }

  // From their homes, with no seed configured: each dials from its book.
  useSeed = false;
  for (size_t i = 1; i < net.Size(); ++i) ASSERT_FALSE(net[i].Start());
  ASSERT_TRUE(WaitFor([&] { return AllHave(net, seed, 1); }, 60s));
  for (size_t i = 1; i < net.Size(); ++i) {
    EXPECT_GE(net[i].log->Count("Ensure peers"), 1) << i;
  }
}

// Sends three address requests at once to every peer it meets.
class Asker final : public p2p::BaseReactor {
 public:
  Asker() : BaseReactor("ASKER", this) {}
  std::vector<p2p::ChannelDescriptor> GetChannels() override {
    p2p::ChannelDescriptor c;
    c.ID = p2p::pex::PexChannel;
    c.Priority = 1;
    c.SendQueueCapacity = 10;
    c.RecvMessageCapacity = 64000;
    c.MessageType = std::make_shared<const olvenar::p2p::Message>();
    return {c};
  }
  void AddPeer(const p2p::PeerPtr& peer) override {
    for (int i = 0; i < 3; ++i) {
      peer->Send(p2p::Envelope{nullptr, std::make_shared<const olvenar::p2p::PexRequest>(), p2p::pex::PexChannel});
    }
  }
};

TEST(NetNodeDiscovery, APeerAskingAThirdTimeWithinTenSecondsIsStopped) {
  Network net(2, [](int i) {
    NodeOptions o;
    if (i == 0) {
      o.pex = true;
    } else {
      o.reactors = [](Node&) {
        return std::vector<std::pair<std::string, p2p::ReactorPtr>>{{"ASKER", std::make_shared<Asker>()}};
      };
    }
    return o;
  });
  ASSERT_FALSE(net[0].Start());
  net[1].dialAtStart = {net[0].Addr().String()};
  ASSERT_FALSE(net[1].Start());
  ASSERT_TRUE(WaitFor([&] {
    return net[0].log->Count("peer (" + net[1].ID() + ") sent next PEX request too soon. lastReceived: ") >= 1;
  }));
  EXPECT_GE(net[0].log->Count("minInterval: 10s. Disconnecting"), 1);
  ASSERT_TRUE(WaitFor([&] { return !net[0].sw->Peers().Has(net[1].ID()); }));
}

}  // namespace
}  // namespace engine::nettest
