/*
 * Tests the block sync reactor from outside: how it judges messages, what it replies to peers,
 * what its filter on raw channel bytes lets through, and how it finds a consensus reactor to feed.
 * The tests build a reactor over an empty in-memory store and a virtual clock, then call its entry
 * points directly with a recording peer in place of a connection. Most of them never start the
 * reactor, because replies and validation work without its routines. The filter test does start
 * it, since the verdict on a block response depends on whether the pool is running and has asked
 * that peer. Errors are compared by their full text, where an empty text stands for no error.
 */
#include "engine/blocksync/reactor.h"

#include <gtest/gtest.h>

#include "engine/blocksync/reactor_test_util.h"
#include "engine/db/memdb.h"
#include "engine/p2p/memnet/memnet.h"
#include "engine/store/store.h"
#include "framework/core/wait_test.h"
#include "olvenar/blocksync/types.pb.h"

namespace engine::blocksync {
namespace {

namespace bs = ::olvenar::blocksync;

TEST(BlockSyncReactor, ValidateMsgTexts) {
  bs::Message status;
  status.mutable_status_response()->set_base(10);
  status.mutable_status_response()->set_height(5);
  bs::Message negReq;
  negReq.mutable_block_request()->set_height(-1);
  bs::Message negNoBlock;
  negNoBlock.mutable_no_block_response()->set_height(-2);
  bs::Message negBase;
  negBase.mutable_status_response()->set_base(-1);
  // Base stays at its default 0, which is also greater than -3. The expected text therefore fixes
  // the order: the sign of the height is tested before base and height are compared.
  bs::Message negHeight;
  negHeight.mutable_status_response()->set_height(-3);
  bs::Message okStatus;
  okStatus.mutable_status_response()->set_base(1);
  okStatus.mutable_status_response()->set_height(5);
  // Height 0 is accepted in a request; only negative heights are refused.
  bs::Message okReq;
  okReq.mutable_block_request()->set_height(0);
  // A response without a block passes, so this check does not vouch for the block being there.
  bs::Message okResp;
  okResp.mutable_block_response();
  bs::Message okStatusReq;
  okStatusReq.mutable_status_request();
  // None of the message's alternatives is set, which is reported as an unknown type and not as a
  // nil message.
  bs::Message empty;
  struct Case {
    const google::protobuf::Message* msg;
    std::string text;
  } cases[] = {
      {nullptr, "message cannot be nil"},
      {&status, "invalid height 5: base 10 cannot be greater than height"},
      {&negReq, "invalid height -1: negative height"},
      {&negNoBlock, "invalid height -2: negative height"},
      {&negBase, "invalid base -1: negative base"},
      {&negHeight, "invalid height -3: negative height"},
      {&okStatus, ""},
      {&okReq, ""},
      {&okResp, ""},
      {&okStatusReq, ""},
      {&empty, "unknown message type *olvenar.blocksync.Message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ValidateMsg(c.msg).Message(), c.text);
  }
  // Callers can recover the concrete error type, not just its text.
  EXPECT_NE(framework::errors::As<ErrInvalidHeight>(ValidateMsg(&negReq)), nullptr);
}

// The limit is inclusive and applies to each count by itself: 10000 of both passes, though
// together they make 20000.
TEST(BlockSyncReactor, MaxVotes) {
  EXPECT_FALSE(validateMaxVotes(10000, 10000));
  EXPECT_EQ(validateMaxVotes(10001, 0).Message(), "too many commit signatures: 10001 (max 10000)");
  EXPECT_EQ(validateMaxVotes(0, 10001).Message(), "too many extended commit signatures: 10001 (max 10000)");
}

// A reactor over an empty store at genesis, with no switch.
struct Node {
  // The state's last block height is left at its default to match the empty store and the offline
  // height of 0; on a mismatch the Reactor constructor stops the process. The block executor is
  // null, so this fixture suits only tests that apply no block.
  explicit Node(bool enabled, bool adaptive = false) {
    state::State st;
    st.ChainID = "test-chain";
    st.InitialHeight = 1;
    store = std::make_shared<store::BlockStore>(std::make_shared<db::MemDB>());
    reactor = std::make_unique<Reactor>(enabled, adaptive, st, nullptr, store, "", 0, NopMetrics(), &clock);
  }
  // Declared before the reactor, which keeps a raw pointer to it: members are destroyed in reverse
  // order, so the clock outlives its user.
  p2p::conn::VirtualClock clock;
  std::shared_ptr<store::BlockStore> store;
  std::unique_ptr<Reactor> reactor;
};

// The signatures are left blank because the filter tests depend only on how many there are. With a
// count of 0 the matching block or extended commit is not set at all.
std::string BlockResponseBytes(int commitSigs, int extSigs) {
  bs::Message m;
  auto* br = m.mutable_block_response();
  for (int i = 0; i < commitSigs; ++i) br->mutable_block()->mutable_last_commit()->add_signatures();
  for (int i = 0; i < extSigs; ++i) br->mutable_ext_commit()->add_extended_signatures();
  return m.SerializeAsString();
}

TEST(BlockSyncReactor, ABlockWeLackGetsNoBlockResponseWhileTheAskersQueueHasRoom) {
  Node n(false);
  auto peer = std::make_shared<testutil::RecordingPeer>("p1");
  auto request = std::make_shared<bs::Message>();
  request->mutable_block_request()->set_height(5);
  // The bound is exclusive: one message below kMaxQueuedResponses is still answered, while exactly
  // that many gets silence.
  struct Case {
    int queued;
    bool answered;
  } cases[] = {{0, true}, {kMaxQueuedResponses - 1, true}, {kMaxQueuedResponses, false}, {999, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queued);
    peer->queued = c.queued;
    n.reactor->Receive(p2p::Envelope{peer, request, BlocksyncChannel});
    // Read straight after Receive with no wait, so the reply has to be sent before Receive
    // returns.
    std::vector<bs::Message> sent = peer->Take();
    ASSERT_EQ(sent.size(), c.answered ? 1u : 0u);
    if (c.answered) {
      ASSERT_TRUE(sent[0].has_no_block_response());
      EXPECT_EQ(sent[0].no_block_response().height(), 5);
    }
  }
}

TEST(BlockSyncReactor, StatusRequestsAreAnsweredFromTheStore) {
  Node n(false);
  auto peer = std::make_shared<testutil::RecordingPeer>("p1");
  auto request = std::make_shared<bs::Message>();
  request->mutable_status_request();
  n.reactor->Receive(p2p::Envelope{peer, request, BlocksyncChannel});
  std::vector<bs::Message> sent = peer->Take();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_TRUE(sent[0].has_status_response());
  // An empty store is still reported, as height 0 and base 0.
  EXPECT_EQ(sent[0].status_response().height(), 0);
  EXPECT_EQ(sent[0].status_response().base(), 0);
  std::vector<p2p::ChannelDescriptor> ch = n.reactor->GetChannels();
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].ID, 0x40);
  EXPECT_EQ(ch[0].Priority, 5);
  EXPECT_EQ(ch[0].SendQueueCapacity, 1000);
  EXPECT_EQ(ch[0].RecvBufferCapacity, 204800);
  EXPECT_EQ(ch[0].RecvMessageCapacity, 104857605);
}

TEST(BlockSyncReactor, EnableTwiceFails) {
  Node n(true);
  // Being constructed as enabled counts as the first time, so a single Enable call already fails,
  // even on a reactor that was never started.
  EXPECT_EQ(n.reactor->Enable(state::State{}), ErrAlreadyEnabled);
}

TEST(BlockSyncFilter, ChecksInOrder) {
  auto peer = std::make_shared<testutil::RecordingPeer>("p1");
  {
    Node idle(false);
    // These bytes would not parse as a message, but the filter leaves other channels alone.
    EXPECT_FALSE(idle.reactor->FilterMsgBytes(0x20, peer, "\xff"));
    EXPECT_FALSE(idle.reactor->FilterMsgBytes(BlocksyncChannel, peer, ""));
    bs::Message status;
    status.mutable_status_request();
    // Only block responses depend on block sync being active; a status request passes on an idle
    // node.
    EXPECT_FALSE(idle.reactor->FilterMsgBytes(BlocksyncChannel, peer, status.SerializeAsString()));
    const std::string malformed = idle.reactor->FilterMsgBytes(BlocksyncChannel, peer, "\x1a\x05").Message();
    // Just the prefix is compared, as the rest is the detail of the parse failure.
    EXPECT_EQ(malformed.rfind("malformed blocksync message from peer p1: ", 0), 0u) << malformed;
    EXPECT_EQ(idle.reactor->FilterMsgBytes(BlocksyncChannel, peer, BlockResponseBytes(1, 0)).Message(),
              "unsolicited BlockResponse: blocksync not active");
  }
  Node n(true);
  ASSERT_FALSE(n.reactor->Start());
  // Once the pool runs the refusal names the peer: nothing has been requested from p1 yet.
  EXPECT_EQ(n.reactor->FilterMsgBytes(BlocksyncChannel, peer, BlockResponseBytes(1, 0)).Message(),
            "unsolicited BlockResponse from peer p1");
  n.reactor->Pool().SetPeerRange("p1", 1, 100);
  n.clock.Advance(std::chrono::seconds(3));
  // The clock is virtual, so each poll moves it on by 2 ms until the pool has a request out to p1.
  // Without one, the responses below would be refused as unsolicited before their signatures were
  // counted.
  ASSERT_TRUE(framework::core::testing::WaitFor([&] {
    n.clock.Advance(std::chrono::milliseconds(2));
    return n.reactor->Pool().HasPendingRequestFrom("p1");
  }));
  struct Case {
    int commit, ext;
    std::string text;
  } cases[] = {
      {10000, 10000, ""},
      {10001, 0, "validating max votes in BlockResponse from peer p1: too many commit signatures: 10001 (max 10000)"},
      {0, 10001,
       "validating max votes in BlockResponse from peer p1: too many extended commit signatures: 10001 (max 10000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(n.reactor->FilterMsgBytes(BlocksyncChannel, peer, BlockResponseBytes(c.commit, c.ext)).Message(), c.text);
  }
  // After the pool stopped only the counts are checked, unwrapped.
  ASSERT_FALSE(n.reactor->Pool().Stop());
  EXPECT_FALSE(n.reactor->FilterMsgBytes(BlocksyncChannel, peer, BlockResponseBytes(3, 0)));
  EXPECT_EQ(n.reactor->FilterMsgBytes(BlocksyncChannel, peer, BlockResponseBytes(10001, 0)).Message(),
            "too many commit signatures: 10001 (max 10000)");
}

// A reactor with none of the hand-over operations.
class PlainReactor final : public p2p::BaseReactor {
 public:
  // "Plain" is only the reactor's own name. The lookup goes by the name it is added to the switch
  // under, and the expected error prints the C++ type.
  PlainReactor() : BaseReactor("Plain", this) {}
};

TEST(BlockIngestion, TheConsensusReactorMustOfferIngestion) {
  struct Case {
    bool withConsensus;
    std::string text;
  } cases[] = {
      {false, "consensus reactor not found"},
      {true, "reactor *engine::blocksync::(anonymous namespace)::PlainReactor does not implement BlockIngestor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    p2p::memnet::MemNetwork net;
    auto sw = net.AddSwitch("a");
    if (c.withConsensus) sw->AddReactor("CONSENSUS", std::make_shared<PlainReactor>());
    Node n(true, true);
    // Must come before Start, which looks up the consensus reactor through the switch and returns
    // the lookup's error.
    n.reactor->SetSwitch(sw.get());
    EXPECT_EQ(n.reactor->Start().Message(), c.text);
    n.reactor->Stop();
    net.Stop();
  }
}

}  // namespace
}  // namespace engine::blocksync
