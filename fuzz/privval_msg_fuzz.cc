// What a remote signer sends the node: the input is read as a stream of
// frames with the endpoint's size limit, and every message read goes
// through the client's answer check against a fixed request. Nothing
// aborts; an answer the check accepts carries a signature that verifies
// under the key, for the request's vote or proposal but for its timestamp.
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/protoio/io.h"
#include "engine/privval/msgs.h"
#include "engine/privval/signer_client.h"
#include "engine/types/canonical.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/privval/types.pb.h"

namespace {

constexpr char kChainID[] = "fuzz-chain";

olvenar::types::Vote AskedVote() {
  olvenar::types::Vote v;
  v.set_type(olvenar::types::SIGNED_MSG_TYPE_PRECOMMIT);
  v.set_height(5);
  v.set_round(1);
  v.mutable_block_id()->set_hash(std::string(32, 'h'));
  v.mutable_block_id()->mutable_part_set_header()->set_total(1);
  v.mutable_block_id()->mutable_part_set_header()->set_hash(std::string(32, 'p'));
  v.mutable_timestamp()->set_seconds(1700000000);
  v.set_extension("ext");
  return v;
}

olvenar::types::Proposal AskedProposal() {
  olvenar::types::Proposal p;
  p.set_type(olvenar::types::SIGNED_MSG_TYPE_PROPOSAL);
  p.set_height(5);
  p.set_pol_round(-1);
  *p.mutable_block_id() = AskedVote().block_id();
  p.mutable_timestamp()->set_seconds(1700000000);
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto key = engine::crypto::ed25519::GenPrivKeyFromSecret("fuzz");
  static const auto pub = key.PubKey();
  static const auto asked_vote = AskedVote();
  static const auto asked_proposal = AskedProposal();
  engine::libs::protoio::StringInStream in(fuzz::AsView(data, size));
  engine::libs::protoio::Reader reader(&in, engine::privval::kMaxRemoteSignerMsgSize);
  for (int frames = 0; frames < 64; ++frames) {
    olvenar::privval::Message msg;
    if (reader.ReadMsg(msg).err) break;
    FUZZ_CHECK(engine::privval::MustWrapMsg(msg).SerializeAsString() == msg.SerializeAsString());
    if (msg.has_signed_vote_response()) {
      const auto& v = msg.signed_vote_response().vote();
      if (engine::privval::IsSignedVoteOf(kChainID, asked_vote, v, *pub)) {
        FUZZ_CHECK(pub->VerifySignature(engine::types::VoteSignBytes(kChainID, v), v.signature()));
        FUZZ_CHECK(v.height() == asked_vote.height() && v.block_id().hash() == asked_vote.block_id().hash());
      }
    }
    if (msg.has_signed_proposal_response()) {
      const auto& p = msg.signed_proposal_response().proposal();
      if (engine::privval::IsSignedProposalOf(kChainID, asked_proposal, p, *pub)) {
        FUZZ_CHECK(pub->VerifySignature(engine::types::ProposalSignBytes(kChainID, p), p.signature()));
        FUZZ_CHECK(p.height() == asked_proposal.height() && p.pol_round() == asked_proposal.pol_round());
      }
    }
  }
  return 0;
}
