/*
 * Checks the framing of multistream lines against fixed bytes, then how the reader treats partial,
 * malformed and largest-size input.
 */
#include "engine/lp2p/host/multistream.h"

#include <gtest/gtest.h>

#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

using testing::Unhex;

TEST(Lp2pHost, MultistreamLinesOfFixedVectors) {
  struct Case {
    std::string line, hex;
  };
  const std::vector<Case> cases = {
      {"/multistream/1.0.0", "132f6d756c746973747265616d2f312e302e300a"},
      {"/p2p/zarvik/1.0.0/channel/0x20", "1f2f7032702f7a617276696b2f312e302e302f6368616e6e656c2f307832300a"},
      {"na", "036e610a"},
  };
  std::string stream;
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeMultistreamLine(c.line), Unhex(c.hex));
    stream += Unhex(c.hex);
  }
  // All three messages lie in one buffer, so each read must drop exactly its own bytes for the
  // next to start at a length prefix.
  std::string_view in = stream;
  for (const auto& c : cases) {
    auto r = ReadMultistreamLine(in);
    ASSERT_TRUE(r && r->has_value()) << c.line;
    EXPECT_EQ(**r, c.line);
  }
  EXPECT_TRUE(in.empty());
}

TEST(Lp2pHost, MultistreamNeedsMoreBytesOrRefuses) {
  // Three ways to be incomplete: no bytes at all, a length of 0x13 = 19 with only 6 bytes after
  // it, and a varint whose one byte has the continuation bit set.
  for (std::string partial : {std::string(), Unhex("13") + "/multi", Unhex("c8")}) {
    std::string_view in = partial;
    auto r = ReadMultistreamLine(in);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_FALSE(r->has_value());
    EXPECT_EQ(in.size(), partial.size()) << "nothing is consumed";
  }
  struct Case {
    std::string bytes, err;
  };
  // 8108 is 1 + 8 * 128, one above the limit, and is refused with no body present.
  const std::vector<Case> cases = {
      {Unhex("8108"), "message too large"},  // 1025
      {Unhex("00"), "message is empty"},
      {Unhex("03") + "nax", "message did not end with a newline"},
      {std::string(10, '\x80'), "invalid length prefix"},
  };
  for (const auto& c : cases) {
    std::string_view in = c.bytes;
    auto r = ReadMultistreamLine(in);
    ASSERT_FALSE(r) << c.err;
    EXPECT_EQ(r.error().Message(), c.err);
  }
  // The largest message allowed.
  const std::string line(kMaxMultistreamMessage - 1, 'p');
  // 1023 characters and the newline make exactly 1024.
  const std::string framed = EncodeMultistreamLine(line);
  std::string_view in = framed;
  auto r = ReadMultistreamLine(in);
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(**r, line);
}

}  // namespace
}  // namespace engine::lp2p::host
