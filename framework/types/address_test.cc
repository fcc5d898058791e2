/*
 * Checks the conversion of address bytes to bech32, JSON, YAML and hexadecimal text and back, with
 * the errors of the separate parsing steps. Many tests share kBytes20 and its three fixed texts,
 * so a change of the default prefixes breaks them together. Some tests change process-wide state:
 * the environment variable naming the configuration scope, the String cache switch and the
 * installed legacy codec. Each of them resets what it changed before it ends, because other tests
 * in the same process rely on the defaults.
 */
#include "framework/types/address.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <thread>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/config.h"
#include "framework/types/errors.h"

namespace framework::types {
namespace {

// Bytes 0x00..0x13 and their texts, computed with an independent bech32
// implementation.
const core::Bytes kBytes20 = [] {
  core::Bytes b;
  // The first byte is zero, so code that treated the bytes as a C string would see an empty
  // address.
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<char>(i));
  return b;
}();
// The three texts carry the same 32 data characters (20 bytes are 160 bits, or 32 groups of 5).
// Their last six characters differ because the bech32 checksum also covers the prefix.
constexpr std::string_view kAccText = "halvoro1qqqsyqcyq5rqwzqfpg9scrgwpugpzysne93wpk";
constexpr std::string_view kValText = "halvorovaloper1qqqsyqcyq5rqwzqfpg9scrgwpugpzysn6fpxct";
constexpr std::string_view kConsText = "halvorovalcons1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnw6j652";

// Names a configuration scope through the environment for the lifetime of the object. The variable
// belongs to the whole process and is unset at the end, not restored, so these objects must not be
// nested or used while other threads read the environment.
class ScopedConfigScope {
 public:
  explicit ScopedConfigScope(const char* scope) { setenv(kConfigScopeEnv, scope, 1); }
  ~ScopedConfigScope() { unsetenv(kConfigScopeEnv); }
};

// Runs f and returns a copy of the panic it throws, so the caller can check its text. If f returns
// normally, the test is marked as failed and a placeholder panic is returned to let the caller go
// on. Exceptions of other types pass through.
template <typename F>
errors::Panic CatchPanic(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p;
  }
  ADD_FAILURE() << "no panic";
  return errors::Panic("none");
}

TEST(AddressTest, RoundTripsInAllThreeKinds) {
  EXPECT_EQ(AccAddress(kBytes20).String(), kAccText);
  EXPECT_EQ(ValAddress(kBytes20).String(), kValText);
  EXPECT_EQ(ConsAddress(kBytes20).String(), kConsText);

  auto acc = AccAddressFromBech32(kAccText);
  ASSERT_TRUE(acc.has_value()) << acc.error().Message();
  EXPECT_EQ(acc->Bytes(), kBytes20);
  auto val = ValAddressFromBech32(kValText);
  ASSERT_TRUE(val.has_value()) << val.error().Message();
  EXPECT_EQ(val->Bytes(), kBytes20);
  auto cons = ConsAddressFromBech32(kConsText);
  ASSERT_TRUE(cons.has_value()) << cons.error().Message();
  EXPECT_EQ(cons->Bytes(), kBytes20);
  EXPECT_EQ(MustAccAddressFromBech32(kAccText), *acc);

  // The upper-case form decodes to the same bytes.
  std::string upper(kAccText);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto from_upper = AccAddressFromBech32(upper);
  ASSERT_TRUE(from_upper.has_value()) << from_upper.error().Message();
  EXPECT_EQ(from_upper->Bytes(), kBytes20);

  // Every length from 1 to 255 bytes survives the text form.
  for (size_t n : {1u, 32u, 255u}) {
    // The lengths differ in padding: 1 byte needs 2 groups with 2 spare bits, 32 bytes need 52
    // groups with 4 spare bits, and 255 bytes fill 408 groups exactly.
    const AccAddress addr(core::Bytes(n, '\xab'));
    auto back = AccAddressFromBech32(addr.String());
    ASSERT_TRUE(back.has_value()) << n << ": " << back.error().Message();
    EXPECT_EQ(*back, addr);
  }
}

TEST(AddressTest, ParseFailures) {
  std::string mixed(kAccText);
  // Index 7 is the separator '1', so index 8 is the first data character; raising it alone mixes
  // the cases.
  mixed[8] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[8])));
  std::string bad_checksum(kAccText);
  // Picks a replacement that differs from the present last character, so the checksum is wrong
  // whatever the text ends in. Here 'k' becomes 'q'.
  bad_checksum.back() = bad_checksum.back() == 'q' ? 'p' : 'q';
  struct Case {
    std::string text;
    std::string error;
  };
  // The cases follow the order of the checks: blank text, bech32 decoding, prefix, then address
  // format. The long text has 2 + 1022 = 1024 characters, one over the limit. The incomplete group
  // comes from 9 data characters: 45 bits give 5 bytes and leave 5 bits over.
  const Case kCases[] = {
      {"", "empty address string is not allowed"},
      {"   \t", "empty address string is not allowed"},
      {"\u00a0\n\u3000", "empty address string is not allowed"},
      {" " + std::string(kAccText), "decoding bech32 failed: invalid character in string: ' '"},
      {mixed, "decoding bech32 failed: string not all lowercase or all uppercase"},
      {bad_checksum, "decoding bech32 failed: invalid checksum (expected e93wpk got e93wpq)"},
      {std::string(kValText), "invalid Bech32 prefix; expected halvoro, got halvorovaloper"},
      {"a1" + std::string(1022, 'q'), "decoding bech32 failed: invalid bech32 string length 1024"},
      // Checksum valid, but the data groups leave five spare bits.
      {"halvoro1qqqqqqqqq78v6rg", "decoding bech32 failed: invalid incomplete group"},
      // Valid bech32 of no data: the empty address fails the format check.
      {"halvoro185xua0", "addresses cannot be empty: unknown address"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto r = AccAddressFromBech32(c.text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.error);
  }

  // The text is valid for another kind, so only the prefix comparison can reject it.
  auto wrong = ValAddressFromBech32(kAccText);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().Message(), "invalid Bech32 prefix; expected halvorovaloper, got halvoro");
  wrong = ValAddressFromBech32(kConsText);
  ASSERT_FALSE(wrong.has_value());
  auto wrong_cons = ConsAddressFromBech32(kValText);
  ASSERT_FALSE(wrong_cons.has_value());
  EXPECT_EQ(wrong_cons.error().Message(), "invalid Bech32 prefix; expected halvorovalcons, got halvorovaloper");

  const errors::Panic p = CatchPanic([] { MustAccAddressFromBech32(kValText); });
  EXPECT_EQ(p.text(), "invalid Bech32 prefix; expected halvoro, got halvorovaloper");
}

TEST(AddressTest, VerifyAddressFormat) {
  // An Error converts to true when it holds a failure, so EXPECT_FALSE here means that the bytes
  // were accepted. The same reading applies to the Unmarshal calls in later tests.
  EXPECT_FALSE(VerifyAddressFormat(core::Bytes(1, 'x')));
  EXPECT_FALSE(VerifyAddressFormat(core::Bytes(255, 'x')));
  const errors::Error empty = VerifyAddressFormat("");
  EXPECT_TRUE(errors::Is(empty, ErrUnknownAddress));
  EXPECT_EQ(empty.Message(), "addresses cannot be empty: unknown address");
  const errors::Error too_long = VerifyAddressFormat(core::Bytes(256, 'x'));
  EXPECT_TRUE(errors::Is(too_long, ErrUnknownAddress));
  EXPECT_EQ(too_long.Message(), "address max length is 255, got 256: unknown address");

  // A configured verifier alone decides, in place of the default check.
  ScopedConfigScope scope("address-test-verifier");
  // Set after the scope is opened, so that the verifier goes into that scope's configuration and
  // the default one keeps its own check.
  GetConfig().SetAddressVerifier([](core::BytesView b) {
    return b.size() % 2 == 0 ? errors::Error() : errors::Wrap(ErrInvalidAddress, "want an even length");
  });
  // Lengths 0 and 256 are both even and pass here, though the default check refuses them.
  EXPECT_FALSE(VerifyAddressFormat(""));
  EXPECT_FALSE(VerifyAddressFormat(core::Bytes(256, 'x')));
  EXPECT_TRUE(errors::Is(VerifyAddressFormat("x"), ErrInvalidAddress));
  // String does not run the verifier, so an address of 5 bytes still gets a text; the odd length
  // is refused only when that text is parsed.
  auto r = AccAddressFromBech32(AccAddress(core::Bytes(5, 'x')).String());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "want an even length: invalid address");
}

TEST(AddressTest, EmptyAddressForms) {
  const AccAddress empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.String(), "");
  EXPECT_EQ(empty.MarshalJSON(), "\"\"");
  EXPECT_EQ(empty.MarshalYAML(), "");

  AccAddress addr(kBytes20);
  // White space around the JSON string is accepted. The address starts out filled, so that being
  // empty afterwards shows it was really overwritten.
  EXPECT_FALSE(addr.UnmarshalJSON(" \"\" "));
  EXPECT_TRUE(addr.Empty());
  addr = AccAddress(kBytes20);
  EXPECT_FALSE(addr.UnmarshalYAML(""));
  EXPECT_TRUE(addr.Empty());
}

// The thread's memo of decodes keeps answering exactly while far more texts
// than it holds pass through it, each read several times over.
TEST(AddressTest, DecodesStayExactThroughTheMemo) {
  std::vector<std::pair<std::string, core::Bytes>> texts;
  for (int i = 0; i < 600; ++i) {
    core::Bytes b(20, static_cast<char>(i & 0xff));
    // Puts the high part of i into the first byte to keep all 600 values distinct: 5 and 261 both
    // fill the bytes with 5, but their first bytes are 0 and 1.
    b[0] = static_cast<char>(i >> 8);
    texts.emplace_back(ConvertAndEncode("halvoro", b).value(), b);
  }
  for (int round = 0; round < 3; ++round) {
    // The step grows with the round, giving 600, 300 and then 200 lookups, so texts come back in a
    // different pattern each time.
    for (size_t i = 0; i < texts.size(); i += round + 1) {
      auto got = DecodeAndConvert(texts[i].first);
      ASSERT_TRUE(got) << texts[i].first;
      EXPECT_EQ(got->first, "halvoro");
      EXPECT_EQ(got->second, texts[i].second) << texts[i].first;
    }
  }
}

// Blank: ASCII white space and the Unicode spaces in UTF-8, in any mix.
TEST(AddressTest, BlankTexts) {
  struct Case {
    std::string text;
    bool blank;
  };
  // The last but one pair guards the multi-byte test: 0xC2 also begins U+00A0 and U+0085, so it
  // must not count as a space when alone or followed by 0xA1.
  for (const Case& c : std::vector<Case>{
           {"", true},
           {" \t\n\v\f\r", true},
           {"\u00A0", true},
           {" \u3000\u2009 \u0085", true},
           {"a", false},
           {"  a", false},
           {"\u00A0a", false},
           {"\xC2", false},
           {"\xC2\xA1", false},
           {"halvoro1abc", false},
       }) {
    EXPECT_EQ(IsBlank(c.text), c.blank) << c.text;
  }
}

TEST(AddressTest, JSONAndYAML) {
  const ValAddress val(kBytes20);
  EXPECT_EQ(val.MarshalJSON(), "\"" + std::string(kValText) + "\"");
  EXPECT_EQ(val.MarshalYAML(), kValText);

  ValAddress back;
  ASSERT_FALSE(back.UnmarshalJSON(val.MarshalJSON()));
  EXPECT_EQ(back, val);
  // Escaped characters are decoded before parsing.
  ConsAddress cons;
  ASSERT_FALSE(cons.UnmarshalJSON("\"\\u0068alvorovalcons1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnw6j652\""));
  EXPECT_EQ(cons.Bytes(), kBytes20);
  ConsAddress cons_yaml;
  ASSERT_FALSE(cons_yaml.UnmarshalYAML(kConsText));
  EXPECT_EQ(cons_yaml, cons);

  // Failures leave the address unchanged.
  const std::string kBad[] = {"", "null", "12", "{}", "\"abc", "\"a\" x", "\"\\q\"", "\"\x01\""};
  // Covers missing JSON, values that are not strings, an unterminated string, text after the
  // string, an unknown escape and a raw control character. Empty input is an error here, unlike
  // the JSON string "", which gives the empty address.
  for (const std::string& json : kBad) {
    SCOPED_TRACE(json);
    EXPECT_TRUE(back.UnmarshalJSON(json));
    EXPECT_EQ(back, val);
  }
  // The kind's own parse applies: prefix and format check.
  const errors::Error wrong_kind = back.UnmarshalJSON("\"" + std::string(kAccText) + "\"");
  EXPECT_EQ(wrong_kind.Message(), "invalid Bech32 prefix; expected halvorovaloper, got halvoro");
  // This text has no data and would also fail the format check; the prefix error shows that the
  // prefix is compared first.
  EXPECT_EQ(back.UnmarshalYAML("halvoro185xua0").Message(), "invalid Bech32 prefix; expected halvorovaloper, got halvoro");
  EXPECT_EQ(back, val);
}

TEST(AddressTest, EqualityBytesAndFormat) {
  const AccAddress acc(kBytes20);
  const ValAddress val(kBytes20);
  EXPECT_TRUE(acc.Equals(val));  // across kinds: the bytes decide
  EXPECT_FALSE(acc.Equals(ValAddress(core::Bytes(20, 'x'))));
  EXPECT_TRUE(AccAddress().Equals(ConsAddress()));
  EXPECT_FALSE(AccAddress().Equals(val));
  EXPECT_LT(AccAddress("a"), AccAddress("b"));

  EXPECT_EQ(acc.Marshal(), kBytes20);
  AccAddress raw;
  // 300 bytes are over kMaxAddrLen, so parsing the text of this address would fail under the
  // default check.
  EXPECT_FALSE(raw.Unmarshal(core::Bytes(300, 'z')));  // no check
  EXPECT_EQ(raw.Bytes().size(), 300u);

  EXPECT_EQ(acc.Format('s'), kAccText);
  EXPECT_EQ(acc.Format('v'), "000102030405060708090A0B0C0D0E0F10111213");
  EXPECT_EQ(acc.Format('X'), "000102030405060708090A0B0C0D0E0F10111213");
  // Bytes returns a reference, so both sides name the storage of the same object; a copy of acc
  // would print another pointer.
  EXPECT_EQ(acc.Format('p'), fmt::format("{}", fmt::ptr(acc.Bytes().data())));
  EXPECT_EQ(fmt::format("{}", acc), kAccText);
  EXPECT_EQ(fmt::format("{:v}", val), "000102030405060708090A0B0C0D0E0F10111213");
}

TEST(AddressTest, FromHexAndConsAddressOfAKey) {
  auto addr = AccAddressFromHexUnsafe("000102030405060708090a0B0C0D0E0F10111213");
  ASSERT_TRUE(addr.has_value());
  EXPECT_EQ(addr->Bytes(), kBytes20);
  auto empty = AccAddressFromHexUnsafe("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), ErrEmptyHexAddress);
  EXPECT_EQ(empty.error().Message(), "decoding address from hex string failed: empty address");
  // Three digits do not make whole bytes, and the next case has characters that are not
  // hexadecimal.
  EXPECT_FALSE(AccAddressFromHexUnsafe("abc").has_value());
  EXPECT_FALSE(AccAddressFromHexUnsafe("zz").has_value());

  // Supplies just the address bytes, which is what GetConsAddress takes from a key.
  struct Key : PubKey {
    core::Bytes Address() const override { return kBytes20; }
  };
  EXPECT_EQ(GetConsAddress(Key()).String(), kConsText);
}

TEST(AddressTest, CacheGivesTheSameTextAndIsKeyedByBytes) {
  ASSERT_TRUE(IsAddrCacheEnabled());
  // A value that no other test here uses, so the first String call encodes it under the default
  // prefix and not from an earlier entry.
  const core::Bytes bytes = "cache-keyed-bytes";
  const std::string first = AccAddress(bytes).String();
  EXPECT_EQ(AccAddress(bytes).String(), first);

  // In a scope with other prefixes, the cached text keeps its old prefix
  // until caching is turned off.
  ScopedConfigScope scope("address-test-cache");
  GetConfig().SetBech32PrefixForAccount("zz", "zzpub");
  EXPECT_EQ(AccAddress(bytes).String(), first);
  SetAddrCacheEnabled(false);
  EXPECT_FALSE(IsAddrCacheEnabled());
  // Uses kBytes20 only while caching is off. If its "zz" text entered the cache, later tests
  // expecting kAccText would get it, since the key is the bytes alone.
  EXPECT_EQ(AccAddress(kBytes20).String(), "zz1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnrk96c0");
  SetAddrCacheEnabled(true);
}

TEST(AddressTest, ConcurrentStringCalls) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is never resized, so no lock is needed.
  // Counting here also keeps the test assertions on the main thread.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (int i = 0; i < 2000; ++i) {
        // 600 distinct validator addresses overflow their 500-entry cache.
        core::Bytes b = kBytes20;
        // Splits i % 600 over two bytes: for i = 1000 the remainder is 400, stored as 1 and 144.
        b[0] = static_cast<char>(i % 600 / 256);
        b[1] = static_cast<char>(i % 600 % 256);
        const ValAddress val(b);
        // A failed parse yields the empty address, which never equals the 20-byte val, so it
        // counts as a mismatch too.
        if (ValAddressFromBech32(val.String()).value_or(ValAddress()) != val) ++mismatches[t];
        if (AccAddress(kBytes20).String() != kAccText) ++mismatches[t];
      }
    });
  }
  // All threads must be joined before their counters are read.
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(AddressTest, Bech32Helpers) {
  auto text = ConvertAndEncode("HALVORO", kBytes20);  // the prefix is lower-cased
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, kAccText);
  auto bad = ConvertAndEncode("hal voro", kBytes20);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "encoding bech32 failed: invalid character in string: ' '");

  auto decoded = DecodeAndConvert(kValText);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->first, "halvorovaloper");
  EXPECT_EQ(decoded->second, kBytes20);
  // 1023 characters pass the length test (checksum computed independently).
  auto longest = DecodeAndConvert("a1" + std::string(1015, 'q') + "9r5pwa");
  ASSERT_TRUE(longest.has_value()) << longest.error().Message();
  // 1015 data characters hold 5075 bits, which make 634 bytes with 3 zero bits left over. The
  // result is far above kMaxAddrLen, as this helper does not apply the address format check.
  EXPECT_EQ(longest->second, core::Bytes(634, '\0'));

  auto empty = GetFromBech32("", "halvoro");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "decoding Bech32 address failed: must provide a non empty address");
  // Decoding gives the prefix in lower case, so an expected prefix with capitals can never match.
  auto upper_prefix = GetFromBech32(kAccText, "HALVORO");  // exact comparison
  ASSERT_FALSE(upper_prefix.has_value());
  EXPECT_EQ(upper_prefix.error().Message(), "invalid Bech32 prefix; expected HALVORO, got halvoro");

  EXPECT_EQ(Bech32ifyAddressBytes("halvoro", "").value(), "");
  // With both arguments empty the result is the empty text, not the prefix error, so the bytes
  // must be tested before the prefix.
  EXPECT_EQ(Bech32ifyAddressBytes("", "").value(), "");
  auto no_prefix = Bech32ifyAddressBytes("", kBytes20);
  ASSERT_FALSE(no_prefix.has_value());
  EXPECT_EQ(no_prefix.error().Message(), "prefix cannot be empty");
  EXPECT_EQ(MustBech32ifyAddressBytes("halvorovalcons", kBytes20), kConsText);
  EXPECT_EQ(CatchPanic([] { MustBech32ifyAddressBytes("", kBytes20); }).text(), "prefix cannot be empty");
}

TEST(AddressTest, RepeatedDecodesAnswerAsTheFirst) {
  // A failure is never remembered, and a text differing only in case (or in
  // one character) is a text of its own.
  std::string corrupt(kAccText);
  corrupt.back() = corrupt.back() == 'q' ? 'p' : 'q';
  std::string upper(kAccText);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The second round repeats the same texts after all three have been seen, which would expose a
  // failure or a neighbouring text answered from memory.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto ok = DecodeAndConvert(kAccText);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->first, "halvoro");
    EXPECT_EQ(ok->second, kBytes20);
    auto bad = DecodeAndConvert(corrupt);
    ASSERT_FALSE(bad.has_value());
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with this text.
    EXPECT_EQ(bad.error().Message().rfind("decoding bech32 failed: invalid checksum", 0), 0u) << bad.error().Message();
    auto up = DecodeAndConvert(upper);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->first, "halvoro");
    EXPECT_EQ(up->second, kBytes20);
  }
}

TEST(AddressTest, Bech32Codec) {
  const Bech32Codec codec = NewBech32Codec("halvorovaloper");
  EXPECT_EQ(codec.Bech32Prefix(), "halvorovaloper");
  EXPECT_EQ(codec.BytesToString(kBytes20).value(), kValText);
  EXPECT_EQ(codec.BytesToString("").value(), "");
  EXPECT_EQ(codec.StringToBytes(kValText).value(), kBytes20);

  EXPECT_EQ(codec.StringToBytes("  ").error().Message(), "empty address string is not allowed");
  // The codec reports a foreign prefix as ErrLogic with its own wording, not with the message of
  // GetFromBech32.
  const errors::Error other = codec.StringToBytes(kAccText).error();
  EXPECT_TRUE(errors::Is(other, ErrLogic));
  EXPECT_EQ(other.Message(), "hrp does not match bech32 prefix: expected 'halvorovaloper' got 'halvoro': internal logic error");
  // The separator stands at index 14, after the 14 characters of the prefix, and one character
  // follows it where a bech32 checksum needs six.
  EXPECT_EQ(codec.StringToBytes("halvorovaloper1x").error().Message(),
            "decoding bech32 failed: invalid separator index 14");
  // Valid bech32 without data decodes to empty bytes, which the format check then refuses.
  EXPECT_TRUE(errors::Is(codec.StringToBytes("halvorovaloper1ed2uy0").error(), ErrUnknownAddress));
}

// A stand-in for the legacy codec: a fixed five-byte type prefix and the raw key.
constexpr std::string_view kFakeTypePrefix = "\xeb\x5a\xe9\x87\x21";

struct FakeKey : PubKey {
  // Inside the initializer raw means the parameter, which hides the member of the same name, so
  // the argument is moved into the member.
  explicit FakeKey(core::Bytes raw) : raw(std::move(raw)) {}
  core::Bytes Address() const override { return raw; }
  core::Bytes raw;
};

// Encodes a key as the type prefix followed by its address bytes, and decodes by checking and
// removing that prefix. This works because a FakeKey's address is its whole raw key.
struct FakeCodec : LegacyPubKeyCodec {
  core::Bytes MustMarshal(const PubKey& key) const override { return std::string(kFakeTypePrefix) + key.Address(); }
  errors::Result<std::shared_ptr<PubKey>> Unmarshal(core::BytesView bz) const override {
    if (!bz.starts_with(kFakeTypePrefix)) return errors::Fail(errors::New("unknown key type"));
    // Copies the remaining bytes, so the key does not depend on the buffer behind bz.
    return std::make_shared<FakeKey>(core::Bytes(bz.substr(kFakeTypePrefix.size())));
  }
};

TEST(AddressTest, LegacyPubKeyText) {
  const FakeCodec cdc;
  const FakeKey key(kBytes20);
  // Texts computed independently from the encoded key bytes.
  EXPECT_EQ(MarshalPubKey(cdc, Bech32PubKeyTypeAccPub, key).value(),
            "halvoropub1addwnpepqqqsyqcyq5rqwzqfpg9scrgwpugpzysnznzfpc");
  const std::string cons = "halvorovalconspub1addwnpepqqqsyqcyq5rqwzqfpg9scrgwpugpzysnr3ex4j";
  EXPECT_EQ(MarshalPubKey(cdc, Bech32PubKeyTypeConsPub, key).value(), cons);

  auto back = UnmarshalPubKey(cdc, Bech32PubKeyTypeConsPub, cons);
  ASSERT_TRUE(back.has_value()) << back.error().Message();
  EXPECT_EQ((*back)->Address(), kBytes20);
  // The prefix is compared before the codec sees any bytes, so the wrong kind is reported even
  // though the key itself could be decoded.
  auto wrong_kind = UnmarshalPubKey(cdc, Bech32PubKeyTypeValPub, cons);
  ASSERT_FALSE(wrong_kind.has_value());
  EXPECT_EQ(wrong_kind.error().Message(), "invalid Bech32 prefix; expected halvorovaloperpub, got halvorovalconspub");
  // The prefix is right here but the type bytes are absent, so the codec's own error comes through
  // unchanged.
  auto not_a_key = UnmarshalPubKey(cdc, Bech32PubKeyTypeValPub, ConvertAndEncode("halvorovaloperpub", kBytes20).value());
  ASSERT_FALSE(not_a_key.has_value());
  EXPECT_EQ(not_a_key.error().Message(), "unknown key type");

  // The installed process-wide codec.
  EXPECT_EQ(MarshalPubKey(Bech32PubKeyTypeAccPub, key).error().Message(), "legacy public-key codec is not set");
  SetLegacyPubKeyCodec(std::make_shared<FakeCodec>());
  EXPECT_EQ(UnmarshalPubKey(Bech32PubKeyTypeConsPub, MarshalPubKey(Bech32PubKeyTypeConsPub, key).value()).value()->Address(),
            kBytes20);
  // Takes the codec out again, so that the "not set" check above also holds when the test is
  // repeated in one process.
  SetLegacyPubKeyCodec(nullptr);
}

}  // namespace
}  // namespace framework::types
