// The distribution key layout: every builder and parser against the Python
// vectors, the length limit, and each parser's panics in their order.
#include "framework/x/distribution/types/keys.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "framework/core/hex.h"
#include "framework/x/distribution/types/testutil_test.h"

namespace framework::x::distribution::types {
namespace {

using core::Bytes;
using core::BytesView;
using testutil::Hex;
using testutil::PanicText;
using testutil::Vectors;

// A row holds the builder's name in r[1], the address in hex in r[2] and the expected key in r[3].
// The name selects the builder, and at() throws on one that isn't in the map, so an unknown row
// can't be skipped silently.
TEST(DistributionKeys, SingleAddressBuildersAndParsersMatchTheVectors) {
  const std::map<std::string, std::function<Bytes(BytesView)>> builders = {
      {"GetValidatorOutstandingRewardsKey", GetValidatorOutstandingRewardsKey},
      {"GetDelegatorWithdrawAddrKey", GetDelegatorWithdrawAddrKey},
      {"GetValidatorHistoricalRewardsPrefix", GetValidatorHistoricalRewardsPrefix},
      {"GetValidatorCurrentRewardsKey", GetValidatorCurrentRewardsKey},
      {"GetValidatorAccumulatedCommissionKey", GetValidatorAccumulatedCommissionKey},
      {"GetValidatorSlashEventPrefix", GetValidatorSlashEventPrefix},
  };
  // Filed under the builder's name, not the parser's, so one column finds both directions. The two
  // builders that make only a walk prefix have no parser and are tested one way.
  const std::map<std::string, std::function<Bytes(BytesView)>> parsers = {
      {"GetValidatorOutstandingRewardsKey", GetValidatorOutstandingRewardsAddress},
      {"GetDelegatorWithdrawAddrKey", GetDelegatorWithdrawInfoAddress},
      {"GetValidatorCurrentRewardsKey", GetValidatorCurrentRewardsAddress},
      {"GetValidatorAccumulatedCommissionKey", GetValidatorAccumulatedCommissionAddress},
  };
  auto rows = Vectors("key1");
  // Without a fixed count, an empty or shortened vector set would let the loop pass while checking
  // little or nothing.
  ASSERT_EQ(rows.size(), 18u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r[1] + " " + r[2]);
    const Bytes addr = Hex(r[2]);
    EXPECT_EQ(core::HexLower(builders.at(r[1])(addr)), r[3] == "-" ? "" : r[3]);
    // An empty address adds no length byte, which leaves a one-byte key that the parser would
    // panic on, so such rows test the builder alone.
    if (auto p = parsers.find(r[1]); p != parsers.end() && !addr.empty()) {
      EXPECT_EQ(p->second(Hex(r[3])), addr);
    }
  }
  // The 22-byte key of a 20-byte address.
  EXPECT_EQ(GetValidatorOutstandingRewardsKey(Bytes(20, 'a')).size(), 22u);
}

TEST(DistributionKeys, MultiPartBuildersAndParsersMatchTheVectors) {
  for (const auto& r : Vectors("key2")) {
    const Bytes key = GetDelegatorStartingInfoKey(Hex(r[2]), Hex(r[3]));
    EXPECT_EQ(core::HexLower(key), r[4]);
    // An empty delegator leaves the key without its second length byte, and parsing it back would
    // panic.
    if (!Hex(r[3]).empty()) {
      auto [v, d] = GetDelegatorStartingInfoAddresses(key);
      EXPECT_EQ(v, Hex(r[2]));
      EXPECT_EQ(d, Hex(r[3]));
    }
  }
  // These rows serve two builders: the historical-rewards name is matched explicitly and any other
  // row is taken as a slash-event height prefix. Only the historical key is parsed back, because
  // the slash parser wants a byte beyond the height.
  for (const auto& r : Vectors("keyn")) {
    // std::stoull covers the full unsigned 64-bit range that periods and heights can take.
    const uint64_t n = std::stoull(r[3]);
    if (r[1] == "GetValidatorHistoricalRewardsKey") {
      const Bytes key = GetValidatorHistoricalRewardsKey(Hex(r[2]), n);
      EXPECT_EQ(core::HexLower(key), r[4]);
      EXPECT_EQ(GetValidatorHistoricalRewardsAddressPeriod(key), std::make_pair(Hex(r[2]), n));
    } else {
      EXPECT_EQ(core::HexLower(GetValidatorSlashEventKeyPrefix(Hex(r[2]), n)), r[4]);
    }
  }
  auto full = Vectors("keyhp");
  ASSERT_EQ(full.size(), 2u);
  for (const auto& r : full) {
    const uint64_t height = std::stoull(r[3]);
    const Bytes key = GetValidatorSlashEventKey(Hex(r[2]), height, std::stoull(r[4]));
    EXPECT_EQ(core::HexLower(key), r[5]);
    // The period goes into the key, but the parser gives back just the validator and the height,
    // so that is all there is to compare.
    EXPECT_EQ(GetValidatorSlashEventAddressHeight(key), std::make_pair(Hex(r[2]), height));
  }
  // Key tails: period 1 little-endian; height 10, period 3 big-endian.
  EXPECT_EQ(core::HexLower(GetValidatorHistoricalRewardsKey("v", 1)).substr(6), "0100000000000000");
  // substr(6) drops six hex digits, which are the prefix byte, the length byte and the single
  // address byte "v". What remains is two eight-byte numbers.
  EXPECT_EQ(core::HexLower(GetValidatorSlashEventKey("v", 10, 3)).substr(6), "000000000000000a0000000000000003");
}

// The limit applies to each address part by itself: an oversized delegator is refused even beside
// a short validator, and the slash key is refused for its validator.
TEST(DistributionKeys, BuildersRefuseAddressesOver255Bytes) {
  // LengthPrefix wraps the unknown-address error with the length text.
  const std::string want = "address length should be max 255 bytes, got 256: unknown address";
  const Bytes big(256, 'x');
  EXPECT_EQ(PanicText([&] { GetValidatorCurrentRewardsKey(big); }), want);
  EXPECT_EQ(PanicText([&] { GetDelegatorStartingInfoKey("v", big); }), want);
  EXPECT_EQ(PanicText([&] { GetValidatorSlashEventKey(big, 1, 1); }), want);
  // 255 is the largest value a length byte can hold, so this key is the longest of its kind: 1 + 1
  // + 255 = 257 bytes.
  EXPECT_EQ(GetValidatorCurrentRewardsKey(Bytes(255, 'x')).size(), 257u);
}

// When a key breaks more than one rule, the panic text tells which check ran first, so each row
// fixes the order as well as the wording.
TEST(DistributionKeys, ParsersPanicOnMalformedKeysInOrder) {
  auto key = [](std::initializer_list<int> bytes) {
    Bytes b;
    for (int x : bytes) b.push_back(static_cast<char>(x));
    return b;
  };
  struct Case {
    const char* name;
    // The call is stored, not made, so that the panic happens inside PanicText, where it can be
    // caught.
    std::function<void()> parse;
    std::string want;
  };
  // The wanted sizes follow from the length byte. In {4, 3, 1, 2} it is 3, so 3 + 3 = 6 bytes are
  // needed and 4 are there. {4, 1, 9, 2} meets 1 + 3 = 4 but fails the next check for 5. {4, 1, 9,
  // 3, 7} promises three delegator bytes and has one. {8, 1, 9, 0, 0, 0} passes the check for 4
  // and fails the one for 1 + 11 = 12.
  const Case cases[] = {
      {"single too short", [&] { GetValidatorCurrentRewardsAddress(key({6, 1})); },
       "expected key of length at least 3, got 2"},
      {"single got 4 expected 5", [&] { GetValidatorCurrentRewardsAddress(key({6, 5, 1, 2, 3, 4})); },
       "unexpected key length; got: 4, expected: 5"},
      {"starting info under 2", [&] { GetDelegatorStartingInfoAddresses(key({4})); },
       "expected key of length at least 2, got 1"},
      {"starting info no room for V", [&] { GetDelegatorStartingInfoAddresses(key({4, 3, 1, 2})); },
       "expected key of length at least 6, got 4"},
      {"starting info no delegator byte", [&] { GetDelegatorStartingInfoAddresses(key({4, 1, 9, 2})); },
       "expected key of length at least 5, got 4"},
      {"starting info D mismatch", [&] { GetDelegatorStartingInfoAddresses(key({4, 1, 9, 3, 7})); },
       "unexpected key length; got: 1, expected: 3"},
      {"historical under 2", [&] { GetValidatorHistoricalRewardsAddressPeriod(key({5})); },
       "expected key of length at least 2, got 1"},
      {"historical no room for V", [&] { GetValidatorHistoricalRewardsAddressPeriod(key({5, 2, 1})); },
       "expected key of length at least 5, got 3"},
      {"historical short period", [&] { GetValidatorHistoricalRewardsAddressPeriod(key({5, 1, 9, 1, 0, 0})); },
       "unexpected key length; got: 3, expected: 8"},
      {"slash under 2", [&] { GetValidatorSlashEventAddressHeight(key({8})); },
       "expected key of length at least 2, got 1"},
      {"slash no room for V", [&] { GetValidatorSlashEventAddressHeight(key({8, 3, 1})); },
       "expected key of length at least 6, got 3"},
      {"slash short height", [&] { GetValidatorSlashEventAddressHeight(key({8, 1, 9, 0, 0, 0})); },
       "expected key of length at least 12, got 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(PanicText(c.parse), c.want) << c.name;
  // No exact-length check: trailing bytes beyond the height are ignored.
  EXPECT_EQ(GetValidatorSlashEventAddressHeight(key({8, 1, 9, 0, 0, 0, 0, 0, 0, 0, 10, 1, 2})).second, 10u);
}

}  // namespace
}  // namespace framework::x::distribution::types
