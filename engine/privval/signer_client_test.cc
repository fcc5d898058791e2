/*
 * Runs both clients over a Unix socket endpoint against signers on other threads. ThreadSigner
 * stands for a working signer, while AnswerWith plays a peer whose answers the test scripts. The
 * answer check is driven by a table: CheckAnswers signs the requested message honestly, applies
 * one change and expects either acceptance at once or a refusal after all attempts. Small
 * overloads for votes and proposals let the same templates serve both. A scripted peer has to be
 * stopped, disconnected and joined, in that order, before its endpoint goes out of scope.
 */
#include "engine/privval/signer_client.h"

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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
  // EXPECT, since the ASSERT macros work only in functions returning void.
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
  // An empty Error converts to false, so ASSERT_FALSE here means that the call succeeded.
  ASSERT_FALSE(client->SignVote(kChainID, vote));
  EXPECT_TRUE((*key)->VerifySignature(engine::types::VoteSignBytes(kChainID, vote), vote.signature()));
  EXPECT_FALSE(vote.extension_signature().empty());
  // The same vote with another timestamp comes back with the one signed.
  auto later = MakeVote(PrecommitType, 1, 0, false, 30);
  later.set_extension("ext");
  ASSERT_FALSE(client->SignVote(kChainID, later));
  // The timestamp may differ from the one asked for because the check strips it and verifies the
  // signature over the answer's own.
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
  // Same type, height and round as the first vote but another block, which the signer refuses to
  // sign.
  testing::SetBlock(conflicting.mutable_block_id(), 0x55);
  const auto start = std::chrono::steady_clock::now();
  Error err = retry.SignVote(kChainID, conflicting);
  // One retry would already cost the full 30s pause, so finishing sooner proves a single attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "no pause: a single attempt";
  ASSERT_NE(framework::errors::As<RemoteSignerError>(err), nullptr) << err.Message();
  EXPECT_EQ(framework::errors::As<RemoteSignerError>(err)->Code, 1);
  // No "exhausted" or "aborted" prefix: the loop hands a refusal back as it is.
  EXPECT_EQ(err.Message(), "signerEndpoint returned error #1: error signing vote: conflicting data");
}

TEST(SignerClients, WithoutASignerTheAttemptsRunOut) {
  UnixEndpoint u(20ms, 200ms);
  RetrySignerClient retry(Client(u), 5, 100ms);
  auto vote = MakeVote(PrevoteType, 1, 0);
  const auto start = std::chrono::steady_clock::now();
  Error err = retry.SignVote(kChainID, vote);
  // Five attempts with a 100ms pause after each give at least 500ms, whatever the attempts
  // themselves take.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms) << "a pause after each attempt, the last included";
  // The signing call fails while reading the key, yet has no "send: " prefix; GetPubKey below adds
  // one to the same error.
  EXPECT_EQ(err.Message(), "exhausted all attempts to sign vote: endpoint connection timed out");
  auto key = retry.GetPubKey();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().Message(), "exhausted all attempts to get pubkey: send: endpoint connection timed out");
}

TEST(SignerClients, CloseEndsTheRetries) {
  UnixEndpoint u(20ms, 200ms);
  // With 0 retries there is no limit, so without a signer only Close can end the call.
  RetrySignerClient retry(Client(u), 0, 100ms);
  auto call = std::async(std::launch::async, [&] {
    auto p = testing::MakeProposal(1, 0);
    return retry.SignProposal(kChainID, p);
  });
  // Waits for two failed accepts, so that Close meets a call already under way.
  EXPECT_TRUE(WaitFor([&] { return u.endpoint->AcceptFailCount() >= 2; }));
  retry.Close();
  EXPECT_EQ(call.get().Message(), "aborted signing proposal: endpoint connection timed out");
  // Closing again just sets the flag once more and drops the connection.
  retry.Close();
  // A later call returns after its first failed attempt.
  auto vote = MakeVote(PrevoteType, 1, 0);
  // quit_ stays set: the attempt is still made and supplies the error, but the pause after it ends
  // at once.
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
  // The signer appears only after three failed accepts, so the call has to outlast them to
  // succeed.
  ThreadSigner signer(u.path);
  EXPECT_FALSE(call.get());
}

// A signer that answers every request with `answer`.
void AnswerWith(UnixEndpoint& u, std::function<pb::Message(const pb::Message&)> answer, std::atomic<bool>& stop) {
  auto c = testing::DialUnix(u.path);
  StreamIn in(*c);
  engine::libs::protoio::Reader reader(&in, kMaxRemoteSignerMsgSize);
  // The loop ends at a failed read, or before the next read once `stop` is set.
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
          // A well-formed message, but not what a key request calls for.
          pb::Message m;
          m.mutable_ping_response();
          return m;
        },
        stop);
  });
  auto client = Client(u);
  auto key = client->GetPubKey();
  ASSERT_FALSE(key);
  // The exchange itself succeeded, so GetPubKey adds no "send: ".
  EXPECT_EQ(key.error().Message(), "response is required");
  // The flag alone cannot wake a peer blocked in a read; dropping the connection makes that read
  // fail, and join can return.
  stop = true;
  client->Close();
  peer.join();
}

// The answer check: whatever reaches the listener first cannot make the
// node's vote or proposal another one, nor hand it a signature of another
// key. Each case changes the honest answer in one way only.
template <typename Msg>
struct AnswerCase {
  const char* name;
  std::function<void(Msg&)> change;  // of the honest answer
  // Empty when the client must accept the answer.
  std::string error;
};

std::string SignBytes(const olvenar::types::Vote& v) { return engine::types::VoteSignBytes(kChainID, v); }
std::string SignBytes(const olvenar::types::Proposal& p) { return engine::types::ProposalSignBytes(kChainID, p); }

// The request's message signed by the fixed key, as an honest signer would.
olvenar::types::Vote Asked(const pb::Message& req, olvenar::types::Vote*) { return req.sign_vote_request().vote(); }
// The pointer is never read; its type picks the overload, as return types alone cannot.
olvenar::types::Proposal Asked(const pb::Message& req, olvenar::types::Proposal*) {
  return req.sign_proposal_request().proposal();
}
void SetAnswer(pb::Message& m, const olvenar::types::Vote& v) { *m.mutable_signed_vote_response()->mutable_vote() = v; }
void SetAnswer(pb::Message& m, const olvenar::types::Proposal& p) {
  *m.mutable_signed_proposal_response()->mutable_proposal() = p;
}
Error Sign(RetrySignerClient& c, olvenar::types::Vote& v) { return c.SignVote(kChainID, v); }
Error Sign(RetrySignerClient& c, olvenar::types::Proposal& p) { return c.SignProposal(kChainID, p); }

template <typename Msg>
void Resign(Msg& m) {
  // Signing again after a change keeps the signature valid, so that a refusal must come from the
  // comparison of the fields.
  m.set_signature(*testing::FixedKey()->Sign(SignBytes(m)));
}

// The cases every signed message shares: its height, its block, the key
// and its timestamp (which the signer may set, but only under its
// signature).
template <typename Msg>
std::vector<AnswerCase<Msg>> CommonAnswerCases(const std::string& different) {
  // Static, so the lambda below can use it without a capture and after this function has returned.
  static const auto other_key = engine::crypto::ed25519::GenPrivKeyFromSecret("other");
  return {
      {"the honest answer", [](Msg&) {}, ""},
      {"another height",
       [](Msg& m) {
         // A request for height 4 is answered with a validly signed message for height 5.
         m.set_height(m.height() + 1);
         Resign(m);
       },
       different},
      {"another block",
       [](Msg& m) {
         testing::SetBlock(m.mutable_block_id(), 0x66);
         Resign(m);
       },
       different},
      {"another key's signature", [](Msg& m) { m.set_signature(*other_key.Sign(SignBytes(m))); }, different},
      {"another timestamp, signed",
       [](Msg& m) {
         // Accepted: the comparison ignores the timestamp and the new signature covers it. The
         // next case makes the same change but keeps the old signature, which no longer matches
         // the sign bytes.
         m.mutable_timestamp()->set_seconds(m.timestamp().seconds() - 5);
         Resign(m);
       },
       ""},
      {"another timestamp, the old signature",
       [](Msg& m) { m.mutable_timestamp()->set_seconds(m.timestamp().seconds() - 5); }, different},
  };
}

template <typename Msg>
void CheckAnswers(const std::vector<AnswerCase<Msg>>& cases, const Msg& request, const std::string& exhausted) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnixEndpoint u;
    std::atomic<bool> stop{false};
    // Counted on the peer's thread and read on the test's, hence atomic.
    std::atomic<int> sign_requests{0};
    std::thread peer([&] {
      AnswerWith(
          u,
          [&](const pb::Message& req) {
            pb::Message m;
            // Key requests are answered with the fixed key and not counted; the client stores that
            // key on its first attempt.
            if (req.has_pub_key_request()) {
              m.mutable_pub_key_response()->mutable_pub_key()->set_ed25519(testing::FixedKey()->PubKey()->Bytes());
              return m;
            }
            ++sign_requests;
            Msg answer = Asked(req, static_cast<Msg*>(nullptr));
            // Signed before the change is applied, so a case that does not sign again leaves a
            // signature over the unchanged message.
            Resign(answer);
            c.change(answer);
            SetAnswer(m, answer);
            return m;
          },
          stop);
    });
    RetrySignerClient retry(Client(u), 3, 10ms);
    Msg msg = request;
    Error err = Sign(retry, msg);
    if (c.error.empty()) {
      EXPECT_FALSE(err) << err.Message();
      EXPECT_EQ(sign_requests.load(), 1);
    } else {
      EXPECT_EQ(err.Message(), exhausted + ": " + c.error);
      // A mismatch is no RemoteSignerError, so the loop uses up its 3 attempts.
      EXPECT_EQ(sign_requests.load(), 3) << "retried";
      // Compares the serialized bytes, so even a changed timestamp or signature would show.
      EXPECT_EQ(msg.SerializeAsString(), request.SerializeAsString()) << "the caller's message is untouched";
    }
    stop = true;
    retry.Close();
    peer.join();
  }
}

TEST(SignerClients, AnAnswerForAnotherVoteOrByAnotherKeyIsRefused) {
  CheckAnswers(CommonAnswerCases<olvenar::types::Vote>("remote signer answered a different vote"),
               MakeVote(PrevoteType, 4, 1), "exhausted all attempts to sign vote");
}

TEST(SignerClients, AnAnswerForAnotherProposalOrByAnotherKeyIsRefused) {
  auto cases = CommonAnswerCases<olvenar::types::Proposal>("remote signer answered a different proposal");
  // Not among the shared cases: the POL round is compared as well, so changing it is refused even
  // under a valid signature.
  cases.push_back({"another POL round",
                   [](olvenar::types::Proposal& p) {
                     p.set_pol_round(0);
                     Resign(p);
                   },
                   "remote signer answered a different proposal"});
  CheckAnswers(cases, testing::MakeProposal(4, 1), "exhausted all attempts to sign proposal");
}

}  // namespace
}  // namespace engine::privval
