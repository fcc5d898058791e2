#include "engine/privval/signer_client.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "engine/libs/protoio/io.h"
#include "engine/privval/msgs.h"
#include "engine/privval/remote_testutil_test.h"
#include "engine/types/canonical.h"
#include "framework/core/wait_test.h"

namespace engine::privval {
namespace {

namespace pb = olvenar::privval;
using engine::types::PrecommitType;
using engine::types::PrevoteType;
using framework::core::testing::WaitFor;
using namespace std::chrono_literals;
using testing::kChainID;
using testing::MakeVote;
using testing::ThreadSigner;
using testing::UnixEndpoint;

std::shared_ptr<SignerClient> Client(UnixEndpoint& u) {
  auto c = SignerClient::New(u.endpoint, kChainID);
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

TEST(SignerClients, ASignedVoteIsTheSignersAnswer) {
  UnixEndpoint u;
  ThreadSigner signer(u.path);
  auto client = Client(u);
  auto key = client->GetPubKey();
  ASSERT_TRUE(key) << key.error().Message();
  EXPECT_TRUE((*key)->Equals(*testing::FixedKey()->PubKey()));

  auto vote = MakeVote(PrecommitType, 1, 0);
  vote.set_extension("ext");
  ASSERT_FALSE(client->SignVote(kChainID, vote));
  EXPECT_TRUE((*key)->VerifySignature(engine::types::VoteSignBytes(kChainID, vote), vote.signature()));
  EXPECT_FALSE(vote.extension_signature().empty());
  // The same vote with another timestamp comes back with the one signed.
  auto later = MakeVote(PrecommitType, 1, 0, false, 30);
  later.set_extension("ext");
  ASSERT_FALSE(client->SignVote(kChainID, later));
  EXPECT_EQ(later.timestamp().seconds(), testing::kTime);
  EXPECT_EQ(later.signature(), vote.signature());

  auto proposal = testing::MakeProposal(2, 0);
  ASSERT_FALSE(client->SignProposal(kChainID, proposal));
  EXPECT_TRUE((*key)->VerifySignature(engine::types::ProposalSignBytes(kChainID, proposal), proposal.signature()));
  EXPECT_FALSE(client->Ping());
}

TEST(SignerClients, ARefusalIsNotRetried) {
  UnixEndpoint u;
  ThreadSigner signer(u.path);
  // A retry would first pause half a minute.
  RetrySignerClient retry(Client(u), 50, 30s);
  auto first = MakeVote(PrevoteType, 1, 0);
  ASSERT_FALSE(retry.SignVote(kChainID, first));
  auto conflicting = MakeVote(PrevoteType, 1, 0);
  testing::SetBlock(conflicting.mutable_block_id(), 0x55);
  const auto start = std::chrono::steady_clock::now();
  Error err = retry.SignVote(kChainID, conflicting);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "no pause: a single attempt";
  ASSERT_NE(framework::errors::As<RemoteSignerError>(err), nullptr) << err.Message();
  EXPECT_EQ(framework::errors::As<RemoteSignerError>(err)->Code, 1);
  EXPECT_EQ(err.Message(), "signerEndpoint returned error #1: error signing vote: conflicting data");
}

TEST(SignerClients, WithoutASignerTheAttemptsRunOut) {
  UnixEndpoint u(20ms, 200ms);
  RetrySignerClient retry(Client(u), 5, 100ms);
  auto vote = MakeVote(PrevoteType, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  Error err = retry.SignVote(kChainID, vote);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "a pause after each attempt, the last included";
  EXPECT_EQ(err.Message(), "exhausted all attempts to sign vote: endpoint connection timed out");
  auto key = retry.GetPubKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "exhausted all attempts to get pubkey: send: endpoint connection timed out");
}

TEST(SignerClients, CloseEndsTheRetries) {
  UnixEndpoint u(20ms, 200ms);
  RetrySignerClient retry(Client(u), 0, 100ms);
  auto call = std::async(std::launch::async, [&] {
    auto p = testing::MakeProposal(1, 0);
    return retry.SignProposal(kChainID, p);
  });
  EXPECT_TRUE(WaitFor([&] { return u.endpoint->AcceptFailCount() >= 2; }));
  retry.Close();
  EXPECT_EQ(call.get().Message(), "aborted signing proposal: endpoint connection timed out");
  retry.Close();
  // A later call returns after its first failed attempt.
  auto vote = MakeVote(PrevoteType, 1, 0);
  EXPECT_EQ(retry.SignVote(kChainID, vote).Message(), "aborted signing vote: endpoint connection timed out");
}

TEST(SignerClients, WithoutALimitTheAttemptsGoOnUntilASignerComes) {
  UnixEndpoint u(20ms, 200ms);
  RetrySignerClient retry(Client(u), 0, 50ms);
  auto call = std::async(std::launch::async, [&] {
    auto v = MakeVote(PrevoteType, 1, 0);
    return retry.SignVote(kChainID, v);
  });
  EXPECT_TRUE(WaitFor([&] { return u.endpoint->AcceptFailCount() >= 3; }));
  ThreadSigner signer(u.path);
  EXPECT_FALSE(call.get());
}

// A signer that answers every request with `answer`.
void AnswerWith(UnixEndpoint& u, std::function<pb::Message(const pb::Message&)> answer, std::atomic<bool>& stop) {
  auto c = testing::DialUnix(u.path);
  StreamIn in(*c);
  engine::libs::protoio::Reader reader(&in, kMaxRemoteSignerMsgSize);
  pb::Message req;
  while (!stop && !reader.ReadMsg(req).err) c->Write(*engine::libs::protoio::MarshalDelimited(answer(req)));
}

TEST(SignerClients, AnAnswerOfTheWrongKindIsRequired) {
  UnixEndpoint u;
  std::atomic<bool> stop{false};
  std::thread peer([&] {
    AnswerWith(
        u,
        [](const pb::Message&) {
          pb::Message m;
          m.mutable_ping_response();
          return m;
        },
        stop);
  });
  auto client = Client(u);
  auto key = client->GetPubKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "response is required");
  stop = true;
  client->Close();
  peer.join();
}

// The answer check: whatever reaches the listener first cannot make the
// node's vote another one, nor hand it a signature of another key.
TEST(SignerClients, AnAnswerForAnotherVoteOrByAnotherKeyIsRefused) {
  const auto other_key = engine::crypto::ed25519::GenPrivKeyFromSecret("other");
  struct Case {
    const char* name;
    std::function<void(olvenar::types::Vote&)> change;  // of the honest answer
    std::string error;
  };
  const Case cases[] = {
      {"the honest answer", [](olvenar::types::Vote&) {}, ""},
      {"another height",
       [&](olvenar::types::Vote& v) {
         v.set_height(v.height() + 1);
         v.set_signature(*testing::FixedKey()->Sign(engine::types::VoteSignBytes(kChainID, v)));
       },
       "remote signer answered a different vote"},
      {"another block",
       [&](olvenar::types::Vote& v) {
         testing::SetBlock(v.mutable_block_id(), 0x66);
         v.set_signature(*testing::FixedKey()->Sign(engine::types::VoteSignBytes(kChainID, v)));
       },
       "remote signer answered a different vote"},
      {"another key's signature",
       [&](olvenar::types::Vote& v) { v.set_signature(*other_key.Sign(engine::types::VoteSignBytes(kChainID, v))); },
       "remote signer answered a different vote"},
      {"another timestamp, signed", [&](olvenar::types::Vote& v) {
         v.mutable_timestamp()->set_seconds(v.timestamp().seconds() - 5);
         v.set_signature(*testing::FixedKey()->Sign(engine::types::VoteSignBytes(kChainID, v)));
       }, ""},
      {"another timestamp, the old signature",
       [&](olvenar::types::Vote& v) { v.mutable_timestamp()->set_seconds(v.timestamp().seconds() - 5); },
       "remote signer answered a different vote"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnixEndpoint u;
    std::atomic<bool> stop{false};
    std::atomic<int> sign_requests{0};
    std::thread peer([&] {
      AnswerWith(
          u,
          [&](const pb::Message& req) {
            pb::Message m;
            if (req.has_pub_key_request()) {
              m.mutable_pub_key_response()->mutable_pub_key()->set_ed25519(testing::FixedKey()->PubKey()->Bytes());
              return m;
            }
            ++sign_requests;
            auto v = req.sign_vote_request().vote();
            v.set_signature(*testing::FixedKey()->Sign(engine::types::VoteSignBytes(kChainID, v)));
            c.change(v);
            *m.mutable_signed_vote_response()->mutable_vote() = v;
            return m;
          },
          stop);
    });
    RetrySignerClient retry(Client(u), 3, 10ms);
    auto vote = MakeVote(PrevoteType, 4, 1);
    const auto asked = vote;
    Error err = retry.SignVote(kChainID, vote);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(sign_requests.load(), 1);
    } else {
      EXPECT_EQ(err.Message(), "exhausted all attempts to sign vote: " + c.error);
      EXPECT_EQ(sign_requests.load(), 3) << "retried";
      EXPECT_EQ(vote.SerializeAsString(), asked.SerializeAsString()) << "the caller's vote is untouched";
    }
    stop = true;
    retry.Close();
    peer.join();
  }
}

}  // namespace
}  // namespace engine::privval
