// Block sync messages from a peer: the byte filter, then what it lets
// through decoded, checked (ValidateMsg) and handed to Receive on a reactor
// whose pool runs and has asked this peer for blocks. Nothing aborts; what
// passes the filter never carries more signatures than the limit, so what
// a message makes the node build is bounded by its size.
#include <memory>
#include <string>

#include "engine/blocksync/reactor.h"
#include "engine/blocksync/reactor_test_util.h"
#include "engine/state/execution_test_util.h"
#include "framework/core/wait_test.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/blocksync/types.pb.h"

namespace bsync = engine::blocksync;
namespace bs = ::olvenar::blocksync;

namespace {

struct World {
  World() : chain(1) {
    (void)chain.state_store->Save(chain.state);
    reactor = std::make_unique<bsync::Reactor>(true, false, chain.state, chain.exec, chain.block_store, "", 0,
                                               bsync::NopMetrics(), &clock);
    FUZZ_CHECK(!reactor->Start());
    prime();
  }
  // The peer announces a long chain and gets requests outstanding; a
  // message that got it removed or banned (a lower status, a bad block) is
  // undone here, so that block responses keep reaching the decoder.
  void prime() {
    if (reactor->Pool().HasPendingRequestFrom(peer->ID())) return;
    reactor->Pool().RemovePeer(peer->ID());
    clock.Advance(std::chrono::seconds(61));  // past the start delay and any ban
    reactor->Pool().SetPeerRange(peer->ID(), 1, 1'000'000);
    FUZZ_CHECK(framework::core::testing::WaitFor([&] {
      clock.Advance(std::chrono::milliseconds(2));
      return reactor->Pool().HasPendingRequestFrom(peer->ID());
    }));
  }
  engine::state::testing::Chain chain;
  engine::p2p::conn::VirtualClock clock;
  std::unique_ptr<bsync::Reactor> reactor;
  std::shared_ptr<bsync::testutil::RecordingPeer> peer = std::make_shared<bsync::testutil::RecordingPeer>("fuzzpeer");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  w.prime();
  const std::string_view bytes = fuzz::AsView(data, size);
  if (w.reactor->FilterMsgBytes(bsync::BlocksyncChannel, w.peer, bytes)) return 0;
  auto m = std::make_shared<bs::Message>();
  if (!m->ParseFromArray(data, static_cast<int>(size))) return 0;
  if (m->has_block_response()) {
    const auto& br = m->block_response();
    FUZZ_CHECK(br.block().last_commit().signatures_size() <= bsync::kMaxCommitSigs);
    FUZZ_CHECK(br.ext_commit().extended_signatures_size() <= bsync::kMaxCommitSigs);
  }
  (void)bsync::ValidateMsg(m.get());
  w.reactor->Receive(engine::p2p::Envelope{w.peer, m, bsync::BlocksyncChannel});
  (void)w.peer->Take();  // answers are not kept across inputs
  return 0;
}
