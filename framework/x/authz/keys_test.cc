// The store keys byte by byte against independent vectors, their parsing
// back, the prefixes and the broken-invariant panics.
#include "framework/x/authz/keys.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/x/authz/testutil_test.h"

namespace framework::x::authz {
namespace {

constexpr char kURL[] = "/halvoro.bank.v1beta1.MsgSend";

// The expected bytes come from a table looked up by kind and address length, such as "grant20".
// Builders and parsers are each held to it, so a mistake they share cannot cancel out.
TEST(AuthzKeys, LayoutsMatchIndependentBytes) {
  auto v = testutil::KeyVectors();
  ASSERT_EQ(v.size(), 8u);
  const Time t = Time::Unix(1'700'000'000, 5);
  // 255 is the largest length that one length byte can hold.
  for (size_t n : {20u, 255u}) {
    SCOPED_TRACE(n);
    // Different fill bytes make a swap of granter and grantee show up.
    const core::Bytes granter(n, '\x01'), grantee(n, '\x02');
    const std::string s = std::to_string(n);
    EXPECT_EQ(GrantStoreKey(grantee, granter, kURL), v["grant" + s]);
    EXPECT_EQ(GrantStoreKey(grantee, granter, ""), v["pair" + s]);
    EXPECT_EQ(GrantStoreKey("", granter, ""), v["granter" + s]);
    EXPECT_EQ(GrantQueueKey(t, granter, grantee), v["queue" + s]);

    auto g = ParseGrantStoreKey(v["grant" + s]);
    EXPECT_EQ(g.Granter, granter);
    EXPECT_EQ(g.Grantee, grantee);
    EXPECT_EQ(g.MsgType, kURL);
    auto q = ParseGrantQueueKey(v["queue" + s] + "trailing bytes");
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->Expiration, t);
    EXPECT_EQ(q->Granter, granter);
    EXPECT_EQ(q->Grantee, grantee);
  }
}

TEST(AuthzKeys, BrokenInvariantsPanic) {
  const core::Bytes a(20, '\x01');
  try {
    GrantStoreKey(core::Bytes(256, 'x'), a, kURL);
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "address length should be max 255 bytes, got 256: unknown address");
  }
  // The cases stop at successive checks. The key 0x01, 0x01, 'a' holds a whole one-byte granter,
  // which moves the offset to 3, so the grantee's missing length byte asks for a length of 4.
  struct Case {
    core::Bytes key;
    std::string text;
  } cases[] = {
      {"", "expected key of length at least 1, got 0"},
      {"\x01", "expected key of length at least 2, got 1"},
      {core::Bytes("\x01\x14") + core::Bytes(5, 'a'), "expected key of length at least 22, got 7"},
      {core::Bytes("\x01\x01") + "a", "expected key of length at least 4, got 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseGrantStoreKey(c.key);
      ADD_FAILURE() << "no panic";
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.text(), c.text);
    }
  }
  // Six bytes, fewer than the 30 that the prefix and the time text take together, so the length
  // check fails before any parsing of the time.
  EXPECT_THROW(ParseGrantQueueKey("\x02short"), errors::Panic);
  // A time text that does not parse is an error, not a panic.
  EXPECT_FALSE(ParseGrantQueueKey(core::Bytes("\x02") + core::Bytes(29, 'x') + "\x01a\x01b").has_value());
  // One byte needs its leading zero and the other has its top bit set, which would go wrong with a
  // signed shift.
  EXPECT_EQ(HexLower("\x01\xab"), "01ab");
}

}  // namespace
}  // namespace framework::x::authz
