// A peer that only records what reactors send it, with a settable send
// queue length on the block sync channel.
#ifndef ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
#define ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/stub_peer_testing.h"
#include "olvenar/blocksync/types.pb.h"

namespace engine::blocksync::testutil {

class RecordingPeer final : public p2p::testing::StubPeer {
 public:
  explicit RecordingPeer(std::string id) : StubPeer(std::move(id)) {}
  std::shared_ptr<const p2p::ConnectionStatus> Status() const override {
    auto s = std::make_shared<p2p::ConnectionStatus>();
    p2p::ChannelStatus ch;
    ch.ID = BlocksyncChannel;
    ch.SendQueueCapacity = 1000;
    ch.SendQueueSize = queued;
    s->Channels.push_back(ch);
    return s;
  }

  std::vector<::olvenar::blocksync::Message> Take() {
    std::lock_guard l(mu_);
    return std::exchange(sent_, {});
  }
  int queued = 0;  // the 0x40 queue length Status reports

 protected:
  bool Deliver(const p2p::Envelope& e) override {
    std::lock_guard l(mu_);
    if (const auto* m = dynamic_cast<const ::olvenar::blocksync::Message*>(e.Message.get())) sent_.push_back(*m);
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<::olvenar::blocksync::Message> sent_;
};

}  // namespace engine::blocksync::testutil

#endif  // ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
