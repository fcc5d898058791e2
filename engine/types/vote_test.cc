/*
 * Checks single votes and proposals outside a vote set: their field rules, signatures, text, and
 * round trips through protobuf and engine JSON. Most tests build one good value, change it case by
 * case and compare the exact error text. Decoding and validity are separate steps: VoteFromProto
 * and the JSON reader accept some values that ValidateBasic then refuses, so a caller has to run
 * it as well. SignAndCheckVote is driven through a test signer whose switches make it fail or
 * mishandle extensions.
 */
#include "engine/types/vote.h"

#include <google/protobuf/arena.h>
#include <gtest/gtest.h>

#include "engine/libs/json/json.h"
#include "engine/types/proposal.h"
#include "engine/types/vote_test_util.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

using namespace testutil;

// ValidateBasic looks at the shape of a vote without a key, so a signature made of 3309 letters
// passes while 3310 fails. An empty message stands for no error.
TEST(Vote, ValidateBasicRules) {
  auto f = MakeValidators(1);
  // Builds a new vote on each call, so one case's change cannot leak into the next.
  auto base = [&] { return SignedVote(f, 0, PrecommitType, MakeBlockID()); };
  struct Case {
    std::string name;
    std::function<void(Vote&)> mutate;
    std::string want;
  };
  // A block ID must have both its hash and its part-set header or neither. Extensions belong to
  // precommits for a block, so the nil and prevote cases fail. An extension needs a signature, but
  // a signature over an empty extension is accepted.
  std::vector<Case> cases = {
      {"ok", [](Vote&) {}, ""},
      {"type", [](Vote& v) { v.Type = ProposalType; }, "invalid Type"},
      {"height", [](Vote& v) { v.Height = 0; }, "negative or zero Height"},
      {"round", [](Vote& v) { v.Round = -1; }, "negative Round"},
      {"bid", [](Vote& v) { v.BlockID.Hash = HexBytes(std::string(31, 'x')); }, "wrong BlockID: wrong Hash"},
      {"partial", [](Vote& v) { v.BlockID.PartSetHeader = {}; },
       "blockID must be either empty or complete, got: " + MakeBlockID().Hash.String() + ":0:000000000000"},
      {"addr", [](Vote& v) { v.ValidatorAddress = HexBytes(std::string(19, 'a')); },
       "expected ValidatorAddress size to be 20 bytes, got 19 bytes"},
      {"index", [](Vote& v) { v.ValidatorIndex = -1; }, "negative ValidatorIndex"},
      {"nosig", [](Vote& v) { v.Signature.clear(); }, "signature is missing"},
      {"sig3309", [](Vote& v) { v.Signature = std::string(3309, 's'); }, ""},
      {"sig3310", [](Vote& v) { v.Signature = std::string(3310, 's'); }, "signature is too big (max: 3309)"},
      {"nil+ext", [](Vote& v) { v.BlockID = {}; v.Extension = "e"; }, "unexpected vote extension; vote type 2, isNil true"},
      {"prevote+ext", [](Vote& v) { v.Type = PrevoteType; v.Extension = "e"; },
       "unexpected vote extension; vote type 1, isNil false"},
      {"nil+extsig", [](Vote& v) { v.BlockID = {}; v.ExtensionSignature = "s"; }, "unexpected vote extension signature"},
      {"bigextsig", [](Vote& v) { v.ExtensionSignature = std::string(3310, 's'); },
       "vote extension signature is too big (max: 3309)"},
      {"ext-nosig", [](Vote& v) { v.Extension = "e"; v.ExtensionSignature.clear(); },
       "vote extension signature absent on vote with extension"},
      {"extsig-noext", [](Vote& v) { v.Extension.clear(); v.ExtensionSignature = "s"; }, ""},
  };
  for (const auto& c : cases) {
    auto v = base();
    c.mutate(*v);
    EXPECT_EQ(v->ValidateBasic().Message(), c.want) << c.name;
  }
}

TEST(Vote, VerifyAndExtensions) {
  auto f = MakeValidators(2);
  const auto& key = *f.vals->Validators[0]->PubKey;
  auto pc = SignedVote(f, 0, PrecommitType, MakeBlockID(), 1, 0, true);
  EXPECT_TRUE(pc->Verify(kChainID, key).IsAbsent());
  EXPECT_TRUE(pc->VerifyVoteAndExtension(kChainID, key).IsAbsent());
  // The key's address is compared with the vote's address before the signature is checked, so
  // another validator's key gives an address error, not a signature error.
  EXPECT_TRUE(pc->Verify(kChainID, *f.vals->Validators[1]->PubKey) == ErrVoteInvalidValidatorAddress);
  // The chain ID is part of what is signed, so a vote signed for one chain does not verify on
  // another.
  EXPECT_TRUE(pc->Verify("other-chain", key) == ErrVoteInvalidSignature);
  // The extension has a signature of its own. Changing the extension after signing is enough to
  // make VerifyExtension fail.
  pc->Extension = "changed";
  EXPECT_TRUE(pc->VerifyExtension(kChainID, key) == ErrVoteInvalidSignature);

  // This precommit for a block has no extension signature. Three methods refuse it, each with its
  // own error, so code that matches on the error must know which method it called.
  auto noext = SignedVote(f, 0, PrecommitType, MakeBlockID());
  EXPECT_EQ(noext->VerifyVoteAndExtension(kChainID, key).Message(), "expected vote extension signature");
  EXPECT_TRUE(noext->VerifyExtension(kChainID, key) == ErrVoteInvalidSignature);
  EXPECT_TRUE(noext->EnsureExtension() == ErrVoteExtensionAbsent);
  // Prevotes carry no extensions, so the same three checks that refused the precommit accept a
  // prevote without one.
  auto pv = SignedVote(f, 0, PrevoteType, MakeBlockID());
  EXPECT_TRUE(pv->VerifyVoteAndExtension(kChainID, key).IsAbsent());
  EXPECT_TRUE(pv->VerifyExtension(kChainID, key).IsAbsent());
  EXPECT_TRUE(pv->EnsureExtension().IsAbsent());

  // A null vote is valid input and turns into an absent slot with an empty address. This lets a
  // commit be filled for validators that did not vote.
  EXPECT_EQ(VoteCommitSig(nullptr).BlockIDFlag, BlockIDFlagAbsent);
  EXPECT_TRUE(VoteCommitSig(nullptr).ValidatorAddress.empty());
  auto nil = SignedVote(f, 1, PrecommitType, BlockID{});
  auto cs = VoteCommitSig(nil.get());
  EXPECT_EQ(cs.BlockIDFlag, BlockIDFlagNil);
  EXPECT_EQ(cs.Signature, nil->Signature);
  EXPECT_EQ(VoteCommitSig(pc.get()).BlockIDFlag, BlockIDFlagCommit);
}

// The text shows the round padded to two digits, so height 12 and round 3 give 12/03. Hash,
// address and signature are cut to their first 6 bytes, or 12 hex digits, and the empty extension
// prints as zeros.
TEST(Vote, TextAndProto) {
  auto f = MakeValidators(1);
  auto v = SignedVote(f, 0, PrevoteType, MakeBlockID(), 12, 3);
  EXPECT_EQ(v->String(), fmt::format("Vote{{0:{} 12/03/SIGNED_MSG_TYPE_PREVOTE(Prevote) 686868686868 {} 000000000000 @ "
                                     "2023-11-14T22:13:20.0000005Z}}",
                                     framework::core::HexUpper(v->ValidatorAddress.Bytes().substr(0, 6)),
                                     framework::core::HexUpper(v->Signature.substr(0, 6))));
  EXPECT_EQ(String(static_cast<const Vote*>(nullptr)), "nil-Vote");
  auto pb = v->ToProto();
  auto back = VoteFromProto(&pb);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ((*back)->String(), v->String());
  EXPECT_TRUE(VoteFromProto(nullptr).error() == ErrVoteNil);
  pb.set_height(0);
  EXPECT_TRUE(VoteFromProto(&pb).has_value());  // only ValidateBasic refuses it
  // Times a vote's sign bytes cannot encode are refused at the conversion.
  for (int64_t secs : {-62135596801LL, 253402300800LL}) {
    auto bad = v->ToProto();
    // The first value is one second before 0001-01-01T00:00:00Z and the second is
    // 10000-01-01T00:00:00Z, so each lies one second outside the range of a protobuf Timestamp.
    bad.mutable_timestamp()->set_seconds(secs);
    EXPECT_FALSE(VoteFromProto(&bad).has_value()) << secs;
  }
}

// A record the caller gives up is moved out of, on an arena as the log
// reader does: every field comes through as from the copying path, present,
// empty or absent, and a refusal is the same refusal.
TEST(Vote, MovedRecordGivesTheCopiedResult) {
  auto f = MakeValidators(1);
  auto signed_pb = [&](int32_t type, const BlockID& bid) { return SignedVote(f, 0, type, bid, 12, 3)->ToProto(); };
  struct Case {
    std::string name;
    olvenar::types::Vote pb;
  } cases[] = {
      {"prevote", signed_pb(PrevoteType, MakeBlockID())},
      {"nil vote, no block ID", [&] {
         auto pb = signed_pb(PrevoteType, BlockID{});
         pb.clear_block_id();
         return pb;
       }()},
      {"parts without hash", [&] {
         auto pb = signed_pb(PrevoteType, MakeBlockID());
         pb.mutable_block_id()->mutable_part_set_header()->clear_hash();
         return pb;
       }()},
      {"precommit with extension", [&] {
         auto pb = signed_pb(PrecommitType, MakeBlockID('x'));
         pb.set_extension("ext");
         pb.set_extension_signature(std::string(64, 'e'));
         return pb;
       }()},
      {"no address nor signature", [&] {
         auto pb = signed_pb(PrevoteType, MakeBlockID());
         pb.clear_validator_address();
         pb.clear_signature();
         return pb;
       }()},
      {"short hash", [&] {
         auto pb = signed_pb(PrevoteType, MakeBlockID());
         pb.mutable_block_id()->set_hash(std::string(31, 'h'));
         return pb;
       }()},
  };
  for (const auto& c : cases) {
    // The pointer form only reads the record, so c.pb can be copied into the arena afterwards and
    // still serve as the expected value.
    auto copied = VoteFromProto(&c.pb);
    google::protobuf::Arena arena;
    // The arena owns this record, so it is not deleted by hand. Expected values are taken from
    // c.pb, since the record's own contents are not to be relied on once it has been moved from.
    auto* record = google::protobuf::Arena::CreateMessage<olvenar::types::Vote>(&arena);
    *record = c.pb;
    auto moved = VoteFromProto(std::move(*record));
    ASSERT_EQ(copied.has_value(), moved.has_value()) << c.name;
    // A refused record has no vote to compare, so the error messages are compared and the case
    // ends before either result is dereferenced.
    if (!copied) {
      EXPECT_EQ(moved.error().Message(), copied.error().Message()) << c.name;
      continue;
    }
    // Comparing the serialized bytes covers each field the protobuf form writes, without listing
    // them here.
    EXPECT_EQ((*moved)->ToProto().SerializeAsString(), (*copied)->ToProto().SerializeAsString()) << c.name;
    // (The vote always writes its block ID, so only a record with one comes back byte for byte.)
    if (c.pb.has_block_id()) {
      EXPECT_EQ((*moved)->ToProto().SerializeAsString(), c.pb.SerializeAsString()) << c.name;
    }
  }
}

// The first returned value stays true on success and also when the signer is merely unavailable;
// it is false in the cases where the extension breaks the rules. It does not tell success from
// failure, so the error must be read too.
TEST(SignAndCheckVote, Outcomes) {
  auto f = MakeValidators(1);
  // The signer is shared by all the blocks below. Each one that sets a switch clears it again, or
  // the next block would sign under the wrong behaviour.
  auto& signer = *f.signers[0];
  // Leaves the vote unsigned and its round and index at their defaults, so any signature found
  // later was put there by the call under test.
  auto fresh = [&](int32_t type, BlockID bid) {
    Vote v;
    v.Type = type;
    v.Height = 1;
    v.BlockID = bid;
    v.Timestamp = TestTime();
    v.ValidatorAddress = f.vals->Validators[0]->Address;
    return v;
  };
  {
    auto v = fresh(PrecommitType, MakeBlockID());
    // The vote is passed by reference and filled in place. The last argument turns extensions on,
    // which for a precommit on a block must yield an extension signature that verifies.
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, true);
    EXPECT_TRUE(rec);
    EXPECT_TRUE(err.IsAbsent()) << err.Message();
    EXPECT_FALSE(v.ExtensionSignature.empty());
    EXPECT_TRUE(v.VerifyVoteAndExtension(kChainID, *signer.Pub()).IsAbsent());
  }
  {
    auto v = fresh(PrecommitType, MakeBlockID());
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, false);
    EXPECT_TRUE(rec && err.IsAbsent());
    EXPECT_TRUE(v.ExtensionSignature.empty());  // cleared when extensions are off
  }
  {
    // Asking for extensions on a prevote is an error. The vote signature has been written by then,
    // so a non-empty signature does not show that the call succeeded.
    auto v = fresh(PrevoteType, MakeBlockID());
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, true);
    EXPECT_FALSE(rec);
    EXPECT_NE(framework::errors::As<ErrVoteExtensionInvalid>(err), nullptr);
    EXPECT_FALSE(v.Signature.empty());  // already set
  }
  {
    // The signer is made to return an extension signature for a nil precommit. The mismatch is
    // reported even though extensions are off, unlike the block precommit above, whose extension
    // signature is quietly cleared.
    signer.force_extension = true;
    auto v = fresh(PrecommitType, BlockID{});
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, false);
    signer.force_extension = false;
    EXPECT_FALSE(rec);
    ASSERT_NE(framework::errors::As<ErrVoteExtensionInvalid>(err), nullptr);
    EXPECT_EQ(err.Message().rfind("extensions must be present IFF vote is a non-nil Precommit; extension signature: ",
                                  0),
              0u);
  }
  {
    // The opposite mismatch: extensions are on for a precommit on a block, but the signer leaves
    // the extension signature out.
    signer.skip_extension = true;
    auto v = fresh(PrecommitType, MakeBlockID());
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, true);
    signer.skip_extension = false;
    EXPECT_FALSE(rec);
    EXPECT_NE(framework::errors::As<ErrVoteExtensionInvalid>(err), nullptr);
  }
  {
    // A plain signer failure passes its own message through and leaves the signature empty.
    // Together with the true flag this separates it from the extension errors above.
    signer.fail_next = true;
    auto v = fresh(PrevoteType, MakeBlockID());
    auto [rec, err] = SignAndCheckVote(v, signer, kChainID, false);
    signer.fail_next = false;
    EXPECT_TRUE(rec);
    EXPECT_EQ(err.Message(), "signer unavailable");
    EXPECT_TRUE(v.Signature.empty());
  }
}

TEST(Proposal, ValidateAndConvert) {
  // Any non-empty signature satisfies ValidateBasic, which does not verify it, so three letters
  // are enough here.
  auto good = [] {
    auto p = NewProposal(5, 1, -1, MakeBlockID(), TestTime());
    p->Signature = "sig";
    return p;
  };
  struct Case {
    std::string name;
    std::function<void(Proposal&)> mutate;
    std::string want;
  };
  // A proposal may have height 0, which a vote may not. A POLRound of -1 is allowed as an
  // exception, so -2 is the first value refused. A zero block ID is refused as well, since a
  // proposal cannot be for nil.
  std::vector<Case> cases = {
      {"ok", [](Proposal&) {}, ""},
      {"height0", [](Proposal& p) { p.Height = 0; }, ""},
      {"type", [](Proposal& p) { p.Type = PrevoteType; }, "invalid Type"},
      {"height", [](Proposal& p) { p.Height = -1; }, "negative Height"},
      {"round", [](Proposal& p) { p.Round = -1; }, "negative Round"},
      {"pol", [](Proposal& p) { p.POLRound = -2; }, "negative POLRound (exception: -1)"},
      {"bid", [](Proposal& p) { p.BlockID.Hash = HexBytes(std::string(31, 'x')); }, "wrong BlockID: wrong Hash"},
      {"zero", [](Proposal& p) { p.BlockID = {}; }, "expected a complete, non-empty BlockID, got: :0:000000000000"},
      {"nosig", [](Proposal& p) { p.Signature.clear(); }, "signature is missing"},
      {"sig3309", [](Proposal& p) { p.Signature = std::string(3309, 's'); }, ""},
      {"sig3310", [](Proposal& p) { p.Signature = std::string(3310, 's'); }, "signature is too big (max: 3309)"},
  };
  for (const auto& c : cases) {
    auto p = good();
    c.mutate(*p);
    EXPECT_EQ(p->ValidateBasic().Message(), c.want) << c.name;
  }
  struct Size {
    int64_t max;
    uint32_t total;
    bool ok;
  };
  // The limit is one part for every started 65536 bytes, so a maximum of 65536 allows one part and
  // 65537 allows two. A maximum of 0 still allows one part, and -1 falls back to a limit of 1600.
  for (auto s : std::vector<Size>{{-1, 1600, true}, {-1, 1601, false}, {1048576, 16, true}, {1048576, 17, false},
                                 {65536, 1, true}, {65536, 2, false}, {65537, 2, true}, {0, 1, true}}) {
    auto p = good();
    p->BlockID.PartSetHeader.Total = s.total;
    EXPECT_EQ(p->ValidateBlockSize(s.max).IsAbsent(), s.ok) << s.max << " " << s.total;
  }
  auto p = good();
  p->BlockID.PartSetHeader.Total = 1601;
  EXPECT_EQ(p->ValidateBlockSize(-1).Message(), "proposal has too many parts 1601 (max: 1600)");

  auto pb = good()->ToProto();
  auto [back, err] = ProposalFromProto(&pb);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(err.IsAbsent());
  EXPECT_EQ(back->String(), good()->String());
  // The three signature bytes print as 736967 and are padded with zeros to the 6 bytes shown.
  EXPECT_EQ(good()->String(), "Proposal{5/1 (" + MakeBlockID().String() +
                                  ", -1) 736967000000 @ 2023-11-14T22:13:20.0000005Z}");
  // A null proposal converts to an empty message that encodes to zero bytes, whereas reading a
  // null message back is an error.
  auto empty = ProposalToProto(nullptr);
  EXPECT_EQ(empty.ByteSizeLong(), 0u);
  EXPECT_EQ(ProposalFromProto(nullptr).second.Message(), "nil proposal");
  pb.clear_signature();
  // A proposal that decodes but fails validation is returned together with the error, so a
  // non-null pointer alone does not mean it is valid. When the timestamp cannot be converted, the
  // pointer is null.
  auto [nosig, err2] = ProposalFromProto(&pb);
  EXPECT_NE(nosig, nullptr);
  EXPECT_EQ(err2.Message(), "signature is missing");
  pb.mutable_timestamp()->set_seconds(253402300800LL);
  EXPECT_EQ(ProposalFromProto(&pb).first, nullptr);

  // What the signer signs is the proposal's sign bytes.
  auto f = MakeValidators(1);
  // The record holds the placeholder signature while it is being signed and the real one while it
  // is checked. Verification still succeeds because the signature field is not part of the sign
  // bytes.
  auto sp = good()->ToProto();
  f.signers[0]->SignProposal(kChainID, sp);
  EXPECT_TRUE(f.signers[0]->Pub()->VerifySignature(ProposalSignBytes(kChainID, sp), sp.signature()));
}

// Engine JSON vectors from tests/oracles/validator_vectors.py.
constexpr char kBlockIDJSON[] =
    R"({"hash":"1111111111111111111111111111111111111111111111111111111111111111",)"
    R"("parts":{"total":1,"hash":"2222222222222222222222222222222222222222222222222222222222222222"}})";
// The base64 text of the 64-byte signature that both JSON tests set. 64 bytes encode to 88
// characters, the last two being padding.
constexpr char kSigB64[] = "u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7u7uw==";

// Must stay in step with kBlockIDJSON: 32 bytes of 0x11 and of 0x22 print there as 64 hex digits
// each, with a part total of 1.
BlockID FixedBlockID() {
  BlockID id;
  id.Hash = HexBytes(std::string(32, '\x11'));
  id.PartSetHeader.Total = 1;
  id.PartSetHeader.Hash = HexBytes(std::string(32, '\x22'));
  return id;
}

// Replaces the first match only. When the text is not found the test is marked as failed, so a
// case cannot pass unnoticed on unchanged input. EXPECT is used because ASSERT cannot return from
// a function that has a result.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(Vote, JSON) {
  namespace json = engine::libs::json;
  Vote v;
  v.Type = PrecommitType;
  v.Height = 7;
  v.Round = 1;
  v.BlockID = FixedBlockID();
  v.Timestamp = framework::core::Time::Unix(1700000000, 123456789);
  v.ValidatorAddress = HexBytes(std::string(20, '\xAA'));
  v.ValidatorIndex = 3;
  v.Signature = std::string(64, '\xBB');
  v.Extension = "ext";
  v.ExtensionSignature = std::string(64, '\xCC');
  // The comparison is on exact text, so key order counts. The 64-bit height is a string while the
  // 32-bit round and index are numbers; address and hashes are upper-case hex, and signatures and
  // extension are base64.
  const std::string want =
      std::string(R"({"type":2,"height":"7","round":1,"block_id":)") + kBlockIDJSON +
      R"(,"timestamp":"2023-11-14T22:13:20.123456789Z","validator_address":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
      R"("validator_index":3,"signature":")" + kSigB64 + R"(","extension":"ZXh0","extension_signature":)"
      R"("zMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzMzA=="})";
  EXPECT_EQ(*json::Marshal(v), want);
  Vote back;
  // Unmarshal returns an error that tests as false when absent, so ASSERT_FALSE here means that
  // reading succeeded.
  ASSERT_FALSE(json::Unmarshal(want, &back));
  EXPECT_EQ(back.ToProto().SerializeAsString(), v.ToProto().SerializeAsString());

  // A nil prevote without signature: empty byte strings are null.
  Vote nil;
  nil.Type = PrevoteType;
  nil.Height = 1;
  // The two kinds of byte field differ when empty: hashes and address become an empty string,
  // while signature and extension become null. A default timestamp prints as year 1.
  EXPECT_EQ(*json::Marshal(nil),
            R"({"type":1,"height":"1","round":0,"block_id":{"hash":"","parts":{"total":0,"hash":""}},)"
            R"("timestamp":"0001-01-01T00:00:00Z","validator_address":"","validator_index":0,"signature":null,)"
            R"("extension":null,"extension_signature":null})");

  // Cutting the run of 64 digits to 62 leaves a 31-byte hash. Year 0 began 366 days before the
  // earliest time allowed, and ZXh has three characters where base64 needs groups of four. The
  // number and string cases show that neither form stands in for the other.
  struct Case {
    std::string name, in, err;
  } cases[] = {
      // What VoteFromProto refuses: a block ID failing its check, a time
      // the sign bytes cannot encode.
      {"short hash", Replace(want, std::string(64, '1'), std::string(62, '1')), "wrong Hash"},
      {"year 0", Replace(want, "2023-11-14T22:13:20.123456789Z", "0000-01-01T00:00:00Z"),
       "timestamp (seconds:-62167219200 nanos:0) before 0001-01-01"},
      {"offset", Replace(want, "22:13:20.123456789Z", "22:13:20+01:00"),
       R"(JSON time must be UTC and end with 'Z', but got "\"2023-11-14T22:13:20+01:00\"")"},
      {"height as number", Replace(want, R"("height":"7")", R"("height":7)"),
       R"(invalid 64-bit integer encoding "7", expected string)"},
      {"index as string", Replace(want, R"("validator_index":3)", R"("validator_index":"3")"),
       "json: cannot unmarshal string into a value of kind integer"},
      {"bad base64", Replace(want, R"("extension":"ZXh0")", R"("extension":"ZXh")"), "illegal base64 data: bad length"},
  };
  for (const auto& c : cases) {
    Vote got;
    EXPECT_EQ(json::Unmarshal(c.in, &got).Message(), c.err) << c.name;
  }
}

// The proposal's type key is written with a capital letter, unlike the vote's. The POL round is a
// plain number, so -1 appears without quotes.
TEST(Proposal, JSON) {
  namespace json = engine::libs::json;
  auto p = NewProposal(7, 1, -1, FixedBlockID(), framework::core::Time::Unix(1700000000, 123456789));
  p->Signature = std::string(64, '\xBB');
  const std::string want = std::string(R"({"Type":32,"height":"7","round":1,"pol_round":-1,"block_id":)") +
                           kBlockIDJSON + R"(,"timestamp":"2023-11-14T22:13:20.123456789Z","signature":")" + kSigB64 +
                           R"("})";
  EXPECT_EQ(*json::Marshal(*p), want);
  Proposal back;
  ASSERT_FALSE(json::Unmarshal(want, &back));
  EXPECT_EQ(back.ToProto().SerializeAsString(), p->ToProto().SerializeAsString());

  // Keys match exactly: a lower-case "type" is not the proposal's type.
  Proposal lower;
  // The unknown key is skipped without an error, so the only sign of the wrong spelling is a type
  // left at 0.
  ASSERT_FALSE(json::Unmarshal(Replace(want, R"("Type")", R"("type")"), &lower));
  EXPECT_EQ(lower.Type, 0);
  // As with the protobuf form, ValidateBasic is the caller's: an unsigned
  // proposal reads back and fails only there.
  Proposal unsigned_p;
  ASSERT_FALSE(json::Unmarshal(Replace(want, std::string("\"") + kSigB64 + "\"", "null"), &unsigned_p));
  EXPECT_EQ(unsigned_p.ValidateBasic().Message(), "signature is missing");

  // The hash and time checks match those for a vote. The date chosen here is the last second of
  // year 0, just one second before the first time allowed.
  struct Case {
    std::string name, in, err;
  } cases[] = {
      {"short hash", Replace(want, std::string(64, '1'), std::string(62, '1')), "wrong Hash"},
      {"year 0", Replace(want, "2023-11-14T22:13:20.123456789Z", "0000-12-31T23:59:59Z"),
       "timestamp (seconds:-62135596801 nanos:0) before 0001-01-01"},
      {"pol as string", Replace(want, R"("pol_round":-1)", R"("pol_round":"-1")"),
       "json: cannot unmarshal string into a value of kind integer"},
  };
  for (const auto& c : cases) {
    Proposal got;
    EXPECT_EQ(json::Unmarshal(c.in, &got).Message(), c.err) << c.name;
  }
}

}  // namespace
}  // namespace engine::types
