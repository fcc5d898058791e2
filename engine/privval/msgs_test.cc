/*
 * Checks that wrapping picks the right alternative of the envelope and that the framed bytes match
 * hand-written hex. The first test covers MustWrapMsg alone, with its panic; the second fills
 * envelopes directly and passes them to MarshalDelimited.
 */
#include "engine/privval/msgs.h"

#include <gtest/gtest.h>

#include "engine/libs/protoio/io.h"
#include "framework/core/bytes.h"
#include "framework/errors/panic.h"

namespace engine::privval {
namespace {

namespace pb = olvenar::privval;

TEST(SignerMessages, EachMessageWrapsIntoItsAlternative) {
  pb::PubKeyRequest a;
  pb::PubKeyResponse b;
  pb::SignVoteRequest c;
  pb::SignedVoteResponse d;
  pb::SignProposalRequest e;
  pb::SignedProposalResponse f;
  pb::PingRequest g;
  pb::PingResponse h;
  // The messages are left empty, so sum_case() can come only from the choice of alternative, not
  // from field contents.
  const std::pair<const google::protobuf::Message*, pb::Message::SumCase> cases[] = {
      {&a, pb::Message::kPubKeyRequest},         {&b, pb::Message::kPubKeyResponse},
      {&c, pb::Message::kSignVoteRequest},       {&d, pb::Message::kSignedVoteResponse},
      {&e, pb::Message::kSignProposalRequest},   {&f, pb::Message::kSignedProposalResponse},
      {&g, pb::Message::kPingRequest},           {&h, pb::Message::kPingResponse},
  };
  for (const auto& [msg, sum] : cases) {
    SCOPED_TRACE(msg->GetDescriptor()->full_name());
    const pb::Message wrapped = MustWrapMsg(*msg);
    EXPECT_EQ(wrapped.sum_case(), sum);
    EXPECT_EQ(MustWrapMsg(wrapped).sum_case(), sum) << "a Message yields its own alternative";
  }
  try {
    // A Vote is a valid protobuf message but not an alternative of the envelope, so it falls
    // through to the throw.
    MustWrapMsg(olvenar::types::Vote());
    ADD_FAILURE() << "wrapped a vote";
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "unknown message type olvenar.types.Vote");
  }
}

// The frames written by hand from the protobuf wire rules: the length, then
// the Message's field (number << 3 | 2), its length and its body.
TEST(SignerMessages, FramesOnTheWire) {
  pb::Message ping;
  ping.mutable_ping_request();
  pb::Message key;
  key.mutable_pub_key_request()->set_chain_id("c");
  pb::Message refusal;
  // Touching the vote makes it present though empty, which puts 0a00 on the wire.
  refusal.mutable_signed_vote_response()->mutable_vote();
  refusal.mutable_signed_vote_response()->mutable_error()->set_code(1);
  refusal.mutable_signed_vote_response()->mutable_error()->set_description("no");
  // In "023a00", 02 is the length, 3a is 7 << 3 | 2 and 00 is the empty body.
  const std::pair<const pb::Message*, const char*> cases[] = {
      {&ping, "023a00"},
      {&key, "050a030a0163"},
      // 4: signed_vote_response { 1: vote {}, 2: error { 1: 1, 2: "no" } }
      {&refusal, "0c220a0a00120608011202 6e6f"},
  };
  for (const auto& [msg, hex] : cases) {
    std::string want(hex);
    // The space in the refusal's hex is for the reader and must go before comparing.
    std::erase(want, ' ');
    auto frame = engine::libs::protoio::MarshalDelimited(*msg);
    ASSERT_TRUE(frame);
    EXPECT_EQ(framework::core::HexLower(*frame), want);
  }
  // Without 1 MiB and 1 KiB, 6,618 bytes remain, or 3,309 for each signature.
  EXPECT_EQ(kMaxRemoteSignerMsgSize, 1056218);
  EXPECT_EQ(pb::Errors_Name(pb::ERRORS_WRITE_TIMEOUT), "ERRORS_WRITE_TIMEOUT");
  EXPECT_EQ(static_cast<int>(pb::ERRORS_UNEXPECTED_RESPONSE), 1);
}

}  // namespace
}  // namespace engine::privval
