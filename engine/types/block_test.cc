/*
 * Exercises blocks from construction through hashing, validation, cutting into parts, and protobuf
 * and JSON round trips. The fixture makes valid blocks; tests then change one of them or send it
 * through an encoding and compare hashes, bytes or error texts. Order matters throughout, because
 * a block keeps its hash once taken, so changes to the header must come before the first Hash or
 * ValidateBasic. An Error is true when set, so EXPECT_FALSE on a call that returns one asserts
 * success.
 */
#include "engine/types/block.h"

#include <functional>

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/protoio/io.h"
#include "engine/types/block_meta.h"
#include "engine/types/block_test_util.h"
#include "engine/types/test_util.h"
#include "olvenar/types/block.pb.h"
#include "olvenar/types/evidence.pb.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using namespace testutil;
using testing::Hex;

// Makes n distinct transactions: the fill letter repeats every 26, but the leading number does
// not. With size 10, number 12 is "12mmmmmmmm". The size must be at least the number of digits in
// the largest index, or the text grows past it.
Txs MakeTxs(size_t n, size_t size) {
  Txs txs;
  for (size_t i = 0; i < n; ++i) {
    std::string b(size, static_cast<char>('a' + i % 26));
    b.replace(0, std::min(size, std::to_string(i).size()), std::to_string(i));
    txs.emplace_back(std::move(b));
  }
  return txs;
}

// Gives each test its own four validators and builders for blocks and evidence. The commit, both
// validator hashes and the proposer address come from that one set, so the parts of a block agree
// with each other.
class BlockFixture : public ::testing::Test {
 protected:
  // A block that passes ValidateBasic: derived hashes from MakeBlock, the
  // rest from Populate.
  BlockPtr ValidBlock(Txs txs = MakeTxs(3, 10), EvidenceList ev = {}) {
    auto b = MakeBlock(5, std::move(txs), MakeCommit(f, MakeBlockID('l'), 4, "CCNA"), std::move(ev));
    b->Header.Populate(Consensus{BlockProtocol, 0}, kChainID, TestTime(5), MakeBlockID('l'),
                       HexBytes(f.vals->Hash()), HexBytes(f.vals->Hash()), HexBytes(std::string(32, 'k')),
                       HexBytes(std::string(32, 'a')), HexBytes(std::string(32, 'r')), f.vals->Validators[0]->Address);
    return b;
  }
  EvidencePtr Dve(bool ordered = true) {
    // The two votes differ only in the block they name, which is what makes them conflict.
    auto a = SignedVote(f, 1, PrecommitType, MakeBlockID('x'), 3);
    auto b = SignedVote(f, 1, PrecommitType, MakeBlockID('y'), 3);
    auto ev = *NewDuplicateVoteEvidence(a, b, TestTime(3), f.vals.get());
    // Swapped after construction, so the vote order is the only thing wrong with the evidence.
    if (!ordered) std::swap(ev->VoteA, ev->VoteB);
    return ev;
  }
  // Filled in field by field, yet it has to pass the evidence checks: the round-trip test asserts
  // that a block carrying it is valid.
  EvidencePtr Lca() {
    auto ev = std::make_shared<LightClientAttackEvidence>();
    ev->ConflictingBlock = MakeLightBlock(f, 4, "CCCA");
    ev->CommonHeight = 3;
    ev->ByzantineValidators = {f.vals->Validators[0]->Copy()};
    ev->TotalVotingPower = 4;
    ev->Timestamp = TestTime(3);
    return ev;
  }
  Fixture f = MakeValidators(4);
};

using BlockValidateTest = BlockFixture;
using BlockRoundTripTest = BlockFixture;

TEST_F(BlockValidateTest, Rules) {
  struct Case {
    const char* name;
    std::function<void(Block&)> mutate;  // applied before the first hash
    // A function rather than a string, because some messages quote hashes that are known only once
    // the block exists.
    std::function<std::string(Block&)> want;
  };
  // Of the right length, so it passes the size checks and fails only when compared with the
  // computed hash.
  const HexBytes z(std::string(32, 'z'));
  // A case may break more than one rule, and the expected text then fixes which is reported first.
  // Replacing the evidence leaves the header with the hash of the old, empty list, yet the bad
  // item is named before that mismatch. Items count from zero: the ordered evidence is #0, the
  // swapped one #1.
  const std::vector<Case> cases = {
      {"valid", [](Block&) {}, [](Block&) { return ""; }},
      {"bad header", [](Block& b) { b.Header.Height = 0; }, [](Block&) { return "invalid header: zero Height"; }},
      {"no last commit", [](Block& b) { b.LastCommit.reset(); }, [](Block&) { return "nil LastCommit"; }},
      {"bad last commit", [](Block& b) { b.LastCommit = b.LastCommit->Clone(), b.LastCommit->Round = -1; },
       [](Block&) { return "wrong LastCommit: negative Round"; }},
      {"wrong last commit hash", [&](Block& b) { b.Header.LastCommitHash = z; },
       [&](Block& b) {
         return "wrong Header.LastCommitHash. Expected " + b.LastCommit->Hash().String() + ", got " + z.String();
       }},
      {"wrong data hash", [&](Block& b) { b.Header.DataHash = z; },
       [&](Block& b) { return "wrong Header.DataHash. Expected " + b.Data.Hash().String() + ", got " + z.String(); }},
      {"invalid evidence", [&](Block& b) { b.Evidence.Evidence = {Dve(), Dve(false)}; },
       [](Block&) { return "invalid evidence (#1): duplicate votes in invalid order"; }},
      // The header's value first here, the computed one second.
      {"wrong evidence hash", [&](Block& b) { b.Header.EvidenceHash = z; },
       [&](Block& b) {
         return "wrong Header.EvidenceHash. Expected " + z.String() + ", got " + b.Evidence.Hash().String();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh block per case, since a hash kept from an earlier case would hide the change.
    auto b = ValidBlock();
    c.mutate(*b);
    EXPECT_EQ(b->ValidateBasic().Message(), c.want(*b));
  }
  // The free function takes a pointer and so can answer for a missing block; the cast gives the
  // null its type.
  EXPECT_EQ(ValidateBasic(static_cast<const Block*>(nullptr)).Message(), "nil block");
}

TEST_F(BlockValidateTest, HashFillsOnlyEmptyFieldsAndIsKept) {
  // A preset wrong data hash is kept by Hash and caught by ValidateBasic.
  auto b = MakeBlock(5, MakeTxs(2, 4), MakeCommit(f, MakeBlockID('l'), 4, "CCCC"), {});
  b->Header.DataHash = HexBytes(std::string(32, 'z'));
  // MakeBlock has already derived this hash; clearing it gives Hash something to fill.
  b->Header.LastCommitHash = HexBytes();
  b->Header.Populate(Consensus{BlockProtocol, 0}, kChainID, TestTime(5), MakeBlockID('l'), HexBytes(f.vals->Hash()),
                     HexBytes(f.vals->Hash()), {}, {}, {}, f.vals->Validators[0]->Address);
  const HexBytes h = b->Hash();
  EXPECT_EQ(b->Header.DataHash, HexBytes(std::string(32, 'z')));
  EXPECT_EQ(b->Header.LastCommitHash, b->LastCommit->Hash());  // filled again
  // The block's hash is the header's own hash, taken after the empty fields were filled.
  EXPECT_EQ(h, b->Header.Hash());
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the message begins with this text. Other tests here use the same idiom.
  EXPECT_EQ(b->ValidateBasic().Message().rfind("wrong Header.DataHash", 0), 0u);

  // Once taken, the hash stays whatever the header becomes.
  b->Header.AppHash = HexBytes(std::string(32, 'q'));
  EXPECT_EQ(b->Hash(), h);
  EXPECT_NE(b->Header.Hash(), h);
}

TEST_F(BlockValidateTest, AbsentHashForms) {
  // Without a last commit the block has no hash, even though its validators hash is set on the
  // next line.
  auto no_commit = MakeBlock(1, {}, nullptr, {});
  no_commit->Header.ValidatorsHash = HexBytes(f.vals->Hash());
  EXPECT_TRUE(no_commit->Hash().empty());
  // An empty argument does not match, although the block's own hash is empty too; otherwise two
  // missing hashes would count as the same block.
  EXPECT_FALSE(no_commit->HashesTo(""));
  EXPECT_EQ(no_commit->StringShort(), "Block#");

  // No validators hash: no hash, and nothing cached.
  auto b = ValidBlock();
  b->Header.ValidatorsHash = HexBytes();
  EXPECT_TRUE(b->Hash().empty());
  b->Header.ValidatorsHash = HexBytes(f.vals->Hash());
  EXPECT_FALSE(b->Hash().empty());
  EXPECT_TRUE(b->HashesTo(b->Hash().Bytes()));
  EXPECT_FALSE(b->HashesTo(""));
  EXPECT_FALSE(b->HashesTo(std::string(32, 'z')));

  // The free functions accept a null block: the hash is empty, the size is 0 and the text is
  // "nil-Block", while the conversions return errors.
  Block* none = nullptr;
  EXPECT_TRUE(Hash(none).empty());
  EXPECT_FALSE(HashesTo(none, b->Hash().Bytes()));
  EXPECT_EQ(StringShort(none), "nil-Block");
  EXPECT_EQ(StringIndented(none, ""), "nil-Block");
  EXPECT_EQ(Size(none), 0);
  EXPECT_EQ(ErrorOf(MakePartSet(none, BlockPartSizeBytes)).Message(), "nil block");
  EXPECT_EQ(ErrorOf(BlockToProto(none)).Message(), "nil Block");
  // A part size of zero is refused with an error.
  EXPECT_TRUE(ErrorOf(b->MakePartSet(0)));
}

// Vectors from tests/oracles/block_evidence_vectors.py.
TEST_F(BlockValidateTest, DataHashFixedVectors) {
  EXPECT_EQ(ValidBlock(Txs{Tx("tx1"), Tx("tx2"), Tx("tx3")})->Header.DataHash.String(),
            "5732471026F00AFD6C7F3D11BBEF4FC3B5E47B97A248037D33283BEE1034F2AC");
  auto empty = ValidBlock(Txs{});
  // This is SHA-256 of no input. An empty list therefore has a 32-byte hash in the header, which
  // keeps it apart from an empty field, the mark of a hash not yet filled in.
  EXPECT_EQ(empty->Header.DataHash.String(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_EQ(empty->Header.EvidenceHash.String(), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
  EXPECT_FALSE(empty->ValidateBasic());
}

TEST_F(BlockValidateTest, EmptyMembersAreWrittenAsEmptyMessages) {
  auto b = ValidBlock(Txs{});
  auto pb = *b->ToProto();
  const std::string bytes = pb.SerializeAsString();
  // Tag 0A is field 1 as a length-delimited value; the length and the header's bytes follow.
  std::string header_field = "\x0a";
  // Writes the length as a varint, seven bits at a time from the low end, with the top bit set
  // while more follow. A length of 300 gives AC, then 300 >> 7 = 2 gives 02 and ends the loop.
  for (uint64_t n = pb.header().ByteSizeLong(); ; n >>= 7) {
    header_field += static_cast<char>(n >= 0x80 ? (n & 0x7F) | 0x80 : n);
    if (n < 0x80) break;
  }
  header_field += pb.header().SerializeAsString();
  // Field 1, then data as 12 00 and evidence as 1A 00, then the commit.
  EXPECT_EQ(Hex(bytes.substr(0, header_field.size())), Hex(header_field));
  // The last of these five bytes, 22, is the tag of field 4, the commit.
  EXPECT_EQ(Hex(bytes.substr(header_field.size(), 5)), "12001A0022");

  // Without a last commit, field 4 is left out.
  auto nc = MakeBlock(1, {}, nullptr, {});
  const std::string nb = nc->ToProto()->SerializeAsString();
  // The encoding ends with the two empty messages, so nothing was written after them.
  EXPECT_EQ(Hex(nb.substr(nb.size() - 4)), "12001A00");
}

TEST_F(BlockValidateTest, StringForms) {
  Data d;
  // Five more than the text lists: indexes 0 to 19 appear, and a line with the total stands for
  // the rest.
  d.Txs = MakeTxs(25, 8);
  const std::string s = d.StringIndented("> ");
  EXPECT_EQ(s.rfind("Data{\n>   " + HexBytes(d.Txs[0].Hash()).String() + " (8 bytes)\n>   ", 0), 0u);
  EXPECT_NE(s.find(HexBytes(d.Txs[19].Hash()).String()), std::string::npos);
  EXPECT_EQ(s.find(HexBytes(d.Txs[20].Hash()).String()), std::string::npos);
  // The hash is not computed for the text.
  EXPECT_TRUE(s.ends_with(")\n>   ... (25 total)\n> }#")) << s;
  // Once taken, the hash is kept and appears after the closing brace.
  d.Hash();
  EXPECT_TRUE(d.StringIndented("").ends_with("\n}#" + d.Hash().String()));

  EvidenceData ev;
  ev.Evidence = {Dve()};
  EXPECT_EQ(ev.StringIndented(""), "EvidenceData{\n  Evidence:" + ev.Evidence[0]->String() + "\n}#");

  auto b = ValidBlock();
  EXPECT_EQ(b->StringShort(), "Block#" + b->Hash().String());
  // Each member is indented by two spaces more than the block, so the expected text is put
  // together from the members' own output.
  EXPECT_EQ(b->String(), "Block{\n  " + b->Header.StringIndented("  ") + "\n  " + b->Data.StringIndented("  ") +
                             "\n  " + b->Evidence.StringIndented("  ") + "\n  " +
                             b->LastCommit->StringIndented("  ") + "\n}#" + b->Hash().String());
}

TEST_F(BlockValidateTest, BlockMeta) {
  auto b = ValidBlock();
  auto parts = *b->MakePartSet(BlockPartSizeBytes);
  BlockMeta m = NewBlockMeta(*b, parts.get());
  EXPECT_EQ(m.BlockID.Hash, b->Hash());
  EXPECT_EQ(m.BlockID.PartSetHeader, parts->Header());
  EXPECT_EQ(m.BlockSize, b->Size());
  // The recorded size is that of the encoded block, and the parts carry exactly those bytes.
  EXPECT_EQ(m.BlockSize, parts->ByteSize());
  EXPECT_EQ(m.NumTxs, 3);
  EXPECT_FALSE(m.ValidateBasic());
  EXPECT_TRUE(NewBlockMeta(*b, nullptr).BlockID.PartSetHeader.IsZero());

  const auto mpb = *m.ToProto();
  auto back = BlockMetaFromTrustedProto(&mpb);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->BlockID, m.BlockID);
  EXPECT_EQ(back->Header, m.Header);
  EXPECT_EQ(back->BlockSize, m.BlockSize);

  // Stored metas are trusted: a mismatch is only found by ValidateBasic.
  m.BlockID.Hash = HexBytes(std::string(32, 'z'));
  const auto mmpb = *m.ToProto();
  auto mismatched = BlockMetaFromTrustedProto(&mmpb);
  ASSERT_TRUE(mismatched);
  EXPECT_EQ(mismatched->ValidateBasic().Message(), "expected BlockID#Hash and Header#Hash to be the same, got " +
                                                      m.BlockID.Hash.String() + " != " + b->Hash().String());
  // Too short to be a hash, so the identifier's own check fails before the two hashes are
  // compared.
  m.BlockID.Hash = HexBytes("short");
  EXPECT_EQ(m.ValidateBasic().Message(), "wrong Hash");

  EXPECT_EQ(ErrorOf(BlockMetaFromTrustedProto(nullptr)).Message(), "blockmeta is empty");
  auto bad = *NewBlockMeta(*b, parts.get()).ToProto();
  // Trusted reading skips only the comparison of hashes; the header must still pass its own
  // checks.
  bad.mutable_header()->set_height(0);
  EXPECT_EQ(ErrorOf(BlockMetaFromTrustedProto(&bad)).Message(), "zero Height");
}

// Reads a complete part set back into one byte string.
std::string ReadAll(const PartSet& ps) {
  auto r = ps.GetReader();
  std::string out;
  char buf[7000];
  for (;;) {
    auto res = r->Read(buf, sizeof buf);
    // Appended before the error is looked at, so that bytes delivered together with the end of the
    // stream are not lost.
    out.append(buf, res.n);
    if (res.err) {
      // Any error ends the loop, so a reader that fails in another way fails the test instead of
      // spinning.
      EXPECT_TRUE(framework::errors::Is(res.err, engine::libs::protoio::ErrEOF));
      return out;
    }
  }
}

TEST_F(BlockRoundTripTest, PartsReadBackKeepTheHash) {
  for (const auto& [txs, ev] : std::vector<std::pair<Txs, EvidenceList>>{
           {Txs{}, {}}, {MakeTxs(300, 1024), {}}, {MakeTxs(5, 100), {Dve(), Lca()}}}) {
    auto b = ValidBlock(txs, ev);
    ASSERT_FALSE(b->ValidateBasic());
    const HexBytes hash = b->Hash();
    auto ps = b->MakePartSet(BlockPartSizeBytes);
    ASSERT_TRUE(ps);
    // Rounds up, so a partly filled last part counts. With parts of 4 bytes, 8 bytes give (8 + 3)
    // / 4 = 2 and 9 bytes give 3.
    EXPECT_EQ((*ps)->Total(), static_cast<uint32_t>((b->Size() + BlockPartSizeBytes - 1) / BlockPartSizeBytes));

    // Parts travel one by one into a set made from the header alone.
    auto recv = PartSet::NewPartSetFromHeader((*ps)->Header()).value();
    for (uint32_t i = 0; i < (*ps)->Total(); ++i) ASSERT_TRUE(recv->AddPart((*ps)->GetPart(i)).first);
    ASSERT_TRUE(recv->IsComplete());

    olvenar::types::Block pb;
    ASSERT_TRUE(pb.ParseFromString(ReadAll(*recv)));
    auto [back, err] = BlockFromProto(&pb);
    ASSERT_FALSE(err) << err.Message();
    // Each side computes its own hash, so equality shows that the header came through the parts
    // unchanged.
    EXPECT_EQ(back->Hash(), hash);
    EXPECT_EQ(back->Data.Txs, b->Data.Txs);
    EXPECT_EQ(back->Evidence.Hash(), b->Evidence.Hash());
    EXPECT_EQ(back->Evidence.ByteSize(), b->Evidence.ByteSize());
    EXPECT_EQ(back->Size(), b->Size());
  }
}

// Vectors from tests/oracles/large_block_vectors.py: a block of about 5 MB,
// which is hashed on several threads (transaction digests, subtrees, part
// leaves), must hash as one thread and an independent encoder do.
TEST_F(BlockRoundTripTest, LargeBlockHashesMatchFixedVectors) {
  Txs txs;
  for (int i = 0; i < 5003; ++i) {
    // Lengths run from 1000 to 1096 and repeat every 97 transactions, the fill byte every 251.
    // Number 100 has 1003 bytes, filled with byte 100.
    std::string b(static_cast<size_t>(1000 + i % 97), static_cast<char>(i % 251));
    // The number always has eight digits, from 10000000 to 10005002, so replacing eight bytes
    // keeps the length and makes each transaction unique.
    b.replace(0, 8, std::to_string(10000000 + i));
    txs.emplace_back(std::move(b));
  }
  // Every value from here on feeds the fixed hashes below, so changing one means computing the
  // vectors anew.
  auto commit = std::make_shared<Commit>();
  commit->Height = 9;
  commit->BlockID = BlockID{HexBytes(std::string(32, 'h')), PartSetHeader{1, HexBytes(std::string(32, 'p'))}};
  for (int i = 0; i < 4; ++i) {
    CommitSig s;
    s.BlockIDFlag = BlockIDFlagCommit;
    s.ValidatorAddress = HexBytes(std::string(20, static_cast<char>('a' + i)));
    s.Timestamp = framework::core::Time::Unix(1700000000, i);
    // Filler of the usual signature length. Decoding the block below succeeds with it, so
    // signatures are not verified there.
    s.Signature = std::string(64, 's');
    commit->Signatures.push_back(std::move(s));
  }
  auto b = MakeBlock(10, std::move(txs), commit, {});
  b->Header.Populate(Consensus{BlockProtocol, 0}, "oracle-chain", framework::core::Time::Unix(1700000000, 0),
                     commit->BlockID, HexBytes(std::string(32, 'v')), HexBytes(std::string(32, 'v')),
                     HexBytes(std::string(32, 'k')), HexBytes(std::string(32, 'a')), HexBytes(std::string(32, 'r')),
                     HexBytes(std::string(20, 'a')));
  EXPECT_EQ(b->Header.DataHash.String(), "7C505EC163E43A412A3634FD014B8B5731AB80683A99F546F2D205611423C147");
  EXPECT_EQ(b->Hash().String(), "7C5D91878FF18BE469E85AECEDC218232CE9BD062957C09DB8F1DAD30DCC2935");
  EXPECT_EQ(b->Size(), 5257896);

  auto ps = b->MakePartSet(BlockPartSizeBytes);
  ASSERT_TRUE(ps);
  EXPECT_EQ((*ps)->Total(), 81u);
  EXPECT_EQ(HexBytes((*ps)->Hash()).String(), "915944CDF12B561A84F053EB5D29BC47E3460D9662A27BF24CD7E2B7212E0733");

  // Every part's proof holds on its own, as a receiver checks it.
  auto recv = PartSet::NewPartSetFromHeader((*ps)->Header()).value();
  for (uint32_t i = 0; i < (*ps)->Total(); ++i) {
    auto [added, err] = recv->AddPart((*ps)->GetPart(i));
    ASSERT_TRUE(added) << i << ": " << err.Message();
  }
  olvenar::types::Block pb;
  ASSERT_TRUE(pb.ParseFromString(ReadAll(*recv)));
  // The message is given up here, so its contents must not be read afterwards.
  auto [back, err] = BlockFromProto(std::move(pb));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(back->Hash().String(), "7C5D91878FF18BE469E85AECEDC218232CE9BD062957C09DB8F1DAD30DCC2935");

  // A transaction's inclusion proof, its leaves hashed on several threads.
  const TxProof proof = back->Data.Txs.Proof(4321);
  // The proof's root is the same value as the header's data hash above, which is why it validates
  // against that field.
  EXPECT_EQ(proof.RootHash.String(), "7C505EC163E43A412A3634FD014B8B5731AB80683A99F546F2D205611423C147");
  EXPECT_FALSE(proof.Validate(b->Header.DataHash.Bytes()));
}

TEST_F(BlockRoundTripTest, PartsCarryTheGeneratedEncoding) {
  // Parts are cut from the block's own writer: its bytes and size must be
  // those of the protobuf message, long transactions and all.
  for (const auto& [txs, ev] : std::vector<std::pair<Txs, EvidenceList>>{
           {Txs{}, {}}, {Txs{Tx(""), Tx(std::string(200, 'x')), Tx(std::string(70000, 'y'))}, {Dve(), Lca()}}}) {
    // The second block's transactions need length prefixes of one, two and three bytes: 0, 200 and
    // 70000. The longest is also larger than one part, so it has to be split.
    auto b = ValidBlock(txs, ev);
    const std::string want = b->ToProto()->SerializeAsString();
    EXPECT_EQ(b->Size(), static_cast<int64_t>(want.size()));
    auto ps = *b->MakePartSet(BlockPartSizeBytes);
    EXPECT_EQ(ReadAll(*ps), want);
  }
  auto nc = MakeBlock(1, Txs{Tx("a")}, nullptr, {});
  // Parts of three bytes cut through tags, lengths and contents, and the joined bytes must still
  // match.
  EXPECT_EQ(ReadAll(**nc->MakePartSet(3)), nc->ToProto()->SerializeAsString());
}

TEST_F(BlockRoundTripTest, TakingTransactionsOutOfTheMessage) {
  auto b = ValidBlock(MakeTxs(4, 50), {Dve()});
  auto pb = *b->ToProto();
  // The copying reader has to go first, because the one below may take the transactions out of pb.
  auto [copied, err1] = BlockFromProto(&pb);
  auto [moved, err2] = BlockFromProto(std::move(pb));
  ASSERT_FALSE(err1);
  ASSERT_FALSE(err2);
  EXPECT_EQ(moved->Data.Txs, copied->Data.Txs);
  EXPECT_EQ(moved->Hash(), b->Hash());
}

TEST_F(BlockRoundTripTest, EngineJSON) {
  // Evidence is written and found again by its type name, so the types are registered before any
  // JSON is made or read.
  engine::crypto::ed25519::RegisterJSONTypes();
  RegisterEvidenceJSONTypes();
  auto b = ValidBlock(Txs{Tx("ab"), Tx("")}, {Dve()});
  auto js = engine::libs::json::Marshal(*b);
  ASSERT_TRUE(js) << js.error().Message();
  // Transactions in base64 (an empty one as null), evidence under its name.
  EXPECT_NE(js->find(R"("data":{"txs":["YWI=",null]},"evidence":{"evidence":[{"type":"olvenar/DuplicateVoteEvidence",)"),
            std::string::npos)
      << *js;
  // Integers of 64 bits appear as quoted strings, as the block version and height show.
  EXPECT_EQ(js->rfind(R"({"header":{"version":{"block":"11"},"chain_id":"test-chain","height":"5",)", 0), 0u) << *js;
  // Blocks are read by reference, as the RPC results hold them.
  struct Holder {
    BlockPtr block;
    static auto JSONFields() { return std::tuple{engine::libs::json::Field("block", &Holder::block)}; }
  } holder;
  ASSERT_FALSE(engine::libs::json::Unmarshal(R"({"block":)" + *js + "}", &holder));
  ASSERT_NE(holder.block, nullptr);
  EXPECT_EQ(holder.block->Hash(), b->Hash());
  EXPECT_FALSE(holder.block->ValidateBasic());
  // Decoding into a block hashed before: its hash is the new content's.
  auto other = ValidBlock(Txs{Tx("cd")}, {});
  // This also takes the old block's hash, which the next steps rely on: if decoding left it in
  // place, the last comparison would fail.
  ASSERT_NE(other->Hash(), b->Hash());
  ASSERT_FALSE(engine::libs::json::Unmarshal(*js, other.get()));
  EXPECT_EQ(other->Hash(), b->Hash());

  auto empty = MakeBlock(1, {}, nullptr, {});
  auto ejs = engine::libs::json::Marshal(*empty);
  ASSERT_TRUE(ejs);
  EXPECT_NE(ejs->find(R"("data":{"txs":null},"evidence":{"evidence":null},"last_commit":null})"), std::string::npos)
      << *ejs;
}

TEST_F(BlockRoundTripTest, EvidenceByteSize) {
  EvidenceData none;
  EXPECT_EQ(none.ByteSize(), 0);
  EvidenceData two;
  two.Evidence = {Dve(), Lca()};
  // The reported size must equal that of the generated message, tags and length prefixes included.
  EXPECT_EQ(two.ByteSize(), static_cast<int64_t>(two.ToProto()->ByteSizeLong()));
  EXPECT_EQ(two.FromProto(nullptr).Message(), "nil evidenceData");
}

TEST_F(BlockRoundTripTest, FromProtoFailures) {
  EXPECT_EQ(BlockFromProto(nullptr).second.Message(), "nil block");
  const auto good = *ValidBlock(MakeTxs(2, 4), {Dve()})->ToProto();
  struct Case {
    const char* name;
    std::function<void(olvenar::types::Block&)> mutate;
    std::string want;
    // False where a member cannot be converted, so there is no block; true where a complete block
    // was built and then failed validation, in which case it is returned beside the error.
    bool block_returned;
  };
  const std::vector<Case> cases = {
      {"bad header", [](olvenar::types::Block& pb) { pb.mutable_header()->set_height(-1); }, "negative Height", false},
      {"bad evidence",
       [](olvenar::types::Block& pb) { pb.mutable_evidence()->add_evidence(); }, "evidence is not recognized", false},
      {"bad last commit", [](olvenar::types::Block& pb) { pb.mutable_last_commit()->set_round(-1); },
       "negative Round", false},
      {"changed transaction", [](olvenar::types::Block& pb) { pb.mutable_data()->set_txs(0, "other"); },
       "wrong Header.DataHash", true},
      {"no last commit", [](olvenar::types::Block& pb) { pb.clear_last_commit(); }, "nil LastCommit", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes its own copy, so the shared message stays valid for the next.
    auto pb = good;
    c.mutate(pb);
    auto [b, err] = BlockFromProto(&pb);
    // Only the beginning is compared, because the messages about wrong hashes go on to quote both
    // values.
    EXPECT_EQ(err.Message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(b != nullptr, c.block_returned);
  }
  // Members the writer always sets, missing on the wire, read as empty ones.
  auto bare = good;
  bare.clear_evidence();
  // The missing evidence reads as an empty list, whose hash is not empty. The header's empty field
  // is not filled in before the check, so the two differ and the error comes with the block.
  bare.mutable_header()->clear_evidence_hash();
  auto [b, err] = BlockFromProto(&bare);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(err.Message().rfind("wrong Header.EvidenceHash", 0), 0u);
}

}  // namespace
}  // namespace engine::types
