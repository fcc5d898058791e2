/*
 * Connects a reactor, built on a test consensus state, to a remote switch whose own reactor just
 * records and decodes what it is sent. Most tests send messages from the remote side and watch the
 * effect in the peer state, the node's switch, the log or the write-ahead log. Handling is
 * asynchronous, so expected effects are polled for with Eventually, while tests that expect a
 * message to have no effect call Flush first, so that it has been handled by then. Two tests go
 * around the link: one calls Receive directly and one feeds the stats queue.
 */
#include "engine/consensus/reactor.h"

#include <gtest/gtest.h>

#include "engine/consensus/reactor_test_util.h"
#include "engine/proto/olvenar/envelope.h"
#include "framework/core/wait_test.h"
#include "olvenar/consensus/types.pb.h"

namespace engine::consensus {
namespace {

using namespace testutil;
namespace pb = ::olvenar::consensus;
namespace bits = ::engine::libs::bits;

// Keeps what the node sends back, decoded.
class RawReactor final : public engine::p2p::BaseReactor {
 public:
  RawReactor() : BaseReactor("Raw", this) {}
  std::vector<engine::p2p::ChannelDescriptor> GetChannels() override { return channels; }
  // A message that does not decode is kept as null, which Count never matches, since a
  // dynamic_cast of null is null.
  void Receive(const engine::p2p::Envelope& e) override {
    auto m = MsgFromProto(e.Message.get());
    std::lock_guard l(mu);
    got.emplace_back(e.ChannelID, m ? *m : nullptr);
  }
  // Counts messages of type T on one channel; the lock is needed because Receive may be adding to
  // the list on another thread.
  template <typename T>
  int Count(uint8_t ch) {
    std::lock_guard l(mu);
    int n = 0;
    for (auto& [c, m] : got) n += c == ch && dynamic_cast<const T*>(m.get()) ? 1 : 0;
    return n;
  }
  std::vector<engine::p2p::ChannelDescriptor> channels;
  std::mutex mu;
  std::vector<std::pair<uint8_t, MessagePtr>> got;
};

struct Fixture {
  // Declared first and so destroyed last: the reactor holds a bare pointer to the consensus state
  // owned by the harness.
  Harness h;
  memnet::MemNetwork net{memnet::Options{std::chrono::milliseconds(200)}};
  std::shared_ptr<Reactor> reactor;
  std::shared_ptr<RawReactor> raw = std::make_shared<RawReactor>();
  std::shared_ptr<memnet::MemSwitch> node, remote;
  PeerStatePtr ps;  // the remote peer's state at the node

  // With sync true the reactor starts out waiting for SwitchToConsensus; params can alter the
  // consensus parameters the harness is built with.
  explicit Fixture(bool sync = false, std::function<void(et::ConsensusParams&)> params = nullptr)
      : h("other", TestConfig(), std::move(params)) {
    reactor = std::make_shared<Reactor>(h.cs.get(), sync);
    reactor->SetLogger(h.log);
    // Both ends use the same channel list, filled in before the remote switch is given this
    // reactor.
    raw->channels = reactor->GetChannels();
    node = net.AddSwitch("node");
    node->SetLogger(h.log);
    node->AddReactor("CONSENSUS", reactor);
    remote = net.AddSwitch("remote");
    remote->AddReactor("RAW", raw);
    // Start and Connect return an error, so false means success.
    EXPECT_FALSE(node->Start());
    EXPECT_FALSE(remote->Start());
    EXPECT_FALSE(net.Connect("node", "remote"));
    // Possible only once connected, as the peer state hangs on the node's peer object.
    ps = GetPeerState(*node->Peers().Get("remote"));
  }
  ~Fixture() {
    (void)node->Stop();
    (void)remote->Stop();
    net.Stop();
  }
  // ASSERT macros need a void function, so a failure here ends the send but not the calling test.
  void Send(uint8_t ch, const Message& m) {
    auto inner = MsgToProto(&m);
    ASSERT_TRUE(inner);
    Send(ch, std::shared_ptr<const google::protobuf::Message>(std::move(*inner)));
  }
  // Takes raw protobuf, which lets a test send what the decoder will refuse.
  void Send(uint8_t ch, std::shared_ptr<const google::protobuf::Message> m) {
    auto to = remote->Peers().Get("node");
    ASSERT_TRUE(to);
    ASSERT_TRUE(to->Send({nullptr, std::move(m), ch}));
  }
  // Until `pred` holds, or the wait limit has passed.
  template <typename F>
  bool Eventually(F pred) {
    return framework::core::testing::WaitFor(pred);
  }
  bool Stopped() { return Eventually([&] { return node->Peers().Size() == 0; }); }
  // A marker message through the same link: once its effect shows, every
  // message sent before it has been handled.
  void Flush() {
    // Works in two steps: the round step brings the peer to height 1, then vote bits for four
    // validators are set up for that height and the vote with index 3, the last of them, is the
    // marker. Afterwards the peer state stays at height 1, round 0, with that prevote marked, so a
    // test that calls this should watch another index.
    HasVoteMessage hv;
    hv.Height = 1;
    hv.Round = 0;
    hv.Type = et::PrevoteType;
    hv.Index = 3;
    NewRoundStepMessage step;
    step.Height = 1;
    step.Round = 0;
    step.Step = types::RoundStepNewHeight;
    // Height 1 has no earlier commit, hence -1; a 0 here would get the peer stopped, as the
    // bad-message test shows.
    step.LastCommitRound = -1;
    Send(StateChannel, step);
    ASSERT_TRUE(Eventually([&] { return ps->GetHeight() == 1; }));
    ps->EnsureVoteBitArrays(1, 4);
    Send(StateChannel, hv);
    ASSERT_TRUE(Eventually([&] { return bits::GetIndex(ps->GetRoundState().Prevotes.get(), 3); }));
  }
};
// A proposal for height 1, round 0, without a proof-of-lock round (-1); just the part total
// differs between callers.
std::shared_ptr<ProposalMessage> ProposalWithParts(uint32_t total) {
  auto m = std::make_shared<ProposalMessage>();
  m->Proposal = et::NewProposal(1, 0, -1,
                                et::BlockID{et::HexBytes(std::string(32, 'b')), {total, et::HexBytes(std::string(32, 'p'))}},
                                framework::core::Time::Unix(1700000050, 0));
  m->Proposal->Signature = std::string(64, 's');
  return m;
}

TEST(ConsensusReactor, ChannelsAndTheirCapacities) {
  Fixture f;
  auto chs = f.reactor->GetChannels();
  ASSERT_EQ(chs.size(), 4u);
  // Channel ID, priority, send queue capacity and receive buffer capacity, in the order
  // GetChannels returns them.
  const std::tuple<int, int, int, int> want[] = {{0x20, 6, 100, 0}, {0x21, 10, 100, 204800}, {0x22, 7, 100, 10000},
                                                 {0x23, 1, 2, 1024}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(std::make_tuple(int(chs[i].ID), chs[i].Priority, chs[i].SendQueueCapacity, chs[i].RecvBufferCapacity),
              want[i]);
    EXPECT_EQ(chs[i].RecvMessageCapacity, 1048576);
  }
  EXPECT_EQ(f.reactor->String(), "ConsensusReactor");
  // A new peer gets our round step at once.
  EXPECT_TRUE(f.Eventually([&] { return f.raw->Count<NewRoundStepMessage>(StateChannel) >= 1; }));
}

// Each case gets its own fixture, because a stopped peer could not send the next message. Content
// that is malformed or breaks a limit costs the peer its connection; a well-formed message on the
// wrong channel is logged and dropped.
TEST(ConsensusReactor, PeerStoppedForBadMessagesAndKeptForMisroutedOnes) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> send;
    bool stopped;
    std::string log;
  };
  const Case cases[] = {
      {"undecodable",
       [](Fixture& f) {
         auto env = std::make_shared<pb::Message>();
         auto* hv = env->mutable_has_vote_msg();
         hv->set_height(1);
         // 7 is no vote type the decoder accepts, so the failure comes before any check of the
         // message's fields.
         hv->set_type(static_cast<::olvenar::types::SignedMsgType>(7));
         f.Send(StateChannel, env);
       },
       true, "Error decoding message"},
      {"round step contradicting the initial height",
       [](Fixture& f) {
         NewRoundStepMessage m;
         m.Height = 1;
         m.Round = 0;
         m.Step = types::RoundStepNewHeight;
         // Claims a last commit round at the initial height, where there is no last commit.
         m.LastCommitRound = 0;
         f.Send(StateChannel, m);
       },
       true, "Peer sent us invalid msg"},
      {"oversized proposal", [](Fixture& f) { f.Send(DataChannel, *ProposalWithParts(1601)); }, true,
       "Rejecting oversized proposal"},
      {"vote on the data channel",
       [](Fixture& f) {
         VoteMessage m;
         m.Vote = f.h.Vote(0, et::PrevoteType, {}, 0);
         f.Send(DataChannel, m);
       },
       false, "Unknown message type *consensus.VoteMessage"},
      {"proposal on the state channel", [](Fixture& f) { f.Send(StateChannel, *ProposalWithParts(1)); }, false,
       "Unknown message type *consensus.ProposalMessage"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    c.send(f);
    if (c.stopped) {
      EXPECT_TRUE(f.Stopped());
      ASSERT_EQ(f.node->StoppedForError().size(), 1u);
    } else {
      // That nothing happened can be checked only after the message has been handled.
      f.Flush();
      EXPECT_EQ(f.node->Peers().Size(), 1);
      EXPECT_TRUE(f.node->StoppedForError().empty());
    }
    EXPECT_TRUE(f.Eventually([&] { return f.h.log->Count(c.log) >= 1; })) << c.log;
  }
}

TEST(ConsensusReactor, ProposalSizeLimit) {
  // -1: the largest block, 104857600 bytes, 1600 parts.
  auto unlimited = [](et::ConsensusParams& p) { p.Block.MaxBytes = -1; };
  // 104857600 bytes over 1600 parts is 65536 bytes a part, so 1600 is the last total accepted and
  // 1601 the first refused.
  const std::tuple<uint32_t, bool> cases[] = {{1600, false}, {1601, true}};
  for (auto [parts, stopped] : cases) {
    SCOPED_TRACE(parts);
    Fixture f(false, unlimited);
    f.Send(DataChannel, *ProposalWithParts(parts));
    if (stopped) {
      ASSERT_TRUE(f.Stopped());
      EXPECT_EQ(f.node->StoppedForError()[0].second, "proposal block has too many parts");
    } else {
      f.Flush();
      EXPECT_TRUE(f.node->StoppedForError().empty());
      // An accepted proposal goes on to the consensus state, which shows as a record in the
      // write-ahead log.
      EXPECT_TRUE(f.Eventually([&] { return f.h.wal->Take().size() > 0; }));
    }
  }
}

TEST(ConsensusReactor, MajorityClaims) {
  Fixture f;
  const et::BlockID a{et::HexBytes(std::string(32, 'a')), {1, et::HexBytes(std::string(32, 'x'))}};
  const et::BlockID b{et::HexBytes(std::string(32, 'b')), {1, et::HexBytes(std::string(32, 'y'))}};
  VoteSetMaj23Message m;
  m.Height = 7;  // not ours: no answer
  m.Round = 0;
  m.Type = et::PrevoteType;
  m.BlockID = a;
  f.Send(StateChannel, m);
  f.Flush();
  // Flush covers messages towards the node, not replies, so an unwanted answer gets a little time
  // to arrive.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.raw->Count<VoteSetBitsMessage>(VoteSetBitsChannel), 0);
  m.Height = 1;
  f.Send(StateChannel, m);
  EXPECT_TRUE(f.Eventually([&] { return f.raw->Count<VoteSetBitsMessage>(VoteSetBitsChannel) == 1; }));
  EXPECT_EQ(f.node->Peers().Size(), 1);
  // The first claim at height 1 was for block a. The same peer now names b for the same height,
  // round and type, and is stopped for the contradiction.
  m.BlockID = b;  // a second, different claim for the same votes
  f.Send(StateChannel, m);
  EXPECT_TRUE(f.Stopped());
}

// The proposal goes out first, yet just the round step takes effect: the peer's height becomes 2
// while the log shows one ignored message.
TEST(ConsensusReactor, SyncModeDropsDataButAppliesState) {
  Fixture f(true);
  EXPECT_TRUE(f.reactor->WaitSync());
  f.Send(DataChannel, *ProposalWithParts(1));
  NewRoundStepMessage m;
  m.Height = 2;
  m.Round = 0;
  m.Step = types::RoundStepPropose;
  m.LastCommitRound = 0;
  f.Send(StateChannel, m);
  EXPECT_TRUE(f.Eventually([&] { return f.ps->GetHeight() == 2; }));
  EXPECT_EQ(f.h.log->Count("Ignoring message received during sync"), 1);
  EXPECT_EQ(f.raw->Count<NewRoundStepMessage>(StateChannel), 0);  // no round step to new peers
  EXPECT_FALSE(f.h.cs->IsRunning());
  // The switch runs once; the skip flag keeps the log from being replayed.
  f.reactor->SwitchToConsensus(f.h.cs->GetState(), true);
  EXPECT_FALSE(f.reactor->WaitSync());
  EXPECT_TRUE(f.h.cs->IsRunning());
  // A repeated call is still logged, hence the count of 2 below, and leaves the consensus state
  // running.
  f.reactor->SwitchToConsensus(f.h.cs->GetState(), true);
  EXPECT_EQ(f.h.log->Count("SwitchToConsensus"), 2);
  EXPECT_EQ(f.h.log->Count("Catchup by replaying consensus messages"), 0);
}

TEST(ConsensusReactor, VotesReachTheStateAndThePeerState) {
  Fixture f;
  // Also sets up the vote bits for height 1, in which index 2 is looked for below.
  f.Flush();  // the peer is at our height
  VoteMessage m;
  m.Vote = f.h.Vote(2, et::PrevoteType, {}, 0);
  f.Send(VoteChannel, m);
  EXPECT_TRUE(f.Eventually([&] { return bits::GetIndex(f.ps->GetRoundState().Prevotes.get(), 2); }));
  // The record names the sending peer in brackets, so this also shows that the vote reached the
  // consensus state with its origin.
  EXPECT_TRUE(f.Eventually([&] {
    for (const auto& r : f.h.wal->Take())
      if (r == "vote:prevote/0[remote]") return true;
    return false;
  }));
  // RemovePeer leaves the peer state in place.
  auto peer = f.node->Peers().Get("remote");
  // The peer pointer was taken before the cut, as it can no longer be looked up once the node has
  // dropped the peer.
  f.net.Cut("node", "remote");
  EXPECT_EQ(GetPeerState(*peer), f.ps);
}

// Messages of several peers handled on one thread, and a new peer in place
// of a gone one: each message updates its own sender's state.
TEST(ConsensusReactor, MessagesOnOneThreadReachTheirOwnPeersState) {
  Fixture f;
  // Calls Receive on the test's own thread, so messages of different peers follow each other with
  // no thread change between them.
  auto step = [&](const engine::p2p::PeerPtr& p, int64_t height) {
    NewRoundStepMessage m;
    m.Height = height;
    m.Step = types::RoundStepNewHeight;
    m.LastCommitRound = 0;
    f.reactor->Receive({p, std::shared_ptr<const google::protobuf::Message>(std::move(*MsgToProto(&m))), StateChannel});
  };
  auto peer = [&](const char* id) { return f.reactor->InitPeer(std::make_shared<FakePeer>(id)); };
  auto a = peer("a"), b = peer("b");
  // The senders alternate: a must end at 4 and b stay at 3, which fails if a lookup reuses the
  // state of the previous sender.
  step(a, 2);
  step(b, 3);
  step(a, 4);
  EXPECT_EQ(GetPeerState(*a)->GetHeight(), 4);
  EXPECT_EQ(GetPeerState(*b)->GetHeight(), 3);
  // Each c is released at the end of its turn, so the next may get the same address, and the ID is
  // the same too. The heights run from 5 to 12, so a state left over from an earlier c would show.
  for (int i = 0; i < 8; ++i) {  // new peers, often where the last one was
    auto c = peer("c");
    step(c, 5 + i);
    EXPECT_EQ(GetPeerState(*c)->GetHeight(), 5 + i);
  }
  // Without InitPeer there is no state to update, and Receive panics rather than creating one.
  auto stranger = std::make_shared<FakePeer>("stranger");  // never initialised
  EXPECT_THROW(step(stranger, 2), framework::errors::Panic);
}

TEST(ConsensusReactor, EveryTenThousandthVoteMarksThePeerGood) {
  Fixture f;
  auto vote = std::make_shared<VoteMessage>();
  vote->Vote = f.h.Vote(2, et::PrevoteType, {}, 0);
  // Puts the vote straight on the stats queue, past the reactor and the vote checks; the same vote
  // counts anew each time.
  auto feed = [&](int n) {
    for (int i = 0; i < n; ++i) (void)f.h.cs->StatsMsgQueue().Send(msgInfo{vote, "remote"});
  };
  // Votes to feed, total so far and marks expected: 9999 give none, one more makes 10000 and the
  // first mark, and 10000 more make 20000 and the second.
  const std::tuple<int, int64_t, int> steps[] = {{9999, 9999, 0}, {1, 10000, 1}, {10000, 20000, 2}};
  for (auto [n, total, good] : steps) {
    SCOPED_TRACE(total);
    feed(n);
    ASSERT_TRUE(f.Eventually([&] { return f.ps->VotesSent() == total; }));
    // The mark follows the count on the stats task.
    EXPECT_TRUE(f.Eventually([&] { return f.node->MarkedGood("remote") == good; })) << f.node->MarkedGood("remote");
  }
}

}  // namespace
}  // namespace engine::consensus
