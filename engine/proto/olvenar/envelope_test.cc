/*
 * Pins the envelopes' wire bytes, ownership and error texts, then checks the signature-counting
 * stub against them. The generic functions are driven from tables of type names, the typed ones by
 * direct calls. Messages built by the real protobuf encoder are fed to the stub, so its
 * hand-written field numbers are tested against the generated schema, and hand-made byte strings
 * cover the malformed input.
 */
#include "engine/proto/olvenar/envelope.h"

#include <gtest/gtest.h>

#include "engine/proto/olvenar/sigcount.h"
#include "olvenar/types/block.pb.h"

namespace engine::proto::olvenar {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::MessageFactory;

// Looks the type up by its full name, which lets the tables below hold plain strings. Only types
// whose generated code is linked into the test can be found. New() on the prototype gives a fresh
// message that the caller owns.
std::unique_ptr<Message> NewByName(const std::string& name) {
  const auto* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  EXPECT_NE(d, nullptr) << name;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// Every inner message, its envelope and its field number, as the wire
// protocol fixes them.
TEST(EnvelopeTest, EveryInnerMessageWrapsUnderItsFieldNumber) {
  struct Case {
    std::string inner, envelope;
    int field;
  } cases[] = {
      {"olvenar.consensus.NewRoundStep", "olvenar.consensus.Message", 1},
      {"olvenar.consensus.NewValidBlock", "olvenar.consensus.Message", 2},
      {"olvenar.consensus.Proposal", "olvenar.consensus.Message", 3},
      {"olvenar.consensus.ProposalPOL", "olvenar.consensus.Message", 4},
      {"olvenar.consensus.BlockPart", "olvenar.consensus.Message", 5},
      {"olvenar.consensus.Vote", "olvenar.consensus.Message", 6},
      {"olvenar.consensus.HasVote", "olvenar.consensus.Message", 7},
      {"olvenar.consensus.VoteSetMaj23", "olvenar.consensus.Message", 8},
      {"olvenar.consensus.VoteSetBits", "olvenar.consensus.Message", 9},
      {"olvenar.mempool.Txs", "olvenar.mempool.Message", 1},
      {"olvenar.blocksync.BlockRequest", "olvenar.blocksync.Message", 1},
      {"olvenar.blocksync.NoBlockResponse", "olvenar.blocksync.Message", 2},
      {"olvenar.blocksync.BlockResponse", "olvenar.blocksync.Message", 3},
      {"olvenar.blocksync.StatusRequest", "olvenar.blocksync.Message", 4},
      {"olvenar.blocksync.StatusResponse", "olvenar.blocksync.Message", 5},
      {"olvenar.statesync.SnapshotsRequest", "olvenar.statesync.Message", 1},
      {"olvenar.statesync.SnapshotsResponse", "olvenar.statesync.Message", 2},
      {"olvenar.statesync.ChunkRequest", "olvenar.statesync.Message", 3},
      {"olvenar.statesync.ChunkResponse", "olvenar.statesync.Message", 4},
      {"olvenar.p2p.PexRequest", "olvenar.p2p.Message", 1},
      {"olvenar.p2p.PexAddrs", "olvenar.p2p.Message", 2},
  };
  for (const auto& tc : cases) {
    auto inner = NewByName(tc.inner);
    // Kept for comparing addresses only, since `inner` is empty after the move.
    const Message* raw = inner.get();
    auto env = WrapAny(std::move(inner));
    EXPECT_EQ(env->GetDescriptor()->full_name(), tc.envelope) << tc.inner;
    auto held = UnwrapAny(*env);
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, raw) << tc.inner;  // the same object, not a copy
    // An inner message whose encoding is empty still gives its tag and a
    // zero length.
    std::string bytes = env->SerializeAsString();
    // A tag is the field number shifted left by three, plus wire type 2 for length-delimited.
    // VoteSetBits, field 9, gives 9 << 3 | 2 = 74, or 0x4a, followed by the length 0. One byte
    // holds the tag only up to field 15, so a higher number in the table would need a longer
    // expected string.
    EXPECT_EQ(bytes, std::string({static_cast<char>(tc.field << 3 | 2), '\0'})) << tc.inner;
    // The way back shows that the tag alone selects the variant, even when the inner message has
    // no bytes.
    auto back = NewByName(tc.envelope);
    ASSERT_TRUE(back->ParseFromString(bytes));
    auto got = UnwrapAny(*back);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ((*got)->GetDescriptor()->full_name(), tc.inner);
  }
  // A message that is no envelope's is left as it is.
  auto other = std::make_unique<::olvenar::types::Commit>();
  // Commit travels inside other messages but is no envelope's direct field, so WrapAny must hand
  // back the very same object.
  const Message* raw = other.get();
  EXPECT_EQ(WrapAny(std::move(other)).get(), raw);
}

TEST(EnvelopeTest, TypedWrapEncodesInnerBytes) {
  auto txs = std::make_unique<mp::Txs>();
  txs->add_txs("ab");
  auto env = Wrap(std::move(txs));
  // 0a is field 1, length-delimited, and 04 its length. The four bytes are the Txs: 0a 02 for its
  // own field 1 of two bytes, then "ab". The literal is split because a hex escape would otherwise
  // swallow the letters a and b as further digits.
  EXPECT_EQ(env->SerializeAsString(), std::string("\x0a\x04\x0a\x02" "ab", 6));
  mp::Message back;
  ASSERT_TRUE(back.ParseFromString(env->SerializeAsString()));
  auto inner = Unwrap(back);
  ASSERT_TRUE(inner.has_value());
  // The cast relies on Txs being the mempool envelope's only variant.
  EXPECT_EQ(static_cast<const mp::Txs*>(*inner)->txs(0), "ab");
}

TEST(EnvelopeTest, EmptyEnvelopeUnwrapFails) {
  struct Case {
    std::string envelope, err;
  } cases[] = {
      {"olvenar.consensus.Message", "unknown message: <nil>"},
      {"olvenar.mempool.Message", "unknown message: <nil>"},
      {"olvenar.blocksync.Message", "unknown message: <nil>"},
      {"olvenar.statesync.Message", "unknown message: <nil>"},
      {"olvenar.p2p.Message", "unknown pex message: <nil>"},
  };
  for (const auto& tc : cases) {
    auto env = NewByName(tc.envelope);
    ASSERT_TRUE(env->ParseFromString(""));
    auto r = UnwrapAny(*env);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), tc.err);
  }
  // The typed overloads pass their own text, while UnwrapAny picks it in unknownText, so both
  // sources are checked.
  EXPECT_EQ(Unwrap(p2p::Message()).error().Message(), "unknown pex message: <nil>");
  EXPECT_EQ(Unwrap(cs::Message()).error().Message(), "unknown message: <nil>");
}

// Encodes a block response with the given numbers of plain and extended signatures. The height,
// chain ID, transaction and signature contents are there to give the stub fields it has to skip.
std::string BlockResponseBytes(int sigs, int ext_sigs) {
  auto resp = std::make_unique<bs::BlockResponse>();
  // The mutable_ calls create the block and its commit, so both are present even when `sigs` is 0.
  auto* commit = resp->mutable_block()->mutable_last_commit();
  commit->set_height(7);
  resp->mutable_block()->mutable_header()->set_chain_id("test-chain");
  resp->mutable_block()->mutable_data()->add_txs("tx");
  for (int i = 0; i < sigs; ++i) {
    auto* s = commit->add_signatures();
    s->set_block_id_flag(::olvenar::types::BLOCK_ID_FLAG_COMMIT);
    s->set_validator_address(std::string(20, static_cast<char>(i)));
    s->mutable_timestamp()->set_seconds(1700000000 + i);
    s->set_signature(std::string(64, 's'));
  }
  auto* ext = resp->mutable_ext_commit();
  for (int i = 0; i < ext_sigs; ++i) {
    auto* s = ext->add_extended_signatures();
    s->set_extension("ext");
    s->set_extension_signature(std::string(64, 'e'));
  }
  return Wrap(std::move(resp))->SerializeAsString();
}

TEST(EnvelopeTest, SignatureCountStub) {
  SigCountMessage m;
  ASSERT_TRUE(m.Unmarshal(BlockResponseBytes(150, 150)).IsAbsent());
  // Each optional is tested before the next is reached through it, and ASSERT stops the test
  // before the lines below dereference an empty one.
  ASSERT_TRUE(m.BlockResponse && m.BlockResponse->Block && m.BlockResponse->Block->LastCommit);
  EXPECT_EQ(m.BlockResponse->Block->LastCommit->Signatures.size(), 150u);
  ASSERT_TRUE(m.BlockResponse->ExtCommit);
  EXPECT_EQ(m.BlockResponse->ExtCommit->ExtendedSignatures.size(), 150u);

  // Any other variant: no block response at all.
  SigCountMessage other;
  // StatusRequest is field 4 of the envelope, which the stub skips without an error.
  ASSERT_TRUE(other.Unmarshal(Wrap(std::make_unique<bs::StatusRequest>())->SerializeAsString()).IsAbsent());
  EXPECT_FALSE(other.BlockResponse);

  // An empty entry counts; a re-encoded NoSig is empty.
  SigCountCommit c;
  // 22 is field 4, length-delimited, so 22 00 twice makes two empty entries; 08 05 is field 1 as a
  // varint and is skipped. The length 6 is given because the literal holds zero bytes.
  ASSERT_TRUE(c.Unmarshal(std::string("\x22\x00\x22\x00\x08\x05", 6)).IsAbsent());
  EXPECT_EQ(c.Signatures.size(), 2u);
  EXPECT_EQ(NoSig().Size(), 0u);
  EXPECT_EQ(NoSig().Marshal(), "");

  // The first three inputs open with 1a, the envelope's field 3, then 0a for the block or 12 for
  // the extended commit. Inside, 20 is field 4 as a varint, 25 is field 4 as fixed32, and 22 05
  // announces five bytes where none are left. The last, 0b, is field 1 with wire type 3, which is
  // refused rather than skipped.
  struct Case {
    std::string name, bytes, err;
  } cases[] = {
      {"signature as varint", std::string("\x1a\x06\x0a\x04\x22\x02\x20\x01", 8),
       "proto: wrong wireType = 0 for field Signatures"},
      {"extended signature as fixed32", std::string("\x1a\x07\x12\x05\x25\x01\x02\x03\x04", 9),
       "proto: wrong wireType = 5 for field ExtendedSignatures"},
      {"truncated entry", std::string("\x1a\x06\x0a\x04\x22\x02\x22\x05", 8), "length out of bounds"},
      {"group field", std::string("\x0b", 1), "unsupported wire type: 3"},
  };
  for (const auto& tc : cases) {
    SigCountMessage bad;
    // The texts match exactly because each nesting level returns an inner error unchanged.
    EXPECT_EQ(bad.Unmarshal(tc.bytes).Message(), tc.err) << tc.name;
  }
}

}  // namespace
}  // namespace engine::proto::olvenar
