/*
 * Checks that a block's bytes can be cut into parts, carried to another set, verified one by one
 * and read back unchanged. Several tests cut a source set with NewPartSetFromData, build an empty
 * one from its Header and feed it through AddPart, so the receiving set knows only the total and
 * the root hash. GetReader needs a complete set and therefore comes after the last AddPart. Other
 * tests pin error texts, JSON and protobuf bytes, and the sharing of buffers.
 */
#include "engine/types/part_set.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/libs/protoio/io.h"
#include "framework/errors/panic.h"
#include "olvenar/types/types.pb.h"

namespace engine::types {
namespace {

// The pattern repeats every 256 bytes, and 65536 is a multiple of 256, so every full 64 KiB part
// of this data holds the same bytes. Such parts differ only in index and proof.
std::string Data(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return s;
}

// Appends the bytes before looking at the error, because end of stream may arrive together with
// the last bytes. chunk must be above 0: a 0-byte read reports no end while bytes remain, so the
// loop would not finish.
std::string ReadAll(PartSetReader& r, size_t chunk) {
  std::string out;
  std::string buf(chunk, '\0');
  for (;;) {
    auto res = r.Read(buf.data(), buf.size());
    out.append(buf.data(), res.n);
    if (res.err) {
      EXPECT_TRUE(framework::errors::Is(res.err, engine::libs::protoio::ErrEOF));
      return out;
    }
  }
}

TEST(PartSetTest, PartCounts) {
  struct Case {
    size_t len;
    uint32_t parts;
    size_t last;
  };
  // The sizes sit around part boundaries: 65536 bytes fill one part, 65537 need a second part of 1
  // byte, and 196613 give three full parts and one of 5.
  for (const Case& c : {Case{65536, 1, 65536}, Case{65537, 2, 1}, Case{0, 0, 0}, Case{3 * 65536 + 5, 4, 5}}) {
    auto ps = PartSet::NewPartSetFromData(Data(c.len), BlockPartSizeBytes);
    EXPECT_EQ(ps->Total(), c.parts) << c.len;
    EXPECT_EQ(ps->Count(), c.parts);
    EXPECT_EQ(ps->ByteSize(), static_cast<int64_t>(c.len));
    EXPECT_TRUE(ps->IsComplete());
    // A set of no parts counts as complete, as 0 of 0 are held, yet GetReader still aborts and
    // there is no bit array.
    if (c.parts == 0) {
      EXPECT_EQ(ps->BitArray(), nullptr);
      EXPECT_EQ(ps->Hash(), crypto::merkle::emptyHash());
      EXPECT_THROW(ps->GetReader(), framework::errors::Panic);
      continue;
    }
    EXPECT_TRUE(ps->BitArray()->IsFull());
    EXPECT_EQ(ps->GetPart(c.parts - 1)->Bytes.size(), c.last);
    EXPECT_EQ(ps->GetPart(c.parts), nullptr);
    EXPECT_EQ(ps->GetPart(-1), nullptr);
  }
}

TEST(PartSetTest, PartValidateBasic) {
  auto ps = PartSet::NewPartSetFromData(Data(65537), BlockPartSizeBytes);
  Part p = *ps->GetPart(0);
  EXPECT_FALSE(p.ValidateBasic());
  Part big = p;
  big.Bytes = PartBytes(Data(65537));
  EXPECT_EQ(big.ValidateBasic(), ErrPartTooBig);
  Part small = p;
  small.Bytes = PartBytes(Data(100));
  EXPECT_EQ(small.ValidateBasic(), ErrPartInvalidSize);
  // With a total of 1, index 0 is the last part and may be short. The leaf hash still belongs to
  // the full 65536 bytes, so passing here shows that ValidateBasic does not hash the bytes;
  // AddPart does that.
  small.Proof.Total = 1;
  small.Proof.Aunts.clear();
  EXPECT_FALSE(small.ValidateBasic());
  // The total is 2, so index 3 does not come before the last part and the single byte passes the
  // size rule. That lets the check reach the comparison of the two indexes.
  Part wrong_index = *ps->GetPart(1);
  wrong_index.Index = 3;
  wrong_index.Proof.Index = 2;
  Error err = wrong_index.ValidateBasic();
  ASSERT_NE(framework::errors::As<ErrInvalidPart>(err), nullptr);
  EXPECT_EQ(framework::errors::As<ErrInvalidPart>(err)->Reason.Message(), "part index 3 != proof index 2");
  EXPECT_EQ(err.Message(), "invalid part: part index 3 != proof index 2");
  Part bad_proof = p;
  bad_proof.Proof.LeafHash = "short";
  EXPECT_EQ(bad_proof.ValidateBasic().Message(),
            "invalid part: wrong Proof: expected LeafHash size to be 32, got 5");
}

TEST(PartSetTest, AddPartChecksAndLeavesTheSetUnchanged) {
  auto src = PartSet::NewPartSetFromData(Data(3 * 65536 + 10), BlockPartSizeBytes);
  auto dst = PartSet::NewPartSetFromHeader(src->Header()).value();
  EXPECT_TRUE(dst->HasHeader(src->Header()));
  EXPECT_FALSE(dst->IsComplete());

  auto altered = std::make_shared<Part>(*src->GetPart(1));
  std::string b(altered->Bytes.view());
  // One flipped bit, with index and proof left as they were, so the refusal has to come from
  // hashing the bytes.
  b[100] ^= 1;
  altered->Bytes = PartBytes(b);
  auto other_total = std::make_shared<Part>(*src->GetPart(2));
  other_total->Proof.Total = 5;
  auto beyond = std::make_shared<Part>(*src->GetPart(0));
  beyond->Index = 4;
  // Part 0 of 4 relabelled as part 0 of 3 still leads to the root (both
  // trees pair parts 0 and 1 first and hash the rest as one aunt): only the
  // total check refuses it.
  auto relabelled = std::make_shared<Part>(*src->GetPart(0));
  relabelled->Proof.Total = 3;
  // An Error that tests false means success: the relabelled proof does verify, so its refusal
  // below cannot come from the hash.
  ASSERT_FALSE(relabelled->Proof.Verify(src->Hash(), relabelled->Bytes.view()));
  struct Case {
    std::shared_ptr<const Part> part;
    Error want;
  };
  for (const Case& c : {Case{altered, ErrPartSetInvalidProof}, Case{other_total, ErrPartSetInvalidProof},
                        Case{relabelled, ErrPartSetInvalidProof}, Case{beyond, ErrPartSetUnexpectedIndex}}) {
    auto [added, err] = dst->AddPart(c.part);
    EXPECT_FALSE(added);
    EXPECT_EQ(err, c.want) << err.Message();
    // The four refusals run against the same set, so anything one of them left behind would show
    // here or in the next round.
    EXPECT_EQ(dst->Count(), 0u);
    EXPECT_EQ(dst->ByteSize(), 0);
    EXPECT_TRUE(dst->BitArray()->IsEmpty());
  }
  for (uint32_t i = 0; i < src->Total(); ++i) {
    auto [added, err] = dst->AddPart(src->GetPart(i));
    EXPECT_TRUE(added);
    EXPECT_FALSE(err);
    if (i == 2) {
      EXPECT_EQ(dst->StringShort(), "(3 of 4)");
    }
  }
  // The same index again is ignored, whatever it holds.
  auto [again, err] = dst->AddPart(altered);
  // altered has index 1 and a proof that does not fit its bytes. Getting no error shows that a
  // held index is answered before the proof is checked.
  EXPECT_FALSE(again);
  EXPECT_FALSE(err);
  EXPECT_EQ(dst->Count(), 4u);
  EXPECT_TRUE(dst->IsComplete());
  EXPECT_EQ(dst->ByteSize(), 3 * 65536 + 10);
  auto r = dst->GetReader();
  EXPECT_EQ(ReadAll(*r, 70000), Data(3 * 65536 + 10));
}

// A header's total comes from peers: one above MaxBlockPartsCount is refused
// before a slot is made for each part; the largest valid one is accepted.
TEST(PartSetTest, HeaderTotalIsBoundedBeforeAllocation) {
  const HexBytes root(std::string(32, '\x01'));
  // 1601 is 104857600 / 65536 + 1, so 1602 is the first total refused; the other value is the
  // largest that a uint32_t can announce.
  for (uint32_t total : {uint32_t{MaxBlockPartsCount + 1}, uint32_t{0xFFFFFFFF}}) {
    auto r = PartSet::NewPartSetFromHeader(PartSetHeader{total, root});
    ASSERT_FALSE(r) << total;
    EXPECT_EQ(r.error().Message(),
              fmt::format("part set header total {} is above the maximum of 1601 parts", total));
  }
  auto largest = PartSet::NewPartSetFromHeader(PartSetHeader{MaxBlockPartsCount, root});
  ASSERT_TRUE(largest);
  EXPECT_EQ((*largest)->Total(), 1601u);
  EXPECT_EQ((*largest)->Count(), 0u);
  // ValidateBasic of the header itself checks the hash only.
  EXPECT_FALSE((PartSetHeader{0xFFFFFFFF, root}.ValidateBasic()));
}

TEST(PartSetTest, ReaderChunkSizes) {
  const std::string data = Data(2 * 65536 + 300);
  auto ps = PartSet::NewPartSetFromData(data, BlockPartSizeBytes);
  // The parts hold 65536, 65536 and 300 bytes. 65536 leaves a remainder of 2 when divided by 7, so
  // one read of 7 takes 2 bytes from part 0 and 5 from part 1. 65537 crosses a boundary on its
  // first read, and 1 << 20 exceeds all the data.
  for (size_t chunk : {1u, 7u, 65536u, 65537u, 1u << 20}) {
    auto r = ps->GetReader();
    EXPECT_EQ(ReadAll(*r, chunk), data) << chunk;
  }
  // A larger buffer than the data: all of it with end of stream.
  auto r = ps->GetReader();
  std::string buf(data.size() + 10, '\0');
  auto res = r->Read(buf.data(), buf.size());
  EXPECT_EQ(res.n, data.size());
  EXPECT_TRUE(framework::errors::Is(res.err, engine::libs::protoio::ErrEOF));
}

// A 0-byte read used to report end of stream whenever the current part was
// used up, with parts still to come.
TEST(PartSetTest, ZeroByteReadIsNotEndWhilePartsRemain) {
  auto ps = PartSet::NewPartSetFromData(Data(65536 + 5), BlockPartSizeBytes);
  auto r = ps->GetReader();
  std::string buf(65536, '\0');
  // Uses up part 0 exactly, which leaves the reader at a part boundary with 5 bytes still to come.
  auto first = r->Read(buf.data(), buf.size());
  EXPECT_EQ(first.n, 65536u);
  EXPECT_FALSE(first.err);
  auto zero = r->Read(buf.data(), 0);
  EXPECT_EQ(zero.n, 0u);
  EXPECT_FALSE(zero.err);
  auto rest = r->Read(buf.data(), 10);
  EXPECT_EQ(rest.n, 5u);
  auto end = r->Read(buf.data(), 0);
  EXPECT_TRUE(framework::errors::Is(end.err, engine::libs::protoio::ErrEOF));
}

TEST(PartSetTest, GetReaderOnIncompleteSetAborts) {
  auto src = PartSet::NewPartSetFromData(Data(65537), BlockPartSizeBytes);
  auto dst = PartSet::NewPartSetFromHeader(src->Header()).value();
  dst->AddPart(src->GetPart(0));
  // Only one of two parts is held. The panic is caught by hand so that its text can be compared,
  // and FAIL covers a normal return.
  try {
    dst->GetReader();
    FAIL();
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "Cannot GetReader() on incomplete PartSet");
  }
}

// Parts keep their block's bytes alive after the set and the caller's copy
// are gone.
TEST(PartSetTest, PartsShareOwnershipOfTheirBytes) {
  // Declared outside the block so that it outlives both data and ps, which leaves the part as the
  // last owner of the buffer.
  std::shared_ptr<const Part> part;
  {
    auto data = std::make_shared<const std::string>(Data(65536 * 2));
    auto ps = PartSet::NewPartSetFromData(data, BlockPartSizeBytes);
    EXPECT_EQ(ps->GetPart(1)->Bytes.view().data(), data->data() + 65536);  // no copy
    part = ps->GetPart(1);
  }
  EXPECT_EQ(part->Bytes.view(), std::string_view(Data(65536 * 2)).substr(65536));
}

TEST(PartSetTest, TextAndJSON) {
  auto src = PartSet::NewPartSetFromData(Data(5 * 65536), BlockPartSizeBytes);
  auto dst = PartSet::NewPartSetFromHeader(src->Header()).value();
  for (int i : {0, 2, 4}) dst->AddPart(src->GetPart(i));
  EXPECT_EQ(dst->StringShort(), "(3 of 5)");
  EXPECT_EQ(dst->MarshalJSON(), R"({"count/total":"3/5","parts_bit_array":"x_x_x"})");
  EXPECT_EQ(StringShort(nullptr), "nil-PartSet");
  EXPECT_EQ(MarshalJSON(nullptr), "{}");
  // The fingerprint shows 6 bytes as 12 hex digits; an empty hash is shown as six zero bytes.
  PartSetHeader h{7, HexBytes(std::string(32, '\xAB'))};
  EXPECT_EQ(h.String(), "7:ABABABABABAB");
  EXPECT_EQ(PartSetHeader{}.String(), "0:000000000000");
}

TEST(PartSetTest, ValidateHash) {
  for (size_t n : {0u, 32u}) EXPECT_FALSE(ValidateHash(std::string(n, 'a'))) << n;
  for (size_t n : {31u, 33u}) {
    EXPECT_EQ(ValidateHash(std::string(n, 'a')).Message(), fmt::format("expected size to be 32 bytes, got {} bytes", n));
  }
  EXPECT_EQ(PartSetHeader({1, HexBytes("abc")}).ValidateBasic().Message(),
            "wrong Hash: expected size to be 32 bytes, got 3 bytes");
}

TEST(PartSetTest, Protobuf) {
  auto ps = PartSet::NewPartSetFromData(Data(65537), BlockPartSizeBytes);
  auto pb = PartToProto(ps->GetPart(1).get());
  ASSERT_TRUE(pb.has_value());
  auto [back, err] = PartFromProto(&*pb);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(err);
  EXPECT_EQ(back->Bytes.view(), ps->GetPart(1)->Bytes.view());
  EXPECT_EQ(back->Proof, ps->GetPart(1)->Proof);
  EXPECT_EQ(PartToProto(nullptr).error().Message(), "nil part");
  EXPECT_EQ(PartFromProto(nullptr).second.Message(), "nil part");
  EXPECT_EQ(PartSetHeaderFromProto(nullptr).second.Message(), "nil PartSetHeader");
  // The proof is written even when empty.
  olvenar::types::Part empty;
  // 0x1A is the tag of field 3 with a length-delimited value, and 0x00 is its length. The expected
  // string needs the explicit size 2, since a plain literal would end at the zero byte.
  empty.mutable_proof();
  EXPECT_EQ(empty.SerializeAsString(), std::string("\x1A\x00", 2));
}

TEST(PartSetTest, PartJSON) {
  namespace json = engine::libs::json;
  // "abc" in parts of 2 bytes: part 1 is "c" with the leaf hash of "ab" as
  // its aunt (tests/oracles/engine_types_vectors.py).
  auto src = PartSet::NewPartSetFromData(std::string("abc"), 2);
  const std::string want =
      R"({"index":1,"bytes":"63","proof":{"total":"2","index":"1",)"
      R"("leaf_hash":"WX/LMSgtNGVMIA00GPylcFxkjr8ybsc9jd7xGEH4dtg=",)"
      R"("aunts":["C9Haml9bFK8lgrFmJYJX5BbqPmol378+gJ5mLg/9ZUI="]}})";
  EXPECT_EQ(*json::Marshal(*src->GetPart(1)), want);
  EXPECT_EQ(src->Header().Hash.String(), "E4DED09C64E9AC59366D70185919D2B3EE8DBD64172F11613B1A88121A04B470");

  // The decoded part is accepted by a set made from the header.
  auto back = std::make_shared<Part>();
  ASSERT_FALSE(json::Unmarshal(want, back.get()));
  EXPECT_EQ(back->Bytes.view(), "c");
  // Part 1 is accepted without part 0, because its proof alone ties it to the root in the header.
  auto dst = PartSet::NewPartSetFromHeader(src->Header()).value();
  auto [added, err] = dst->AddPart(back);
  EXPECT_TRUE(added);
  EXPECT_FALSE(err);
  EXPECT_EQ(*json::Marshal(Part{}), R"({"index":0,"bytes":"","proof":{"total":"0","index":"0","leaf_hash":null}})");

  // Positions and offsets count from 0: in "6G" the G, 0x47, is at position 1, and the last input
  // is 11 characters long, so offset 11 is its end, where a key should follow the comma.
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {R"({"bytes":"6"})", "odd length hex string"},
      {R"({"bytes":"6G"})", "invalid hex byte 0x47 at position 1"},
      {R"({"bytes":99})", "invalid hex string: 99"},
      {R"({"index":"1"})", "json: cannot unmarshal string into a value of kind integer"},
      {R"({"index":-1})", "json: cannot unmarshal number -1 into a value of type uint"},
      {R"({"proof":{"leaf_hash":"%%%%"}})", "illegal base64 data at input byte 0"},
      {R"({"proof":[]})", "json: cannot unmarshal array into a value of kind object"},
      {R"({"index":1,)", "expected object key at offset 11"},
  };
  for (const auto& c : cases) {
    Part p;
    p.Bytes = PartBytes(std::string("kept"));
    EXPECT_EQ(json::Unmarshal(c.in, &p).Message(), c.err) << c.in;
  }
}

}  // namespace
}  // namespace engine::types
