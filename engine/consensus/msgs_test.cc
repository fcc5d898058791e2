/*
 * Checks the consensus messages end to end, using one valid sample of each kind from the Oracle
 * functions. A sample is built anew by each call, so a test can spoil one field and see which rule
 * answers. On the way out a sample goes through MsgToProto into the envelope and then to bytes; on
 * the way back the bytes are parsed, unwrapped and given to MsgFromProto, which also validates.
 * The expected hex, log texts and JSON are tied to the sample values, so changing a sample means
 * changing all of them.
 */
#include "engine/consensus/msgs.h"

#include <functional>

#include "engine/consensus/test_util.h"
#include "engine/crypto/ed25519/ed25519.h"

#include <gtest/gtest.h>

#include "engine/libs/math/fraction.h"
#include "engine/proto/olvenar/envelope.h"
#include "engine/types/errors/errors.h"
#include "olvenar/consensus/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::consensus {
namespace {

namespace et = ::engine::types;
namespace ee = ::engine::types::errors;
namespace fe = framework::errors;
namespace bits = engine::libs::bits;
namespace env = engine::proto::olvenar;
using engine::libs::bytes::HexBytes;
using testutil::Hex;
using testutil::OracleVote;
using testutil::Unhex;

// Takes the bit count and the words separately, so a test can build an array whose two parts
// disagree, such as 65 bits with a single 64-bit word. Bits are numbered from the lowest: 0b101
// over 3 bits sets bits 0 and 2 and prints as x_x.
bits::BitArrayPtr Bits(int64_t n, std::vector<uint64_t> words) { return std::make_shared<bits::BitArray>(n, words); }

// Returned by value, so a test may alter the hash or part total of its copy without touching
// another sample. Its part total is 3, which the bit array in OracleNewValidBlock has to match.
et::BlockID BID() { return testutil::OracleBlockID(); }

// The messages of tests/oracles/consensus_wal_vectors.py.
std::shared_ptr<NewRoundStepMessage> OracleNewRoundStep() {
  // Height 5 with LastCommitRound -1 satisfies ValidateBasic, which only refuses values below -1.
  // Whether -1 fits the height depends on the chain's initial height, and that is left to
  // ValidateHeight: with initial height 1 it would refuse this pair.
  auto m = std::make_shared<NewRoundStepMessage>();
  m->Height = 5;
  m->Round = 2;
  m->Step = types::RoundStepPropose;
  m->SecondsSinceStartTime = 7;
  m->LastCommitRound = -1;
  return m;
}

// The array has 3 bits because ValidateBasic wants its size to equal the header's Total. A test
// that changes one of the two must change the other as well, or the size rule answers first.
std::shared_ptr<NewValidBlockMessage> OracleNewValidBlock() {
  auto m = std::make_shared<NewValidBlockMessage>();
  m->Height = 5;
  m->Round = 2;
  m->BlockPartSetHeader = BID().PartSetHeader;
  m->BlockParts = Bits(3, {0b101});
  m->IsCommit = true;
  return m;
}

// The signature is set after construction because ValidateBasic refuses a proposal without one. A
// repeated filler byte is enough here, since the message carries no public key to verify it
// against.
std::shared_ptr<ProposalMessage> OracleProposal() {
  auto m = std::make_shared<ProposalMessage>();
  m->Proposal = et::NewProposal(5, 2, -1, BID(), framework::core::Time::Unix(1700000000, 0));
  m->Proposal->Signature = std::string(64, '\x33');
  return m;
}

// 0b1010 over 4 bits sets bits 1 and 3, an uneven pattern that would show a reversed bit order in
// both the bytes and the text form _x_x.
std::shared_ptr<ProposalPOLMessage> OracleProposalPOL() {
  auto m = std::make_shared<ProposalPOLMessage>();
  m->Height = 5;
  m->ProposalPOLRound = 1;
  m->ProposalPOL = Bits(4, {0b1010});
  return m;
}

// The part is filled in before it is attached, because the message holds it through a pointer to
// const and it cannot be edited from there afterwards.
std::shared_ptr<BlockPartMessage> OracleBlockPart() {
  auto part = std::make_shared<et::Part>();
  part->Bytes = et::PartBytes(std::string("hello"));
  part->Proof.Total = 1;
  part->Proof.LeafHash = Unhex("8a2a5c9b768827de5a9552c38a044c66959c68f6d2f21b5260af54d2f87db827");
  auto m = std::make_shared<BlockPartMessage>();
  m->Height = 5;
  m->Round = 2;
  m->Part = part;
  return m;
}

// TextForms calls OracleVote a second time to build its expected text, so separate calls to that
// helper have to describe equal votes.
std::shared_ptr<VoteMessage> OracleVoteMsg() {
  auto m = std::make_shared<VoteMessage>();
  m->Vote = OracleVote();
  return m;
}

// Type is a plain int32_t rather than an enum, so a value that is no vote type can be stored;
// ValidateBasic is what turns it away, as the ProposalType case below shows.
std::shared_ptr<HasVoteMessage> OracleHasVote() {
  auto m = std::make_shared<HasVoteMessage>();
  m->Height = 5;
  m->Round = 2;
  m->Type = et::PrecommitType;
  m->Index = 7;
  return m;
}

// Uses a prevote where OracleHasVote and OracleVoteSetBits use precommits, so both vote types pass
// through the conversions.
std::shared_ptr<VoteSetMaj23Message> OracleMaj23() {
  auto m = std::make_shared<VoteSetMaj23Message>();
  m->Height = 5;
  m->Round = 2;
  m->Type = et::PrevoteType;
  m->BlockID = BID();
  return m;
}

// 0b011 sets bits 0 and 1 and prints as xx_. The array may also be absent: unlike
// NewValidBlockMessage and ProposalPOLMessage, this kind accepts a null one.
std::shared_ptr<VoteSetBitsMessage> OracleVoteSetBits() {
  auto m = std::make_shared<VoteSetBitsMessage>();
  m->Height = 5;
  m->Round = 2;
  m->Type = et::PrecommitType;
  m->BlockID = BID();
  m->Votes = Bits(3, {0b011});
  return m;
}

// A conversion failure comes back as readable text in place of the bytes, so a comparison with
// expected hex fails instead of the helper dereferencing an empty result. MsgToProto does not
// validate, so messages that ValidateBasic would refuse can be encoded here too.
std::string EnvelopeBytes(const Message& m) {
  auto inner = MsgToProto(&m);
  if (!inner) return "error: " + inner.error().Message();
  return env::WrapAny(std::move(*inner))->SerializeAsString();
}

// Fails at one of three points: bytes that do not parse, an envelope that cannot be unwrapped, or
// an inner message that does not convert or validate. The unwrapped pointer is used while the
// envelope is still in scope.
fe::Result<MessagePtr> FromEnvelope(const std::string& bytes) {
  ::olvenar::consensus::Message e;
  if (!e.ParseFromString(bytes)) return fe::Fail(fe::New("unparsable"));
  auto inner = env::Unwrap(e);
  if (!inner) return fe::Fail(inner.error());
  return MsgFromProto(*inner);
}

// Envelopes from tests/oracles/consensus_wal_vectors.py, both ways.
TEST(ConsensusMessages, EnvelopeBytesMatchTheOracle) {
  // The hex is the wire format peers and the write-ahead log depend on. If a change to a message
  // breaks a row, the new encoding no longer matches what was written or sent before.
  struct Case {
    std::string name;
    MessagePtr msg;
    std::string hex;
  } cases[] = {
      {"new_round_step", OracleNewRoundStep(), "0a13080510021803200728ffffffffffffffffff01"},
      {"new_valid_block", OracleNewValidBlock(),
       "1233080510021a2408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc220508031201052801"},
      {"proposal", OracleProposal(),
       "1aa8010aa50108201005180220ffffffffffffffffff012a480a20aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa122408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc32060880e2cfaa063a4033333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333333"},
      {"proposal_pol", OracleProposalPOL(), "220b080510011a05080412010a"},
      {"block_part", OracleBlockPart(),
       "2a33080510021a2d120568656c6c6f1a2408011a208a2a5c9b768827de5a9552c38a044c66959c68f6d2f21b5260af54d2f87db827"},
      {"vote", OracleVoteMsg(),
       "32b7010ab4010801100c180122480a20aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa122408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc2a080880e2cfaa06107b321411111111111111111111111111111111111111113803424022222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222222"},
      {"has_vote", OracleHasVote(), "3a080805100218022007"},
      {"vote_set_maj23", OracleMaj23(),
       "425008051002180122480a20aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa122408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc"},
      {"vote_set_bits", OracleVoteSetBits(),
       "4a5708051002180222480a20aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa122408031220cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc2a050803120103"},
  };
  for (const auto& tc : cases) {
    ASSERT_EQ(tc.msg->ValidateBasic(), Error()) << tc.name << ": " << tc.msg->ValidateBasic().Message();
    EXPECT_EQ(Hex(EnvelopeBytes(*tc.msg)), tc.hex) << tc.name;
    // Decoding starts from the expected hex and not from the bytes just produced, so an encoder
    // mistake and a matching decoder mistake cannot cancel each other out.
    auto back = FromEnvelope(Unhex(tc.hex));
    ASSERT_TRUE(back) << tc.name << ": " << back.error().Message();
    const auto& decoded = **back;
    const auto& original = *tc.msg;
    // Applied to references to a polymorphic type, typeid gives the concrete message kind, so this
    // fails if the decoder picked another subclass.
    EXPECT_EQ(typeid(decoded), typeid(original)) << tc.name;
    EXPECT_EQ((*back)->String(), tc.msg->String()) << tc.name;
    // Encoding the decoded message again covers fields the text form leaves out.
    // SecondsSinceStartTime, for one, is not printed by String, so the comparison above would miss
    // its loss.
    EXPECT_EQ(Hex(EnvelopeBytes(**back)), tc.hex) << tc.name;
  }
}

// Several rows break two rules at once to fix the order of the checks: height -1 with round -1
// must report the height, and a bad Type with index -1 must report the type. Reordering checks in
// ValidateBasic changes which error a caller sees and fails these rows.
TEST(ConsensusMessages, ValidateBasicRulesInOrder) {
  using Mutate = std::function<MessagePtr()>;
  // Limits are tried on both sides: 1601 block parts pass and 1602 fail, 10000 votes pass and
  // 10001 fail. In the 1602 row Total is raised too, so that the size comparison holds and the cap
  // is the rule that answers. The word counts follow from 64 bits a word: 3 bits need one word, 65
  // need two.
  struct Case {
    std::string name;
    // A factory and not a finished message, so each row spoils a sample of its own just before it
    // is checked.
    Mutate make;
    std::string want;  // empty: valid
  } cases[] = {
      {"step: negative height", [] { auto m = OracleNewRoundStep(); m->Height = -1; m->Round = -1; return m; },
       "Height can't be negative"},
      {"step: negative round", [] { auto m = OracleNewRoundStep(); m->Round = -1; m->Step = {0}; return m; },
       "Round can't be negative"},
      {"step: step 0", [] { auto m = OracleNewRoundStep(); m->Step = {0}; m->LastCommitRound = -2; return m; },
       "invalid field Step "},
      {"step: step 9", [] { auto m = OracleNewRoundStep(); m->Step = {9}; return m; }, "invalid field Step "},
      {"step: last commit round -2", [] { auto m = OracleNewRoundStep(); m->LastCommitRound = -2; return m; },
       "invalid field LastCommitRound cannot be < -1"},
      {"step: negative seconds pass", [] { auto m = OracleNewRoundStep(); m->SecondsSinceStartTime = -9; return m; },
       ""},
      {"valid block: negative height", [] { auto m = OracleNewValidBlock(); m->Height = -1; return m; },
       "Height can't be negative"},
      {"valid block: negative round", [] { auto m = OracleNewValidBlock(); m->Round = -1; return m; },
       "Round can't be negative"},
      {"valid block: header hash",
       [] { auto m = OracleNewValidBlock(); m->BlockPartSetHeader.Hash = HexBytes("abc"); m->BlockParts = nullptr; return m; },
       "wrong BlockPartSetHeader: wrong Hash: expected size to be 32 bytes, got 3 bytes"},
      {"valid block: words", [] { auto m = OracleNewValidBlock(); m->BlockParts = Bits(3, {1, 2}); return m; },
       "wrong BlockParts: mismatch between specified number of bits 3, and number of elements 2, expected 1 elements"},
      {"valid block: no parts", [] { auto m = OracleNewValidBlock(); m->BlockParts = nullptr; return m; },
       "blockParts is required"},
      {"valid block: 3 bits, total 4",
       [] { auto m = OracleNewValidBlock(); m->BlockPartSetHeader.Total = 4; return m; },
       "blockParts bit array size 3 not equal to BlockPartSetHeader.Total 4"},
      {"valid block: 1602 parts",
       [] { auto m = OracleNewValidBlock(); m->BlockPartSetHeader.Total = 1602; m->BlockParts = bits::NewBitArray(1602); return m; },
       "blockParts bit array is too big: 1602, max: 1601"},
      {"valid block: 1601 parts",
       [] { auto m = OracleNewValidBlock(); m->BlockPartSetHeader.Total = 1601; m->BlockParts = bits::NewBitArray(1601); return m; },
       ""},
      {"proposal: its own check", [] { auto m = OracleProposal(); m->Proposal->Signature.clear(); return m; },
       "signature is missing"},
      {"pol: negative height", [] { auto m = OracleProposalPOL(); m->Height = -1; return m; },
       "Height can't be negative"},
      {"pol: negative round", [] { auto m = OracleProposalPOL(); m->ProposalPOLRound = -1; return m; },
       "ProposalPOLRound can't be negative"},
      {"pol: words", [] { auto m = OracleProposalPOL(); m->ProposalPOL = Bits(65, {1}); return m; },
       "wrong ProposalPOL: mismatch between specified number of bits 65, and number of elements 1, expected 2 elements"},
      {"pol: empty", [] { auto m = OracleProposalPOL(); m->ProposalPOL = nullptr; return m; },
       "ProposalPOL is required"},
      {"pol: 10000 bits", [] { auto m = OracleProposalPOL(); m->ProposalPOL = bits::NewBitArray(10000); return m; },
       ""},
      {"pol: 10001 bits", [] { auto m = OracleProposalPOL(); m->ProposalPOL = bits::NewBitArray(10001); return m; },
       "proposalPOL bit array is too big: 10001, max: 10000"},
      {"part: negative height", [] { auto m = OracleBlockPart(); m->Height = -1; return m; },
       "Height can't be negative"},
      {"part: negative round", [] { auto m = OracleBlockPart(); m->Round = -1; return m; }, "Round can't be negative"},
      {"part: too big",
       [] {
         // The sample's part is const, so a copy is enlarged and put in its place. 65537 bytes is
         // one more than the 65536 a part may hold.
         auto m = OracleBlockPart();
         auto p = std::make_shared<et::Part>(*m->Part);
         p->Bytes = et::PartBytes(std::string(65537, 'x'));
         m->Part = p;
         return m;
       },
       "wrong Part: error part size too big"},
      {"vote: its own check", [] { auto m = OracleVoteMsg(); m->Vote->ValidatorIndex = -1; return m; },
       "negative ValidatorIndex"},
      {"has vote: negative height", [] { auto m = OracleHasVote(); m->Height = -1; return m; },
       "Height can't be negative"},
      {"has vote: negative round", [] { auto m = OracleHasVote(); m->Round = -1; return m; },
       "Round can't be negative"},
      {"has vote: proposal type", [] { auto m = OracleHasVote(); m->Type = et::ProposalType; m->Index = -1; return m; },
       "invalid field Type "},
      {"has vote: negative index", [] { auto m = OracleHasVote(); m->Index = -1; return m; },
       "Index can't be negative"},
      {"maj23: negative round", [] { auto m = OracleMaj23(); m->Round = -1; return m; }, "Round can't be negative"},
      {"maj23: type", [] { auto m = OracleMaj23(); m->Type = 0; return m; }, "invalid field Type "},
      {"maj23: block id", [] { auto m = OracleMaj23(); m->BlockID.Hash = HexBytes("x"); return m; },
       "wrong BlockID: wrong Hash"},
      {"bits: round -1 passes", [] { auto m = OracleVoteSetBits(); m->Round = -1; return m; }, ""},
      {"bits: empty votes pass", [] { auto m = OracleVoteSetBits(); m->Votes = nullptr; return m; }, ""},
      {"bits: negative height", [] { auto m = OracleVoteSetBits(); m->Height = -1; return m; },
       "Height can't be negative"},
      {"bits: type", [] { auto m = OracleVoteSetBits(); m->Type = 32; return m; }, "invalid field Type "},
      {"bits: block id", [] { auto m = OracleVoteSetBits(); m->BlockID.Hash = HexBytes("x"); return m; },
       "wrong BlockID: wrong Hash"},
      {"bits: words", [] { auto m = OracleVoteSetBits(); m->Votes = Bits(3, {}); return m; },
       "wrong Votes: mismatch between specified number of bits 3, and number of elements 0, expected 1 elements"},
      {"bits: 10001 votes", [] { auto m = OracleVoteSetBits(); m->Votes = bits::NewBitArray(10001); return m; },
       "votes bit array is too big: 10001, max: 10000"},
  };
  for (const auto& tc : cases) {
    auto m = tc.make();
    // Compares the whole text, so a wrapped error must match both its prefix and its cause. A
    // valid message yields an empty Error, whose text is empty.
    EXPECT_EQ(m->ValidateBasic().Message(), tc.want) << tc.name;
  }
  // The field kinds are recognisable by type.
  auto neg = OracleHasVote();
  neg->Index = -1;
  // Callers can tell the rule by error type and read the field name from it, without parsing the
  // text.
  const Error err = neg->ValidateBasic();
  const auto* kind = fe::As<ee::ErrNegativeField>(err);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(kind->Field, "Index");
}

// At the initial height there is no earlier commit, so LastCommitRound must be -1; above it, a
// commit must exist and the round cannot be negative. Heights below the initial one are refused
// whatever the round. With initial height 1, the pair 1/-1 passes and so does 2/0, while 1/0 and
// 2/-1 fail.
TEST(ConsensusMessages, ValidateHeightAgainstTheInitialHeight) {
  struct Case {
    int64_t initial, height;
    int32_t lcr;
    std::string want;
  } cases[] = {
      {1, 1, 0, "invalid field LastCommitRound 0 must be -1 for initial height 1"},
      {1, 2, -1, "invalid field LastCommitRound can only be negative for initial height 1"},
      {5, 4, -1, "invalid field Height 4 should be lower than initial height 5"},
      {1, 1, -1, ""},
      {1, 2, 0, ""},
  };
  for (const auto& tc : cases) {
    // Only the two fields ValidateHeight looks at are set; the ValidateBasic rules are not run
    // here.
    NewRoundStepMessage m;
    m.Height = tc.height;
    m.LastCommitRound = tc.lcr;
    EXPECT_EQ(m.ValidateHeight(tc.initial).Message(), tc.want) << tc.height << "/" << tc.lcr;
  }
}

TEST(ConsensusMessages, ProposalPartCaps) {
  // The cap is the size divided by 65536, rounded up: 22020096 bytes give exactly 336 parts, 1
  // byte gives 1 and 65537 bytes give 2. For -1 the largest size, 104857600, is used and gives
  // 1600. That is one less than MaxBlockPartsCount, whose formula always adds one after dividing.
  struct Case {
    int64_t max_bytes;
    uint32_t cap;
  } cases[] = {{22020096, 336}, {-1, 1600}, {1, 1}, {65537, 2}};
  for (const auto& tc : cases) {
    auto m = OracleProposal();
    // Each row tries the cap itself, which must pass, and then one part more, which must fail and
    // name both numbers.
    m->Proposal->BlockID.PartSetHeader.Total = tc.cap;
    EXPECT_EQ(m->ValidateBlockSize(tc.max_bytes), Error()) << tc.max_bytes;
    m->Proposal->BlockID.PartSetHeader.Total = tc.cap + 1;
    EXPECT_EQ(m->ValidateBlockSize(tc.max_bytes).Message(),
              fmt::format("proposal has too many parts {} (max: {})", tc.cap + 1, tc.cap))
        << tc.max_bytes;
  }
}

TEST(ConsensusMessages, ConversionFailures) {
  namespace pb = ::olvenar::consensus;
  {
    // Step is wider in protobuf than in memory, where it must fit a uint8. 300 is over 255, so it
    // is refused during conversion instead of being cut down to 44, which would be a different
    // value.
    pb::NewRoundStep p;
    p.set_height(1);
    p.set_step(300);
    auto r = MsgFromProto(&p);
    ASSERT_FALSE(r);
    // The overflow is wrapped: As finds the outer kind, and Is still reaches the math library's
    // error underneath.
    ASSERT_NE(fe::As<ErrDenyMessageOverflow>(r.error()), nullptr);
    EXPECT_EQ(r.error().Message(), "denying message due to possible overflow: uint8 overflow");
    EXPECT_TRUE(fe::Is(r.error(), engine::libs::math::ErrOverflowUint8));
  }
  // A validation failure comes back as it is, not wrapped.
  for (uint32_t step : {0u, 9u, 255u}) {
    pb::NewRoundStep p;
    p.set_height(1);
    p.set_step(step);
    auto r = MsgFromProto(&p);
    ASSERT_FALSE(r);
    // A dynamic_cast looks only at the outermost error, where As would also search the wrapped
    // ones. That is what proves nothing was put around the validation error.
    const auto* top = dynamic_cast<const ee::ErrInvalidField*>(r.error().get());
    ASSERT_NE(top, nullptr) << step << ": " << r.error().Message();
    EXPECT_EQ(top->Field, "Step");
    EXPECT_EQ(top->Reason, "");
  }
  {
    // A header with a total and no hash converts and validates, so the missing bit array is the
    // first rule broken.
    pb::NewValidBlock p;
    p.set_height(1);
    p.mutable_block_part_set_header()->set_total(1);
    auto r = MsgFromProto(&p);
    ASSERT_FALSE(r);
    const auto* top = dynamic_cast<const ee::ErrRequiredField*>(r.error().get());
    ASSERT_NE(top, nullptr) << r.error().Message();
    EXPECT_EQ(top->Field, "blockParts");
  }
  {
    // Empty votes and round -1 pass.
    pb::VoteSetBits p;
    p.set_height(1);
    p.set_round(-1);
    p.set_type(::olvenar::types::SIGNED_MSG_TYPE_PREVOTE);
    *p.mutable_block_id() = BID().ToProto();
    auto r = MsgFromProto(&p);
    ASSERT_TRUE(r) << r.error().Message();
    // The cast to a reference throws std::bad_cast if the decoder returned another kind.
    EXPECT_EQ(bits::Size(dynamic_cast<VoteSetBitsMessage&>(**r).Votes.get()), 0);
  }
  {
    // Height and round are left at zero, which is valid, so the type is the first thing refused.
    pb::HasVote p;
    p.set_type(::olvenar::types::SIGNED_MSG_TYPE_PROPOSAL);
    auto r = MsgFromProto(&p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "invalid field Type ");
  }
  // These inputs fail while being converted, before ValidateBasic runs, and the error names the
  // part that failed. The last row is a protobuf message from another package, refused by its
  // type.
  struct Case {
    std::string name;
    std::function<std::unique_ptr<google::protobuf::Message>()> make;
    std::string want;
  } cases[] = {
      {"header", [] {
         auto p = std::make_unique<pb::NewValidBlock>();
         p->mutable_block_part_set_header()->set_hash("short");
         return p;
       }, "BlockPartSetHeader to proto error: wrong Hash: expected size to be 32 bytes, got 5 bytes"},
      {"proposal", [] {
         auto p = std::make_unique<pb::Proposal>();
         p->mutable_proposal()->mutable_block_id()->set_hash("short");
         return p;
       }, "Proposal to proto error: wrong Hash"},
      {"vote", [] { return std::make_unique<pb::Vote>(); }, "Vote to proto error: nil vote"},
      {"maj23", [] {
         auto p = std::make_unique<pb::VoteSetMaj23>();
         p->mutable_block_id()->set_hash("short");
         return p;
       }, "VoteSetMaj23 to proto error: wrong Hash"},
      {"bits", [] {
         auto p = std::make_unique<pb::VoteSetBits>();
         p->mutable_block_id()->set_hash("short");
         return p;
       }, "VoteSetBits to proto error: wrong Hash"},
      {"foreign", [] { return std::make_unique<::olvenar::types::Vote>(); },
       "consensus: message not recognized: olvenar::types::Vote"},
  };
  for (const auto& tc : cases) {
    auto p = tc.make();
    auto r = MsgFromProto(p.get());
    ASSERT_FALSE(r) << tc.name;
    // Only the start of the text is compared, because some errors go on with details such as the
    // expected and actual hash size.
    EXPECT_EQ(r.error().Message().substr(0, tc.want.size()), tc.want) << tc.name << ": " << r.error().Message();
  }
  EXPECT_EQ(MsgFromProto(nullptr).error(), ErrNilMessage);
  EXPECT_EQ(MsgToProto(nullptr).error(), ErrNilMessage);

  // A default message has a null Part. MsgToProto reports it as a failed conversion, with the same
  // error kind the decoding direction uses.
  BlockPartMessage noPart;
  auto r = MsgToProto(&noPart);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Part to proto error: nil part");
  ASSERT_NE(fe::As<ee::ErrMsgToProto>(r.error()), nullptr);

  // A subclass outside the nine kinds, to reach the encoder's fallback. It validates without
  // error, so the refusal comes from its type alone.
  struct Foreign final : Message {
    Error ValidateBasic() const override { return {}; }
    std::string String() const override { return "foreign"; }
  } foreign;
  auto f = MsgToProto(&foreign);
  ASSERT_FALSE(f);
  ASSERT_NE(fe::As<ErrConsensusMessageNotRecognized>(f.error()), nullptr);
}

// An absent proof-of-lock bit array is written as an empty one; an absent
// valid-block bit array is left out.
TEST(ConsensusMessages, AbsentBitArrays) {
  auto pol = OracleProposalPOL();
  pol->ProposalPOL = nullptr;
  // The array is still written, as a field of length zero that ends the hex in 00. ValidateBasic
  // refuses a message without this array, but encoding does not check.
  EXPECT_EQ(Hex(EnvelopeBytes(*pol)), "2206080510011a00");
  auto vb = OracleNewValidBlock();
  vb->BlockParts = nullptr;
  // 2205 is the field key and length that introduce the bit array in the full sample's bytes; its
  // absence shows the field was skipped altogether.
  EXPECT_EQ(Hex(EnvelopeBytes(*vb)).find("2205"), std::string::npos);
  auto vsb = OracleVoteSetBits();
  vsb->Votes = nullptr;
  // Votes is the last field written, so the final two bytes are enough: its key and a length of
  // zero. An absent vote array is therefore written out as empty, like the proof-of-lock one.
  EXPECT_EQ(Hex(EnvelopeBytes(*vsb)).substr(Hex(EnvelopeBytes(*vsb)).size() - 4), "2a00");
}

// The round is padded to two digits in the 5/02/TYPE form, and bit arrays print as their size
// followed by x for set and _ for clear, lowest bit first.
TEST(ConsensusMessages, TextForms) {
  auto bid = BID().String();
  struct Case {
    MessagePtr msg;
    std::string want;
  } cases[] = {
      {OracleNewRoundStep(), "[NewRoundStep H:5 R:2 S:RoundStepPropose LCR:-1]"},
      {OracleNewValidBlock(),
       "[ValidBlockMessage H:5 R:2 BP:" + BID().PartSetHeader.String() + " BA:BA{3:x_x} IsCommit:true]"},
      {OracleProposal(), "[Proposal " + OracleProposal()->Proposal->String() + "]"},
      {OracleProposalPOL(), "[ProposalPOL H:5 POLR:1 POL:BA{4:_x_x}]"},
      {OracleBlockPart(), "[BlockPart H:5 R:2 P:" + OracleBlockPart()->Part->String() + "]"},
      {OracleVoteMsg(), "[Vote " + OracleVote()->String() + "]"},
      {OracleHasVote(), "[HasVote VI:7 V:{5/02/SIGNED_MSG_TYPE_PRECOMMIT}]"},
      {OracleMaj23(), "[VSM23 5/02/SIGNED_MSG_TYPE_PREVOTE " + bid + "]"},
      {OracleVoteSetBits(), "[VSB 5/02/SIGNED_MSG_TYPE_PRECOMMIT " + bid + " BA{3:xx_}]"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.msg->String(), tc.want);
}

TEST(ConsensusMessages, JSONNames) {
  engine::crypto::ed25519::RegisterJSONTypes();
  RegisterJSONTypes();
  RegisterJSONTypes();  // once per process
  struct Case {
    MessagePtr msg;
    std::string name;
  } cases[] = {
      {OracleNewRoundStep(), "olvenar/NewRoundStepMessage"}, {OracleNewValidBlock(), "olvenar/NewValidBlockMessage"},
      {OracleProposal(), "olvenar/Proposal"},                {OracleProposalPOL(), "olvenar/ProposalPOL"},
      {OracleBlockPart(), "olvenar/BlockPart"},              {OracleVoteMsg(), "olvenar/Vote"},
      {OracleHasVote(), "olvenar/HasVote"},                  {OracleMaj23(), "olvenar/VoteSetMaj23"},
      {OracleVoteSetBits(), "olvenar/VoteSetBits"},
  };
  // Holds the message through its base pointer, so the concrete kind has to travel in the JSON.
  // Unmarshal can only create the right subclass by looking up the registered name.
  struct Holder {
    MessagePtr Msg;
    static auto JSONFields() { return std::tuple{engine::libs::json::Field("msg", &Holder::Msg)}; }
  };
  for (const auto& tc : cases) {
    auto j = engine::libs::json::Marshal(Holder{tc.msg});
    ASSERT_TRUE(j) << tc.name << ": " << j.error().Message();
    // Searching with rfind from position 0 can match only at the very start, so this is a prefix
    // test: the name must come first and be followed by an object.
    EXPECT_EQ(j->rfind(R"({"msg":{"type":")" + tc.name + R"(","value":{)", 0), 0u) << *j;
    Holder back;
    ASSERT_EQ(engine::libs::json::Unmarshal(*j, &back), Error()) << *j;
    EXPECT_EQ(back.Msg->String(), tc.msg->String()) << tc.name;
  }
  // A message marshalled directly, without a holder, is wrapped with its name as well. The int64_t
  // fields come out as strings and the int32_t ones as numbers; the step is a number too, 3 for
  // RoundStepPropose.
  auto step = engine::libs::json::Marshal(*OracleNewRoundStep());
  ASSERT_TRUE(step);
  EXPECT_EQ(*step, R"({"type":"olvenar/NewRoundStepMessage","value":{"height":"5","round":2,"step":3,)"
                   R"("seconds_since_start_time":"7","last_commit_round":-1}})");
}

// Checks complete texts, so rewording an error fails here. The last row also fixes how a type is
// shown: its full C++ name with namespaces, taken from typeid.
TEST(ConsensusMessages, ErrorTexts) {
  struct Case {
    Error err;
    std::string text;
  } cases[] = {
      {ErrNilMessage, "message is nil"},
      {ErrCommitQuorumNotMet, "extended commit does not have +2/3 majority"},
      {ErrNilPrivValidator, "entered createProposalBlock with privValidator being nil"},
      {ErrProposalWithoutPreviousCommit,
       "propose step; cannot propose anything without commit for the previous block"},
      {ErrInvalidProposalSignature, "error invalid proposal signature"},
      {ErrInvalidProposalPOLRound, "error invalid proposal POL round"},
      {ErrAddingVote, "error adding vote"},
      {ErrSignatureFoundInPastBlocks, "found signature from the same key"},
      {ErrPubKeyIsNotSet, "pubkey is not set. Look for \"Can't get private validator pubkey\" errors"},
      {ErrProposalTooManyParts, "proposal block has too many parts"},
      {ErrInvalidVote::New("bad"), "invalid vote: bad"},
      {ErrConsensusMessageNotRecognized::New(typeid(VoteMessage)),
       "consensus: message not recognized: engine::consensus::VoteMessage"},
  };
  for (const auto& tc : cases) EXPECT_EQ(tc.err.Message(), tc.text);
}

}  // namespace
}  // namespace engine::consensus
