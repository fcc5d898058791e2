/*
 * Checks the evidence adapters against fixed binary and JSON vectors, in both directions.
 * MakeEvidence builds the record the vectors describe, and ExpectSame compares a decoded record
 * with it. The remaining tests cover absent votes, malformed input and the registration on the
 * global codec. The tests use the shared Cdc(), so they also depend on its startup registrations.
 */
#include "framework/codec/legacy/evidence.h"

#include <gtest/gtest.h>

#include "framework/codec/legacy/legacy.h"
#include "framework/core/bytes.h"

namespace framework::codec::legacy {
namespace {

namespace et = engine::types;
using core::HexDecode;
using core::HexUpper;
using engine::libs::bytes::HexBytes;

// From tests/oracles/lodex_evidence_vectors.py (hashlib, base64, datetime).
const char kEvidenceHex[] =
    "7D8C9AD60AB8010802100A180122480A20000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E"
    "1F122408011220AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA2A0C0881DBAAE10510"
    "80CAB5EE0132141111111111111111111111111111111111111111380342400101010101010101010101010101010101"
    "010101010101010101010101010101010101010101010101010101010101010101010101010101010101010101010112"
    "B8010802100A180122480A20202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F12240801"
    "1220BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB2A0C0881DBAAE1051080CAB5EE01"
    "321411111111111111111111111111111111111111113803424002020202020202020202020202020202020202020202"
    "020202020202020202020202020202020202020202020202020202020202020202020202020202020202181E200A2A06"
    "0880DBAAE105";
// The 64-bit fields (height and the two powers) are quoted, while type, round, total and
// validator_index are plain numbers. The signature is base64, and the unset extensions are null.
const char kEvidenceJSON[] =
    R"({"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":{"type":2,"height":"10","round":1,"block_i)"
    R"(d":{"hash":"000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F","parts":{"total":1,"ha)"
    R"(sh":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},"timestamp":"2019-01-01T00:)"
    R"(00:01.5Z","validator_address":"1111111111111111111111111111111111111111","validator_index":3,"signat)"
    R"(ure":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==","ext)"
    R"(ension":null,"extension_signature":null},"vote_b":{"type":2,"height":"10","round":1,"block_id":{"has)"
    R"(h":"202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F","parts":{"total":1,"hash":"BBB)"
    R"(BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB"}},"timestamp":"2019-01-01T00:00:01.5Z)"
    R"(","validator_address":"1111111111111111111111111111111111111111","validator_index":3,"signature":"Ag)"
    R"(ICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAg==","extension":)"
    R"(null,"extension_signature":null},"TotalVotingPower":"30","ValidatorPower":"10","Timestamp":"2019-01-)"
    R"(01T00:00:00Z"}})";

// Gives both votes the same type, height, round, time and validator; the arguments vary just the
// block hash, the part-set hash and the signature.
et::VotePtr MakeVote(uint8_t first_hash_byte, char parts_byte, char sig_byte) {
  auto v = std::make_shared<et::Vote>();
  v->Type = 2;
  v->Height = 10;
  v->Round = 1;
  std::string hash;
  // Counts up from the first byte, so 0 gives 00 to 1F and 32 gives 20 to 3F. The two block hashes
  // share no byte, and a swap of the votes would show.
  for (int i = 0; i < 32; ++i) hash.push_back(static_cast<char>(first_hash_byte + i));
  v->BlockID.Hash = HexBytes(hash);
  v->BlockID.PartSetHeader.Total = 1;
  v->BlockID.PartSetHeader.Hash = HexBytes(std::string(32, parts_byte));
  // The 500000000 nanoseconds appear as ".5" in JSON and as a second varint field, 10 80CAB5EE01,
  // in the binary time.
  v->Timestamp = core::Time::Date(2019, 1, 1, 0, 0, 1, 500000000);
  v->ValidatorAddress = HexBytes(std::string(20, '\x11'));
  v->ValidatorIndex = 3;
  // Extension and ExtensionSignature stay empty, so the binary form has nothing after the
  // signature field.
  v->Signature = std::string(64, sig_byte);
  return v;
}

LodexDuplicateVoteEvidence MakeEvidence() {
  auto ev = std::make_shared<et::DuplicateVoteEvidence>();
  ev->VoteA = MakeVote(0, '\xAA', '\x01');
  ev->VoteB = MakeVote(32, '\xBB', '\x02');
  ev->TotalVotingPower = 30;
  ev->ValidatorPower = 10;
  // A whole second: the nanoseconds are zero and left out, which makes the binary time 6 bytes
  // long against 12 for the votes' times.
  ev->Timestamp = core::Time::Date(2019, 1, 1, 0, 0, 0, 0);
  return LodexDuplicateVoteEvidence(ev);
}

void ExpectSame(const et::DuplicateVoteEvidence& got, const et::DuplicateVoteEvidence& want) {
  // Guards the dereferences below. A failed ASSERT returns from this helper alone, and the calling
  // test goes on.
  ASSERT_TRUE(got.VoteA && got.VoteB);
  // Pairs each decoded vote with its expected one, so both go through the same checks.
  for (auto [g, w] : {std::pair{got.VoteA, want.VoteA}, std::pair{got.VoteB, want.VoteB}}) {
    EXPECT_EQ(g->Type, w->Type);
    EXPECT_EQ(g->Height, w->Height);
    EXPECT_EQ(g->Round, w->Round);
    EXPECT_EQ(g->BlockID, w->BlockID);
    EXPECT_EQ(g->Timestamp, w->Timestamp);
    EXPECT_EQ(g->ValidatorAddress, w->ValidatorAddress);
    EXPECT_EQ(g->ValidatorIndex, w->ValidatorIndex);
    EXPECT_EQ(g->Signature, w->Signature);
    EXPECT_EQ(g->Extension, w->Extension);
  }
  EXPECT_EQ(got.TotalVotingPower, want.TotalVotingPower);
  EXPECT_EQ(got.ValidatorPower, want.ValidatorPower);
  EXPECT_EQ(got.Timestamp, want.Timestamp);
}

TEST(LodexEvidence, BinaryFormOfDuplicateVoteEvidence) {
  const auto ev = MakeEvidence();
  auto bz = Cdc().Marshal(ev);
  ASSERT_TRUE(bz.has_value()) << bz.error().Message();
  // After the 4-byte prefix, 0A B801 opens vote_a: field 1 with length 0x38 + 128 = 184 bytes.
  // Inside it, 22 48 is the 72-byte block ID, made of 34 bytes for the hash field and 38 for the
  // parts field.
  EXPECT_EQ(HexUpper(*bz), kEvidenceHex);

  LodexDuplicateVoteEvidence back;
  // An error tests true when it is set, so ASSERT_FALSE means that decoding succeeded.
  ASSERT_FALSE(Cdc().Unmarshal(*HexDecode(kEvidenceHex), back));
  ExpectSame(*back.Evidence, *ev.Evidence);
  // The decoded record is the engine's own: it checks and hashes as one.
  EXPECT_FALSE(back.Evidence->ValidateBasic());
  // The hash covers the record as the engine sees it, so this would also catch a difference that
  // ExpectSame does not compare.
  EXPECT_EQ(back.Evidence->Hash(), ev.Evidence->Hash());

  // Behind the engine's evidence interface the prefix picks the type.
  auto iface = Cdc().Lodex->UnmarshalBinaryBareInterface(*HexDecode(kEvidenceHex));
  ASSERT_TRUE(iface.has_value()) << iface.error().Message();
  // The interface decoder returns the adapter type, not the engine record; callers reach the
  // record through its Evidence member.
  ASSERT_NE(dynamic_cast<LodexDuplicateVoteEvidence*>(iface->get()), nullptr);
}

TEST(LodexEvidence, JSONFormCarriesTheTypeName) {
  const auto ev = MakeEvidence();
  auto json = Cdc().MarshalJSON(ev);
  ASSERT_TRUE(json.has_value()) << json.error().Message();
  EXPECT_EQ(*json, kEvidenceJSON);

  LodexDuplicateVoteEvidence back;
  // The text carries its type name, and decoding into a concrete value accepts that wrapper.
  ASSERT_FALSE(Cdc().UnmarshalJSON(kEvidenceJSON, back));
  ExpectSame(*back.Evidence, *ev.Evidence);
}

TEST(LodexEvidence, AbsentVoteIsLeftOutAndStaysAbsent) {
  auto ev = MakeEvidence();
  // Both votes are cleared, so the binary form goes from the prefix straight to field 3.
  ev.Evidence->VoteA = nullptr;
  ev.Evidence->VoteB = nullptr;
  // prefix | 18 1E | 20 0A | 2A 06 08 80 DB AA E1 05: only the powers and the time
  EXPECT_EQ(HexUpper(*Cdc().Marshal(ev)), "7D8C9AD6" "181E" "200A" "2A060880DBAAE105");
  EXPECT_EQ(*Cdc().MarshalJSON(ev),
            R"({"type":"olvenar/DuplicateVoteEvidence","value":{"vote_a":null,"vote_b":null,)"
            R"("TotalVotingPower":"30","ValidatorPower":"10","Timestamp":"2019-01-01T00:00:00Z"}})");
  // Runs the round trip once in binary, where the votes are missing, and once in JSON, where they
  // are explicit nulls.
  for (bool json : {false, true}) {
    LodexDuplicateVoteEvidence back;
    auto err = json ? Cdc().UnmarshalJSON(*Cdc().MarshalJSON(ev), back) : Cdc().Unmarshal(*Cdc().Marshal(ev), back);
    ASSERT_FALSE(err) << err.Message();
    // A decoder that created an empty vote for a missing one would fail here.
    EXPECT_EQ(back.Evidence->VoteA, nullptr);
    EXPECT_EQ(back.Evidence->VoteB, nullptr);
    EXPECT_EQ(back.Evidence->ValidatorPower, 10);
  }
}

TEST(LodexEvidence, DecodingRefusesBadVotes) {
  // Each bad input is cut from the valid encoding, so it differs from accepted bytes in one known
  // way.
  std::string bz = *HexDecode(kEvidenceHex);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", bz.substr(0, bz.size() - 1)},
      {"another type's prefix", "\x01\x02\x03\x04" + bz.substr(4)},
      // vote_a holding only a round of 2^31 (field 3)
      {"round overflows int32", bz.substr(0, 4) + *HexDecode("0A06188080808008")},
  };
  // In the overflow case, 0A 06 opens a 6-byte vote_a, 18 is the tag of field 3, and 80 80 80 80
  // 08 is 8 shifted left by 28 bits, or 2^31, one more than an int32 can hold.
  for (const auto& c : cases) {
    // A fresh target for each case keeps a partly decoded record from reaching the next one.
    LodexDuplicateVoteEvidence back;
    EXPECT_TRUE(Cdc().Unmarshal(c.bytes, back)) << c.what;
  }
}

TEST(LodexEvidence, RegisteredOnTheGlobalCodec) {
  const auto* info = Cdc().Lodex->FindByName("olvenar/DuplicateVoteEvidence");
  ASSERT_NE(info, nullptr);
  // These are the same four bytes that begin kEvidenceHex.
  EXPECT_EQ(HexUpper(info->prefix.prefix), "7D8C9AD6");
  // Registering again on the same codec is refused, as for any type.
  EXPECT_ANY_THROW(RegisterEvidences(Cdc()));
}

}  // namespace
}  // namespace framework::codec::legacy
