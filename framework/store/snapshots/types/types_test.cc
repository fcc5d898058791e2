/*
 * Pins the exact bytes of snapshot records and stream items, then checks round trips, the refusal
 * of damaged input and the error texts. The byte checks matter because a round trip alone would
 * still pass if encoder and decoder changed together.
 */
#include <gtest/gtest.h>

#include "framework/core/bytes.h"
#include "framework/store/snapshots/types/aci.h"
#include "framework/store/snapshots/types/errors.h"
#include "framework/store/snapshots/types/snapshot.h"

namespace framework::store::snapshots::types {
namespace {

std::string Hex(const Bytes& b) { return core::HexLower(b); }

TEST(SnapshotRecordTest, EncodingWritesMetadataAndChosenMemberEvenWhenEmpty) {
  // Field 5 (metadata) with length 0; every other field at its zero value.
  EXPECT_EQ(Hex(MarshalSnapshot(Snapshot{})), "2a00");
  struct Case {
    SnapshotItem item;
    std::string hex;
  };
  // The last case has an empty Value beside three set fields: protobuf leaves the empty one out,
  // and decoding must still give back an equal item.
  const Case cases[] = {
      {{SnapshotStoreItem{}}, "0a00"},
      {{SnapshotVARNELItem{}}, "1200"},
      {{SnapshotExtensionMeta{}}, "1a00"},
      {{SnapshotExtensionPayload{}}, "2200"},
      {{SnapshotVARNELItem{"k", "", 5, 1}}, "12070a016b18052001"},
  };
  for (const auto& c : cases) {
    Bytes out;
    AppendSnapshotItem(c.item, out);
    EXPECT_EQ(Hex(out), c.hex) << c.item.MemberTypeName();
    SnapshotItem back;
    // An Error tests true when it holds a failure, so ASSERT_FALSE here means that decoding
    // succeeded.
    ASSERT_FALSE(UnmarshalSnapshotItem(out, back));
    EXPECT_EQ(back, c.item);
  }
}

TEST(SnapshotRecordTest, DecodersRefuseMalformedBytes) {
  SnapshotItem item;
  // The input is cut short: it announces a field of five bytes and ends there.
  EXPECT_EQ(UnmarshalSnapshotItem("\x0a\x05", item).Message(), "failed to decode snapshot item");
  EXPECT_FALSE(UnmarshalSnapshot("\x2a\x7f").has_value());
  EXPECT_FALSE(UnmarshalMetadata("\xff").has_value());
}

TEST(SnapshotRecordTest, ACIConversionRoundTripsAndRejectsBadMetadata) {
  Snapshot s{7, 3, 2, "hash", Metadata{{"h0", "h1"}}};
  auto aci = ToACI(s);
  ASSERT_TRUE(aci.has_value());
  EXPECT_EQ(aci->height(), 7u);
  EXPECT_EQ(aci->chunks(), 2u);
  auto back = SnapshotFromACI(*aci);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, s);

  // Only the metadata is replaced, by a field that announces nine bytes and has two, so the
  // failure must come from decoding it. The trailing colon in the expected prefix shows that the
  // cause is wrapped.
  aci->set_metadata("\x0a\x09zz");
  auto bad = SnapshotFromACI(*aci);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("failed to unmarshal snapshot metadata: ")) << bad.error().Message();
}

TEST(SnapshotRecordTest, ErrorTexts) {
  EXPECT_EQ(ErrUnknownFormat.Message(), "unknown snapshot format");
  EXPECT_EQ(ErrChunkHashMismatch.Message(), "chunk hash verification failed");
  EXPECT_EQ(ErrInvalidMetadata.Message(), "invalid snapshot metadata");
}

}  // namespace
}  // namespace framework::store::snapshots::types
