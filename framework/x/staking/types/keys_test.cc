// The staking key layout: every builder against the vectors made in Python
// (testdata/make_vectors.py), the orders the walks rely on, the length
// limits, and each parser's errors and aborts.
#include "framework/x/staking/types/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/collections.h"
#include "framework/types/helpers.h"
#include "framework/x/staking/types/testutil_test.h"
#include "framework/x/staking/types/validator.h"

namespace framework::x::staking::types {
namespace {

using core::Bytes;
using testutil::Hex;
using testutil::PanicText;

// Turns the decimal fields of a vector row into a time. The first two fix the instant; the offset,
// in seconds, changes only the zone it is shown in, so two rows that differ in the offset alone
// must give the same key.
core::Time At(const std::string& sec, const std::string& nsec, const std::string& off) {
  return core::Time::Unix(std::stoll(sec), std::stoll(nsec)).In(std::stoi(off));
}

// Table-driven: each row names a builder, the map supplies an adapter that decodes the row's text
// arguments, and the result is compared as lower-case hex.
TEST(StakingKeys, EveryBuilderMatchesTheVectors) {
  using Args = std::vector<std::string>;
  // Addresses arrive as hex, while times take three fields (seconds, nanoseconds, offset) and
  // heights are decimal. An adapter indexes its arguments without a bounds check, so a row must
  // carry as many fields as its adapter reads.
  const std::map<std::string, std::function<Bytes(const Args&)>> builders = {
      {"GetValidatorKey", [](const Args& a) { return GetValidatorKey(Hex(a[0])); }},
      {"GetValidatorByConsAddrKey", [](const Args& a) { return GetValidatorByConsAddrKey(Hex(a[0])); }},
      {"GetLastValidatorPowerKey", [](const Args& a) { return GetLastValidatorPowerKey(Hex(a[0])); }},
      {"GetDelegationsKey", [](const Args& a) { return GetDelegationsKey(Hex(a[0])); }},
      {"GetDelegationsByValPrefixKey", [](const Args& a) { return GetDelegationsByValPrefixKey(Hex(a[0])); }},
      {"GetUBDsKey", [](const Args& a) { return GetUBDsKey(Hex(a[0])); }},
      {"GetUBDsByValIndexKey", [](const Args& a) { return GetUBDsByValIndexKey(Hex(a[0])); }},
      {"GetREDsKey", [](const Args& a) { return GetREDsKey(Hex(a[0])); }},
      {"GetREDsFromValSrcIndexKey", [](const Args& a) { return GetREDsFromValSrcIndexKey(Hex(a[0])); }},
      {"GetREDsToValDstIndexKey", [](const Args& a) { return GetREDsToValDstIndexKey(Hex(a[0])); }},
      {"GetValidatorConsKeyRotationKey", [](const Args& a) { return GetValidatorConsKeyRotationKey(Hex(a[0])); }},
      {"GetRotationLockedConsAddrIndexKey",
       [](const Args& a) { return GetRotationLockedConsAddrIndexKey(Hex(a[0])); }},
      {"GetDelegationKey", [](const Args& a) { return GetDelegationKey(Hex(a[0]), Hex(a[1])); }},
      {"GetUBDKey", [](const Args& a) { return GetUBDKey(Hex(a[0]), Hex(a[1])); }},
      {"GetUBDByValIndexKey", [](const Args& a) { return GetUBDByValIndexKey(Hex(a[0]), Hex(a[1])); }},
      {"GetREDsByDelToValDstIndexKey",
       [](const Args& a) { return GetREDsByDelToValDstIndexKey(Hex(a[0]), Hex(a[1])); }},
      {"GetREDKey", [](const Args& a) { return GetREDKey(Hex(a[0]), Hex(a[1]), Hex(a[2])); }},
      {"GetREDByValSrcIndexKey", [](const Args& a) { return GetREDByValSrcIndexKey(Hex(a[0]), Hex(a[1]), Hex(a[2])); }},
      {"GetREDByValDstIndexKey", [](const Args& a) { return GetREDByValDstIndexKey(Hex(a[0]), Hex(a[1]), Hex(a[2])); }},
      {"GetValidatorQueueKey",
       [](const Args& a) { return GetValidatorQueueKey(At(a[0], a[1], a[2]), std::stoll(a[3])); }},
      {"GetConsKeyRotationQueueKey",
       [](const Args& a) { return GetConsKeyRotationQueueKey(At(a[0], a[1], a[2]), Hex(a[3])); }},
      {"GetConsKeyEvidenceExpiryQueueKey",
       [](const Args& a) { return GetConsKeyEvidenceExpiryQueueKey(At(a[0], a[1], a[2]), Hex(a[3])); }},
      {"GetConsKeyRotationApplyQueueKey",
       [](const Args& a) { return GetConsKeyRotationApplyQueueKey(std::stoll(a[0]), Hex(a[1])); }},
      {"RotationLockedConsAddrIndexValue",
       [](const Args& a) {
         return RotationLockedConsAddrIndexValue(static_cast<ConsAddrLockType>(std::stoi(a[0])), Hex(a[1]));
       }},
  };
  const auto vectors = testutil::Vectors("key");
  // Without this floor an empty or truncated vector set would skip the loop's checks.
  ASSERT_GT(vectors.size(), 100u);
  std::map<std::string, int> seen;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[1] + " " + v[2]);
    auto b = builders.find(v[1]);
    // ASSERT rather than EXPECT, because the iterator is dereferenced just below and must not be
    // end().
    ASSERT_NE(b, builders.end());
    // The fields between the builder's name and the last one are the arguments. A five-field row
    // for GetDelegationKey therefore yields v[2] and v[3] as the two addresses and v[4] as the
    // expected key.
    const Args args(v.begin() + 2, v.end() - 1);
    // A lone "-" in the last field stands for an empty result.
    EXPECT_EQ(core::HexLower(b->second(args)), v.back() == "-" ? "" : v.back());
    ++seen[v[1]];
  }
  // Every name seen was found in the map, so equal sizes mean that no builder was left without a
  // row. A new map entry needs at least one vector.
  EXPECT_EQ(seen.size(), builders.size());
}

// Formats each instant with T, then parses the text back. The fixed width matters because the
// queue keys are compared byte by byte: with fields of equal length, text order is time order.
TEST(StakingKeys, TimeTextsAreUTCWithNineDigits) {
  for (const auto& v : testutil::Vectors("time")) {
    SCOPED_TRACE(v[1] + " " + v[3]);
    const core::Time t = At(v[1], v[2], v[3]);
    EXPECT_EQ(T(t), v[4]);
    // 29 is 10 for the date, 1 for the separator, 8 for the clock, 1 for the point and 9 for the
    // fraction. Trailing zeros must stay, or the parsers that expect the text at fixed offsets
    // would misread the key.
    ASSERT_EQ(T(t).size(), 29u);
    auto back = framework::types::ParseTime(T(t));
    ASSERT_TRUE(back) << back.error().Message();
    // The text carries no offset, yet the parsed time must equal one built with an offset, so the
    // comparison is of instants and not of zones.
    EXPECT_EQ(*back, t);
  }
}

// The two length-prefix helpers differ on empty input: LP adds nothing at all, while B still
// writes a zero length byte.
TEST(StakingKeys, EmptyAddressesUnderLPAndB) {
  EXPECT_EQ(GetValidatorKey(""), "\x21");
  EXPECT_EQ(GetDelegationKey("", ""), "\x31");
  EXPECT_EQ(B(""), std::string(1, '\0'));
  // The explicit length 3 keeps the two zero bytes, which would otherwise end the literal. They
  // come from B for the two validator addresses; the delegator goes through LP and leaves no
  // trace.
  EXPECT_EQ(GetREDKey("", "", ""), std::string("\x34\x00\x00", 3));
}

// Rows hold tokens, operator address in hex and the expected key. The test sweeps three statuses
// and both jailed values to pin that neither enters the key, then provokes the aborts.
TEST(StakingKeys, PowerIndexKeyFromTokensAlone) {
  testutil::HexCodec hex;
  for (const auto& v : testutil::Vectors("power")) {
    SCOPED_TRACE(v[1]);
    Validator val;
    val.OperatorAddress = v[2];
    val.Tokens = math::NewIntFromString(v[1]).first;
    for (BondStatus s : {Unbonded, Unbonding, Bonded}) {
      for (bool jailed : {false, true}) {
        val.Status = s;
        val.Jailed = jailed;
        EXPECT_EQ(core::HexLower(GetValidatorsByPowerIndexKey(val, framework::types::DefaultPowerReduction(), hex)),
                  v[3]);
      }
    }
    EXPECT_EQ(*val.OperatorAddress, v[2]);  // the record's bytes are not inverted in place
  }
  Validator bad;
  bad.OperatorAddress = "zz";
  // "zz" is not hex, so the codec cannot decode the operator. Only the fact of an abort is pinned
  // here, since PanicText gives "no panic" when the callable returns normally.
  EXPECT_NE(PanicText([&] { GetValidatorsByPowerIndexKey(bad, framework::types::DefaultPowerReduction(), hex); }),
            "no panic");
  bad.OperatorAddress = "01";
  EXPECT_EQ(PanicText([&] { GetValidatorsByPowerIndexKey(bad, math::ZeroInt(), hex); }), "Division by zero");
  // With a reduction of 1,000,000 this amount gives a power of 9223372036854775808, one more than
  // the largest int64.
  bad.Tokens = math::NewIntFromString("9223372036854775808000000").first;
  EXPECT_EQ(PanicText([&] { GetValidatorsByPowerIndexKey(bad, framework::types::DefaultPowerReduction(), hex); }),
            "Int64() out of bound");
}

// Builds keys for validators in shuffled order, sorts them as a byte-ordered store would, and
// reads them from the end, which is how the strongest validator comes first.
TEST(StakingKeys, PowerIndexWalkedDownwardOrdersValidators) {
  testutil::HexCodec hex;
  struct V {
    std::string op;
    // At a reduction of 1,000,000 the amounts give powers 5, 5, 5, 9, 0 and 5, so the four ties
    // are settled by the address part of the key.
    int64_t tokens;
  } vals[] = {{"0202", 5000000}, {"01", 5000000}, {"0101", 5000000}, {"ff", 9000000}, {"00", 999999}, {"0201", 5000000}};
  std::vector<std::pair<Bytes, std::string>> keys;
  for (const auto& v : vals) {
    Validator val;
    val.OperatorAddress = v.op;
    val.Tokens = math::NewInt(v.tokens);
    keys.emplace_back(GetValidatorsByPowerIndexKey(val, framework::types::DefaultPowerReduction(), hex), v.op);
  }
  // Bytes are compared as unsigned. Where char is signed, a plain comparison would put 0xff below
  // 0x01 and break the order.
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  std::vector<std::string> down;
  // Among ties the plain length byte puts two-byte addresses ahead of "01". Their bytes are
  // inverted in the key, so 0101, 0201 and 0202 become fefe, fdfe and fdfd, and going down through
  // those gives the addresses in ascending order.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) down.push_back(it->second);
  // Power first; among equal power longer addresses, then ascending bytes.
  EXPECT_EQ(down, (std::vector<std::string>{"ff", "0101", "0201", "0202", "01", "00"}));
}

// The length is stored in one byte, so 255 is the longest address that fits. The first half runs
// the longest and the shortest addresses through the index-key conversions; the second half checks
// that 256 aborts in each listed builder.
TEST(StakingKeys, LengthLimits) {
  const Bytes a255(255, '\x07');
  const Bytes b255(255, '\x09');
  const Bytes c255(255, '\x0b');
  // 0xff is negative where char is signed, so code that reads a length back has to treat it as
  // unsigned or its offsets go wrong.
  EXPECT_EQ(LP(a255)[0], '\xff');
  // The index key holds the validator before the delegator and the primary key holds them the
  // other way round. Using different fill bytes makes a missed swap visible.
  EXPECT_EQ(GetUBDKeyFromValIndexKey(GetUBDByValIndexKey(a255, b255)), GetUBDKey(a255, b255));
  EXPECT_EQ(GetREDKeyFromValSrcIndexKey(GetREDByValSrcIndexKey(a255, b255, c255)), GetREDKey(a255, b255, c255));
  EXPECT_EQ(GetUBDKeyFromValIndexKey(GetUBDByValIndexKey("d", "v")), GetUBDKey("d", "v"));
  EXPECT_EQ(GetREDKeyFromValSrcIndexKey(GetREDByValSrcIndexKey("d", "s", "t")), GetREDKey("d", "s", "t"));

  const Bytes a256(256, '\x07');
  const core::Time t = core::Time::Unix(1, 0);
  // Each entry puts the oversized address in one position and keeps the other arguments short, so
  // the abort can only come from that position.
  const std::vector<std::pair<const char*, std::function<void()>>> builders = {
      {"GetValidatorKey", [&] { GetValidatorKey(a256); }},
      {"GetValidatorByConsAddrKey", [&] { GetValidatorByConsAddrKey(a256); }},
      {"GetLastValidatorPowerKey", [&] { GetLastValidatorPowerKey(a256); }},
      {"GetDelegationsKey", [&] { GetDelegationsKey(a256); }},
      {"GetDelegationKey", [&] { GetDelegationKey("d", a256); }},
      {"GetDelegationsByValPrefixKey", [&] { GetDelegationsByValPrefixKey(a256); }},
      {"GetUBDsKey", [&] { GetUBDsKey(a256); }},
      {"GetUBDKey", [&] { GetUBDKey("d", a256); }},
      {"GetUBDsByValIndexKey", [&] { GetUBDsByValIndexKey(a256); }},
      {"GetUBDByValIndexKey", [&] { GetUBDByValIndexKey(a256, "v"); }},
      {"GetREDsKey", [&] { GetREDsKey(a256); }},
      {"GetREDKey", [&] { GetREDKey(a256, "s", "t"); }},
      {"GetREDsFromValSrcIndexKey", [&] { GetREDsFromValSrcIndexKey(a256); }},
      {"GetREDByValSrcIndexKey", [&] { GetREDByValSrcIndexKey("d", a256, "t"); }},
      {"GetREDsToValDstIndexKey", [&] { GetREDsToValDstIndexKey(a256); }},
      {"GetREDByValDstIndexKey", [&] { GetREDByValDstIndexKey("d", "s", a256); }},
      {"GetREDsByDelToValDstIndexKey", [&] { GetREDsByDelToValDstIndexKey(a256, "t"); }},
      {"GetConsKeyRotationQueueKey", [&] { GetConsKeyRotationQueueKey(t, a256); }},
      {"GetConsKeyEvidenceExpiryQueueKey", [&] { GetConsKeyEvidenceExpiryQueueKey(t, a256); }},
      {"GetValidatorConsKeyRotationKey", [&] { GetValidatorConsKeyRotationKey(a256); }},
      {"GetRotationLockedConsAddrIndexKey", [&] { GetRotationLockedConsAddrIndexKey(a256); }},
      {"RotationLockedConsAddrIndexValue", [&] { RotationLockedConsAddrIndexValue(ConsAddrLockType::PendingNew, a256); }},
      {"GetConsKeyRotationApplyQueueKey", [&] { GetConsKeyRotationApplyQueueKey(1, a256); }},
  };
  for (const auto& [name, build] : builders) {
    SCOPED_TRACE(name);
    EXPECT_EQ(PanicText(build), "address length should be max 255 bytes, got 256: unknown address");
  }
}

// The range end is exclusive: the key of t itself must fall below it and the key one nanosecond
// later must not.
TEST(StakingKeys, TimeQueueWalkEndsAfterTheKeyOfT) {
  auto less = [](const Bytes& a, const Bytes& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  };
  const core::Time t = core::Time::Unix(1700000000, 5);
  const core::Time next = core::Time::Unix(1700000000, 6);
  // This queue's key is the prefix followed directly by the time text, unlike the validator queue,
  // which puts a length before the text and a height after it.
  const Bytes key_t = Bytes(UnbondingQueueKey) + T(t);
  const Bytes end = TimeQueueRangeEnd(key_t);
  EXPECT_TRUE(less(key_t, end));
  EXPECT_FALSE(less(Bytes(UnbondingQueueKey) + T(next), end));
  EXPECT_TRUE(less(Bytes(UnbondingQueueKey) + T(core::Time::Unix(0, 0)), end));

  // The validator queue: an earlier time at any height is in; at exactly t
  // only heights up to the given one.
  const Bytes vend = TimeQueueRangeEnd(GetValidatorQueueKey(t, 10));
  // The time precedes the height in the key, so an earlier second decides the comparison even
  // against the largest height.
  EXPECT_TRUE(less(GetValidatorQueueKey(core::Time::Unix(1699999999, 0), INT64_MAX), vend));
  EXPECT_TRUE(less(GetValidatorQueueKey(t, 10), vend));
  EXPECT_FALSE(less(GetValidatorQueueKey(t, 11), vend));
  EXPECT_FALSE(less(GetValidatorQueueKey(next, 0), vend));
}

// The layout under test is 1 prefix byte, 8 length bytes, 29 bytes of time text and 8 bytes of
// height, 46 in all. The cases cut or alter a good key at points inside each of these parts.
TEST(StakingKeys, ValidatorQueueKeyParses) {
  const core::Time t = core::Time::Unix(1700000000, 123456789);
  const Bytes key = GetValidatorQueueKey(t, 77);
  auto ok = ParseValidatorQueueKey(key);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->first, t);
  EXPECT_EQ(ok->second, 77);
  EXPECT_EQ(ParseValidatorQueueKey(key + "junk")->second, 77);  // bytes after the height are ignored
  // Dropping all 8 height bytes is accepted and reads as height 0, whereas the cases below show
  // that a partial height is an error.
  auto no_height = ParseValidatorQueueKey(key.substr(0, key.size() - 8));
  ASSERT_TRUE(no_height);
  EXPECT_EQ(no_height->second, 0);

  Bytes bad_time = key;
  // Index 9 is the first character of the time text, after the prefix at 0 and the length at 1 to
  // 8.
  bad_time[9] = 'x';
  // The cuts at 5 and 20 bytes end inside the length and inside the text. The all-ones length must
  // be rejected by comparing it with the bytes left, since adding it to an offset could wrap
  // round.
  struct Case {
    std::string name;
    Bytes key;
    std::string err;  // prefix of the error text
  } cases[] = {
      {"wrong prefix", "\x44" + key.substr(1), "invalid prefix; expected: 43, got: 44"},
      {"empty", "", "invalid prefix; expected: 43, got: "},
      {"no length", key.substr(0, 5), "key too short for its lengths: "},
      {"text shorter than its length", key.substr(0, 20), "key too short for its lengths: "},
      {"one byte of height", key.substr(0, key.size() - 7), "key too short for its lengths: "},
      {"seven bytes of height", key.substr(0, key.size() - 1), "key too short for its lengths: "},
      {"huge length", Bytes("\x43\xff\xff\xff\xff\xff\xff\xff\xff", 9) + T(t), "key too short for its lengths: "},
      {"bad time text", bad_time, "parsing time"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseValidatorQueueKey(c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err) << r.error().Message();
  }
}

// The validator address has a length byte but the delegator has none: whatever follows the
// validator is taken as the delegator, so both must be non-empty.
TEST(StakingKeys, DelegationsByValKeyParses) {
  auto ok = ParseDelegationsByValKey(GetDelegationsByValPrefixKey("val") + "delegator");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, "val");
  EXPECT_EQ(ok->second, "delegator");
  // The wording depends on where the bytes run out. In the last case the length byte claims 9
  // bytes and only 3 follow, so the whole key is quoted, in upper-case hex, while prefixes are
  // printed in lower case.
  struct Case {
    Bytes key;
    std::string err;
  } cases[] = {
      {"\x31\x01vd", "invalid prefix; expected: 71, got: 31"},
      {"\xab\x01vd", "invalid prefix; expected: 71, got: ab"},
      {"\x71", "no bytes left to parse: "},
      {"\x71\x03", "no bytes left to parse validator address: "},
      {"\x71\x03val", "no bytes left to parse delegator address: "},
      {"\x71\x09val", "key too short for its lengths: 710976616C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = ParseDelegationsByValKey(c.key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
  }
}

// Both time-based rotation keys share one layout (prefix, 29-byte time, length byte, address), so
// one loop covers them. A wrong prefix or bad time text comes back as an error, but a short key
// aborts.
TEST(StakingKeys, RotationKeysParse) {
  const core::Time t = core::Time::Unix(1800000000, 42).In(7200);
  for (auto [build, parse, prefix] :
       {std::tuple{&GetConsKeyRotationQueueKey, &ParseConsKeyRotationQueueKey, "91"},
        std::tuple{&GetConsKeyEvidenceExpiryQueueKey, &ParseConsKeyEvidenceExpiryQueueKey, "95"}}) {
    SCOPED_TRACE(prefix);
    const Bytes key = build(t, "operator");
    auto ok = parse(key + "trailing");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, t);
    EXPECT_EQ(ok->second, "operator");
    EXPECT_EQ(parse("\x50" + key.substr(1)).error().Message(), std::string("invalid prefix; expected: ") + prefix + ", got: 50");
    // The fixed part needs 1 + 29 + 1 = 31 bytes. Once the length byte says 8 for "operator", the
    // need grows to 39, which the cut at 35 misses.
    EXPECT_EQ(PanicText([&] { (void)parse(key.substr(0, 30)); }), "expected key of length at least 31, got 30");
    EXPECT_EQ(PanicText([&] { (void)parse(key.substr(0, 35)); }), "expected key of length at least 39, got 35");
    Bytes bad = key;
    // Index 3 lies within the year, since the text starts right after the one-byte prefix.
    bad[3] = 'Z';
    EXPECT_FALSE(parse(bad));
  }
  // Here an 8-byte height replaces the time, giving minimum lengths of 1 + 8 + 1 = 10 and, with
  // "op", 12. A negative height has to survive the round trip.
  const Bytes apply = GetConsKeyRotationApplyQueueKey(-5, "op");
  auto ok = ParseConsKeyRotationApplyQueueKey(apply);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, -5);
  EXPECT_EQ(ok->second, "op");
  EXPECT_EQ(ParseConsKeyRotationApplyQueueKey("\x93" + apply.substr(1)).error().Message(),
            "invalid prefix; expected: 94, got: 93");
  EXPECT_EQ(PanicText([&] { (void)ParseConsKeyRotationApplyQueueKey(apply.substr(0, 9)); }),
            "expected key of length at least 10, got 9");
  EXPECT_EQ(PanicText([&] { (void)ParseConsKeyRotationApplyQueueKey(apply.substr(0, 11)); }),
            "expected key of length at least 12, got 11");
}

TEST(StakingKeys, RotationLockValueParses) {
  auto ok = ParseRotationLockedConsAddrIndexValue(RotationLockedConsAddrIndexValue(ConsAddrLockType::PendingOld, "op"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first, ConsAddrLockType::PendingOld);
  EXPECT_EQ(ok->second, "op");
  // A value is a kind byte, a length byte and the address. The length must match exactly: a stated
  // 3 means 2 + 3 = 5 bytes in total, and "op" makes only 4.
  struct Case {
    Bytes value;
    std::string err;
  } cases[] = {
      {"", "invalid rotation-locked consensus address value length: 0"},
      {"\x01", "invalid rotation-locked consensus address value length: 1"},
      {Bytes("\x00\x02op", 4), "invalid rotation-locked consensus address kind: 0"},
      {"\x04\x09op", "invalid rotation-locked consensus address kind: 4"},  // the kind is checked first
      {"\x01\x03op", "invalid rotation-locked consensus address value length: expected 5, got 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = ParseRotationLockedConsAddrIndexValue(c.value);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
  }
}

// These helpers return plain bytes rather than a Result, so a key that is too short aborts.
TEST(StakingKeys, ConversionsAbortOnShortKeys) {
  EXPECT_EQ(AddressFromValidatorsKey(GetValidatorKey("abc")), "abc");
  EXPECT_EQ(AddressFromLastValidatorPowerKey(Bytes("\x11\x09" "ab", 4)), "ab");  // the length byte is not read
  EXPECT_EQ(PanicText([] { AddressFromValidatorsKey("\x21\x01"); }), "expected key of length at least 3, got 2");
  EXPECT_EQ(PanicText([] { GetUBDKeyFromValIndexKey("\x33"); }), "expected key of length at least 2, got 1");
  // Past the first check the counts leave out the prefix. A stated length of 5 needs 1 + 5 bytes
  // plus the next length byte, which is 7, and only 4 bytes follow 0x33.
  EXPECT_EQ(PanicText([] { GetUBDKeyFromValIndexKey("\x33\x05val"); }), "expected key of length at least 7, got 4");
  EXPECT_EQ(PanicText([] { GetUBDKeyFromValIndexKey("\x33\x03val\x01"); }),
            "expected key of length at least 6, got 5");
  EXPECT_EQ(PanicText([] { GetREDKeyFromValSrcIndexKey("\x35\x03va"); }), "expected key of length at least 5, got 3");
  // The literal is split because "a" and "b" are hex digits and would be absorbed into the \x05
  // escape. After the prefix, 1 + 1 + 1 + 5 = 8 bytes are needed and 5 are there.
  EXPECT_EQ(PanicText([] { GetREDKeyFromValSrcIndexKey("\x35\x01s\x05" "ab"); }),
            "expected key of length at least 8, got 5");
  EXPECT_EQ(PanicText([] { GetREDKeyFromValSrcIndexKey("\x35\x01s\x01" "d\x01"); }),
            "expected key of length at least 6, got 5");
}

}  // namespace
}  // namespace framework::x::staking::types
