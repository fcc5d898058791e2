// Block sync test helpers: a peer that only records what reactors send it,
// with a settable send queue length on the block sync channel, and a gate
// for block responses on the in-memory network.
#ifndef ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
#define ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/blocksync/reactor.h"
#include "engine/p2p/conn/connection.h"
#include "engine/p2p/stub_peer_testing.h"
#include "google/protobuf/message.h"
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

// Counts block requests and holds block responses until opened. One
// delivery task carries a link's messages in order, so the first response
// held holds the others behind it.
struct ResponseGate {
  bool Pass(google::protobuf::Message& env) {
    auto* m = dynamic_cast<::olvenar::blocksync::Message*>(&env);
    if (!m) return true;
    std::unique_lock l(mu);
    if (m->has_block_request()) ++requests;
    if (!m->has_block_response()) return true;
    ++held;
    cv.wait(l, [&] { return open; });
    return true;
  }
  void Open() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool AllAsked(int n) {
    std::lock_guard l(mu);
    return requests >= n && held > 0;
  }
  std::mutex mu;
  std::condition_variable cv;
  int requests = 0;
  int held = 0;
  bool open = false;
};

}  // namespace engine::blocksync::testutil

#endif  // ENGINE_BLOCKSYNC_REACTOR_TEST_UTIL_H_
