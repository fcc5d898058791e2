/*
 * Checks commit slots, whole commits and their extended forms through validation, hashing,
 * protobuf, text and JSON. Most tests start from Signed, which fills one slot, or Sample, which
 * builds a three-slot commit, and then spoil one field to see which message comes back. Encodings,
 * hashes and error texts are compared literally, so a changed byte or word fails even where a
 * round trip would still succeed. Commit caches its hash, so the order of editing slots and
 * calling Hash matters in the tests that touch both.
 */
#include "engine/types/commit.h"

#include <gtest/gtest.h>
#include <google/protobuf/timestamp.pb.h>

#include "engine/types/header.h"
#include "engine/types/test_util.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using framework::core::Time;
using testing::Hex;

// All nine fractional digits are used, so a conversion that drops precision shows up. The value
// appears in the expected texts as 2023-11-14T22:13:20.123456789Z and feeds the pinned commit
// hash, so changing it means changing those too.
const Time kT = Time::Unix(1700000000, 123456789);

// The flag is not checked here, which lets tests build slots with flags such as 0, 4 or 9. Address
// and signature are one character repeated, 20 and 64 bytes long, sizes that ValidateBasic
// accepts.
CommitSig Signed(uint8_t flag, char addr, char sig) {
  return CommitSig{flag, HexBytes(std::string(20, addr)), kT, std::string(64, sig)};
}

// The three slots cover one absent, one commit and one nil vote, in that order; tests index them
// as 0, 1 and 2. Each call returns a new object with no hash computed yet, so a test may edit its
// slots freely.
std::shared_ptr<Commit> Sample(int64_t height) {
  auto c = std::make_shared<Commit>();
  c->Height = height;
  c->Round = 1;
  c->BlockID = BlockID{HexBytes(std::string(32, '\x11')), {1, HexBytes(std::string(32, '\x22'))}};
  c->Signatures = {NewCommitSigAbsent(), Signed(BlockIDFlagCommit, '\xAA', '\xBB'),
                   Signed(BlockIDFlagNil, '\xCC', '\xDD')};
  return c;
}

TEST(CommitSigTest, AbsentSlotEncoding) {
  auto pb = NewCommitSigAbsent().ToProto();
  ASSERT_TRUE(pb.has_value());
  // Exact bytes are compared because a round trip would not notice an encoder and decoder that
  // changed together.
  EXPECT_EQ(Hex(pb->SerializeAsString()), "08011A0B088092B8C398FEFFFFFF01");
  EXPECT_FALSE(NewCommitSigAbsent().ValidateBasic());
}

TEST(CommitSigTest, ValidateBasic) {
  struct Case {
    CommitSig sig;
    std::string want;
  };
  // An absent slot must carry nothing besides its flag, so each of the next three copies adds a
  // single field. The Unix epoch counts as a present time, since the empty time is year 1, not
  // 1970.
  CommitSig absent_addr = NewCommitSigAbsent();
  absent_addr.ValidatorAddress = HexBytes(std::string(20, 'a'));
  CommitSig absent_time = NewCommitSigAbsent();
  absent_time.Timestamp = Time::Unix(0, 0);
  CommitSig absent_sig = NewCommitSigAbsent();
  absent_sig.Signature = "s";
  CommitSig short_addr = Signed(BlockIDFlagCommit, 'a', 's');
  short_addr.ValidatorAddress = HexBytes(std::string(19, 'a'));
  CommitSig no_sig = Signed(BlockIDFlagNil, 'a', 's');
  no_sig.Signature.clear();
  // The pair brackets the size limit: 3309 bytes pass, and one more byte in big_sig is refused.
  CommitSig max_sig = Signed(BlockIDFlagCommit, 'a', 's');
  max_sig.Signature = std::string(3309, 's');
  CommitSig big_sig = max_sig;
  big_sig.Signature += 's';
  // A zero flag is not read as absent; it is refused as unknown, just like 4.
  CommitSig flag0 = Signed(0, 'a', 's');
  const std::vector<Case> cases = {
      {absent_addr, "validator address is present"},
      {absent_time, "time is present"},
      {absent_sig, "signature is present"},
      {short_addr, "expected ValidatorAddress size to be 20 bytes, got 19 bytes"},
      {no_sig, "signature is missing"},
      {max_sig, ""},
      {big_sig, "signature is too big (max: 3309)"},
      {flag0, "unknown BlockIDFlag: 0"},
      {Signed(4, 'a', 's'), "unknown BlockIDFlag: 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sig.ValidateBasic().Message(), c.want);
}

TEST(CommitSigTest, FromProto) {
  auto pb = *Signed(BlockIDFlagCommit, 'a', 's').ToProto();
  // Only the low byte of the enum survives decoding: 258 is 256 + 2, and 2 is the commit flag. The
  // decoder therefore reports no error for a number outside the enum.
  pb.set_block_id_flag(static_cast<olvenar::types::BlockIDFlag>(258));
  CommitSig s;
  EXPECT_FALSE(s.FromProto(pb));
  EXPECT_EQ(s.BlockIDFlag, BlockIDFlagCommit);
  EXPECT_EQ(s.Timestamp, kT);
  // Times a peer can send but the hash cannot encode are refused, and the
  // slot is left as it was.
  for (auto [sec, nanos] : {std::pair<int64_t, int32_t>{-62135596801, 0}, {253402300800, 0}, {5, 1000000000}, {5, -1}}) {
    auto bad = pb;
    bad.mutable_timestamp()->set_seconds(sec);
    bad.mutable_timestamp()->set_nanos(nanos);
    // The target starts as an absent slot while the message holds commit data, so a decoder that
    // stored the flag or address before checking the time would fail the equality below. The four
    // times are one second before year 1, the first second of year 10000, and nanoseconds just
    // above and below 0 to 999999999.
    CommitSig t = NewCommitSigAbsent();
    EXPECT_TRUE(t.FromProto(bad)) << sec;
    EXPECT_EQ(t, NewCommitSigAbsent());
  }
  // An absent timestamp reads as the zero time.
  olvenar::types::CommitSig bare;
  bare.set_block_id_flag(olvenar::types::BLOCK_ID_FLAG_ABSENT);
  CommitSig z;
  EXPECT_FALSE(z.FromProto(bare));
  EXPECT_TRUE(z.Timestamp.IsZero());
}

TEST(CommitSigTest, BlockIDAndText) {
  BlockID bid = Sample(1)->BlockID;
  EXPECT_EQ(Signed(BlockIDFlagCommit, 'a', 's').BlockID(bid), bid);
  EXPECT_TRUE(Signed(BlockIDFlagNil, 'a', 's').BlockID(bid).IsZero());
  EXPECT_TRUE(NewCommitSigAbsent().BlockID(bid).IsZero());
  // An unknown flag panics here instead of returning an error, so a slot from outside has to pass
  // ValidateBasic before BlockID is called on it.
  EXPECT_THROW(Signed(9, 'a', 's').BlockID(bid), framework::errors::Panic);
  EXPECT_EQ(Signed(BlockIDFlagCommit, '\xAA', '\xBB').String(),
            "CommitSig{BBBBBBBBBBBB by AAAAAAAAAAAA on 2 @ 2023-11-14T22:13:20.123456789Z}");
  // Byte strings print as their first six bytes in hex, and shorter ones are padded with zeros:
  // the two bytes 01 02 become 010200000000, and an empty signature becomes twelve zeros.
  ExtendedCommitSig e{Signed(BlockIDFlagCommit, '\xAA', '\xBB'), "\x01\x02", ""};
  EXPECT_EQ(e.String(), "ExtendedCommitSig{" + e.Sig.String() + " with 010200000000 000000000000}");
}

TEST(CommitSigTest, ExtendedValidateAndEnsureExtension) {
  // The extension is exactly at its limit of 1048576 bytes, so the single byte added to the copy
  // below is what tips it over.
  ExtendedCommitSig ok{Signed(BlockIDFlagCommit, 'a', 's'), std::string(1048576, 'e'), "es"};
  EXPECT_FALSE(ok.ValidateBasic());
  ExtendedCommitSig big = ok;
  big.Extension += 'e';
  EXPECT_EQ(big.ValidateBasic().Message(), "vote extension is too big (max: 1048576)");
  ExtendedCommitSig big_sig = ok;
  big_sig.ExtensionSignature = std::string(3310, 's');
  EXPECT_EQ(big_sig.ValidateBasic().Message(), "vote extension signature is too big (max: 3309)");
  // ValidateBasic already refuses an extension without a signature, whatever the flag. Whether a
  // nil vote may have an extension at all is left to EnsureExtension.
  ExtendedCommitSig nil_ext{Signed(BlockIDFlagNil, 'a', 's'), "e", ""};
  EXPECT_EQ(nil_ext.ValidateBasic().Message(), "vote extension signature absent on vote with extension");

  // EnsureExtension ends each of its messages with the slot's address and time. The time is in a
  // different layout from the one String prints, with a blank instead of T and an explicit UTC
  // offset.
  const std::string tail = "; validator addr " + HexBytes(std::string(20, 'a')).String() +
                           ", timestamp 2023-11-14 22:13:20.123456789 +0000 UTC";
  struct Case {
    ExtendedCommitSig sig;
    bool enabled;
    std::string want;
  };
  // With extensions enabled, a commit vote needs an extension signature and a nil vote must have
  // neither part; disabled, neither part may appear. When both parts are wrong, the extension is
  // reported before its signature.
  const std::vector<Case> cases = {
      {{Signed(BlockIDFlagCommit, 'a', 's'), "e", ""}, true, "vote extension signature is missing" + tail},
      {{Signed(BlockIDFlagCommit, 'a', 's'), "", "es"}, true, ""},  // an empty extension may be signed
      {{Signed(BlockIDFlagNil, 'a', 's'), "e", "es"}, true, "non-commit vote extension present" + tail},
      {{Signed(BlockIDFlagNil, 'a', 's'), "", "es"}, true, "non-commit vote extension signature present" + tail},
      {{Signed(BlockIDFlagNil, 'a', 's'), "", ""}, true, ""},
      // The first rule that applies wins.
      {{Signed(BlockIDFlagCommit, 'a', 's'), "e", "es"}, false, "vote extension present but extensions disabled" + tail},
      {{Signed(BlockIDFlagCommit, 'a', 's'), "", "es"}, false,
       "vote extension signature present but extensions disabled" + tail},
      {{Signed(BlockIDFlagCommit, 'a', 's'), "", ""}, false, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sig.EnsureExtension(c.enabled).Message(), c.want);
}

TEST(CommitSigTest, CommitHashAndValidation) {
  // Vector from tests/oracles/engine_types_vectors.py.
  EXPECT_EQ(Sample(5)->Hash().String(), "B7A199227FCBD508E23B0E9A8DE4CB4998D0E11013FBC86E827909B3ECC5B67A");
  // The hash covers the slots but not the height, so commits that differ only in height hash
  // alike.
  EXPECT_EQ(Sample(5)->Hash(), Sample(6)->Hash());
  // At height 0 an empty commit passes ValidateBasic; from height 1 on, a block ID and at least
  // one signature are required.
  Commit empty;
  EXPECT_EQ(empty.Hash().Bytes(), crypto::merkle::emptyHash());
  EXPECT_TRUE(Hash(static_cast<const Commit*>(nullptr)).empty());
  EXPECT_FALSE(empty.ValidateBasic());
  empty.Height = 1;
  EXPECT_EQ(empty.ValidateBasic().Message(), "commit cannot be for nil block");
  auto c = Sample(1);
  EXPECT_FALSE(c->ValidateBasic());
  c->Signatures[2].Signature.clear();
  EXPECT_EQ(c->ValidateBasic().Message(), "wrong CommitSig #2: signature is missing");
  // Slot 2 is still broken at this point, so this also shows that the height is checked before the
  // slots.
  c->Height = -1;
  EXPECT_EQ(c->ValidateBasic().Message(), "negative Height");
  auto no_sigs = Sample(1);
  no_sigs->Signatures.clear();
  EXPECT_EQ(no_sigs->ValidateBasic().Message(), "no signatures in commit");
}

TEST(CommitSigTest, ExtendedCommitForms) {
  auto c = Sample(3);
  auto ec = c->WrappedExtendedCommit();
  // Only slot 1, the commit vote, gets an extension. A nil vote with one would make
  // EnsureExtensions fail for a different reason.
  ec->ExtendedSignatures[1].Extension = "e";
  ec->ExtendedSignatures[1].ExtensionSignature = "es";
  auto ba = ec->BitArray();
  ASSERT_NE(ba, nullptr);
  // The bit means that a vote is present, not that it is for the block: the nil vote in slot 2 is
  // set, and only the absent slot 0 is clear.
  EXPECT_EQ(ba->String(), "BA{3:_xx}");
  EXPECT_EQ(ec->Type(), 2);
  EXPECT_TRUE(ec->IsCommit());
  // Going through a plain commit loses the extension data for good; wrapping again brings back the
  // slots with empty extensions.
  auto back = ec->ToCommit()->WrappedExtendedCommit();
  EXPECT_EQ(back->ExtendedSignatures[1].Sig, c->Signatures[1]);
  EXPECT_TRUE(back->ExtendedSignatures[1].Extension.empty());
  EXPECT_EQ(ExtendedCommit().BitArray(), nullptr);
  EXPECT_FALSE(ec->ValidateBasic());
  // The first 47 characters end at the semicolon, which leaves out the slot's address and time.
  EXPECT_EQ(ec->EnsureExtensions(false).Message().substr(0, 47), "vote extension present but extensions disabled;");
  ExtendedCommit nil_block;
  nil_block.Height = 1;
  EXPECT_EQ(nil_block.ValidateBasic().Message(), "extended commit cannot be for nil block");
  // Clone keeps the cached hash.
  auto h = c->Hash();
  auto cl = c->Clone();
  // Clearing the slots directly does not reset the cache, so an equal hash proves that Clone
  // copied it. The same rule applies to any commit: editing Signatures after Hash leaves the old
  // value in place.
  cl->Signatures.clear();
  EXPECT_EQ(cl->Hash(), h);
}

TEST(CommitSigTest, ProtobufAndText) {
  auto c = Sample(4);
  auto pb = c->ToProto();
  ASSERT_TRUE(pb.has_value());
  auto [back, err] = CommitFromProto(&*pb);
  ASSERT_NE(back, nullptr);
  EXPECT_FALSE(err);
  EXPECT_EQ(back->Hash(), c->Hash());
  EXPECT_EQ(CommitFromProto(nullptr).second.Message(), "nil Commit");
  EXPECT_EQ(ExtendedCommitFromProto(nullptr).second.Message(), "nil ExtendedCommit");
  auto bad = *pb;
  // One slot with a time that cannot be encoded makes the whole commit fail, and no partly filled
  // commit is returned.
  bad.mutable_signatures(1)->mutable_timestamp()->set_seconds(-62135596801);
  EXPECT_EQ(CommitFromProto(&bad).first, nullptr);
  auto epb = *c->WrappedExtendedCommit()->ToProto();
  auto [eback, eerr] = ExtendedCommitFromProto(&epb);
  ASSERT_NE(eback, nullptr);
  EXPECT_FALSE(eerr);
  EXPECT_EQ(eback->ToCommit()->Hash(), c->Hash());

  Commit small;
  small.Height = 2;
  // Hash has not been called on this commit, and nothing follows the final # in the expected text.
  small.Signatures = {NewCommitSigAbsent(), NewCommitSigAbsent()};
  EXPECT_EQ(small.StringIndented(">"),
            "Commit{\n>  Height:     2\n>  Round:      0\n>  BlockID:    :0:000000000000\n>  Signatures:\n>    "
            "CommitSig{000000000000 by 000000000000 on 1 @ 0001-01-01T00:00:00Z}\n>    "
            "CommitSig{000000000000 by 000000000000 on 1 @ 0001-01-01T00:00:00Z}\n>}#");
  EXPECT_EQ(StringIndented(static_cast<const Commit*>(nullptr), ""), "nil-Commit");
}

TEST(CommitSigTest, JSON) {
  namespace json = engine::libs::json;
  // An empty signature is written as null, while an empty address is an empty string.
  EXPECT_EQ(*json::Marshal(NewCommitSigAbsent()),
            R"({"block_id_flag":1,"validator_address":"","timestamp":"0001-01-01T00:00:00Z","signature":null})");

  // Height is a 64-bit number and is written as a string, while round stays a plain number; the
  // error cases below check that each refuses the other's form.
  Commit c;
  c.Height = 5;
  c.Round = 1;
  c.BlockID = Sample(5)->BlockID;
  c.Signatures = {NewCommitSigAbsent(), Signed(BlockIDFlagCommit, '\xAA', '\xBB')};
  // base64 of 64 bytes 0xBB from tests/oracles/engine_types_vectors.py.
  const std::string want =
      R"({"height":"5","round":1,"block_id":{"hash":"1111111111111111111111111111111111111111111111111111111111111111",)"
      R"("parts":{"total":1,"hash":"2222222222222222222222222222222222222222222222222222222222222222"}},"signatures":[)"
      R"({"block_id_flag":1,"validator_address":"","timestamp":"0001-01-01T00:00:00Z","signature":null},)"
      R"({"block_id_flag":2,"validator_address":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
      R"("timestamp":"2023-11-14T22:13:20.123456789Z","signature":)"
      R"("u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7uw=="}]})";
  EXPECT_EQ(*json::Marshal(c), want);
  auto back = std::make_shared<Commit>();
  ASSERT_FALSE(json::Unmarshal(want, back.get()));
  EXPECT_EQ(back->Signatures, c.Signatures);
  EXPECT_EQ(back->BlockID, c.BlockID);
  EXPECT_EQ(back->Hash(), c.Hash());
  EXPECT_FALSE(back->ValidateBasic());
  // Decoding into a commit hashed before: the hash is that of the new
  // slots, not the cached one.
  Commit reused;
  reused.Signatures = {NewCommitSigAbsent()};
  const HexBytes old_hash = reused.Hash();
  // Guards the check that follows: if both hashes were equal, a stale cached one would go
  // unnoticed.
  ASSERT_NE(old_hash, c.Hash());
  ASSERT_FALSE(json::Unmarshal(want, &reused));
  EXPECT_EQ(reused.Hash(), c.Hash());
  // A commit without slots writes its signatures as null, not as an empty array.
  EXPECT_EQ(*json::Marshal(Commit{}),
            R"({"height":"0","round":0,"block_id":{"hash":"","parts":{"total":0,"hash":""}},"signatures":null})");

  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"height":5})", R"(invalid 64-bit integer encoding "5", expected string)"},
      {R"({"round":"1"})", "json: cannot unmarshal string into a value of kind integer"},
      {R"({"signatures":{}})", "json: cannot unmarshal object into a value of kind array"},
      {R"({"signatures":[{"block_id_flag":256}]})", "json: cannot unmarshal number 256 into a value of type uint"},
      {R"({"signatures":[{"signature":"u7u"}]})", "illegal base64 data: bad length"},
      {R"({"signatures":[{"validator_address":"XY"}]})", "invalid hex byte 0x58 at position 0"},
      {R"({"signatures":[{"timestamp":"2023-11-14T22:13:20+01:00"}]})",
       R"(JSON time must be UTC and end with 'Z', but got "\"2023-11-14T22:13:20+01:00\"")"},
      {R"({"block_id":{"parts":{"total":-1}}})", "json: cannot unmarshal number -1 into a value of type uint"},
      // Year 0 parses, but the commit hash could not encode it.
      {R"({"signatures":[{"block_id_flag":1,"timestamp":"0000-01-01T00:00:00Z"}]})",
       "timestamp (seconds:-62167219200 nanos:0) before 0001-01-01"},
  };
  // Each input is decoded into a new Commit, so nothing left by one failure can affect the next.
  // The loop variable hides the commit c declared above.
  for (const auto& c : cases) {
    Commit got;
    EXPECT_EQ(json::Unmarshal(c.in, &got).Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace engine::types
