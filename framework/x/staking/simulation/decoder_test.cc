// The staking store decoder over fixed encodings (written out by hand from
// the wire format, see each vector) and over records the keeper stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/testutil_test.h"
#include "framework/x/staking/simulation/simulation.h"

namespace framework::x::staking::simulation {
namespace {

using keeper::testutil::Fixture;
using keeper::testutil::PanicText;

// The result is unwrapped unchecked, so a literal that does not decode stops the test here and is
// not passed on as an empty value.
core::Bytes Unhex(std::string_view hex) { return core::HexDecode(hex).value(); }

// Runs the decoder on one pair of records and unwraps its text. An empty keyB stands for "same key
// as A", so a pair whose second key is really empty can't be expressed through this helper and has
// to call the decoder directly.
std::string Decode(const sim::StoreDecoder& dec, std::string_view keyA, const core::Bytes& a, const core::Bytes& b,
                   std::string_view keyB = "") {
  auto out = dec(sim::KVPair{core::Bytes(keyA), a}, sim::KVPair{core::Bytes(keyB.empty() ? keyA : keyB), b});
  return out.value();
}

TEST(StakingStoreDecoder, FixedEncodingsByArea) {
  Fixture f;
  // The decoder parses with the fixture's codec, so the fixture has to stay alive for as long as
  // the decoder is used.
  const sim::StoreDecoder dec = NewDecodeStore(f.cdc);
  struct Case {
    std::string name;
    std::string key;
    std::string a, b;  // hexadecimal values
    std::string want;
  };
  // IntProto {1: "100"} / {1: "250"}; Delegation {d1, v1, 1.5 scaled};
  // UnbondingDelegation {d1, v1, [{5, 1700000000 s + 500 ns, 10, 7, id 3}]};
  // Redelegation {d1, vs, vd, [{9, 86400 s, 4, 4.0 scaled, id 2}]};
  // Params {3600 s, 100, 7, 0, stake, "0", 1000000stake}.
  const std::string del = "0a026431120276311a1331353030303030303030303030303030303030";
  const std::string ubd = "0a026431120276311a16080512090880e2cfaa0610f4031a0231302201372803";
  const std::string red = "0a026431120276731a0276642222080912040880a3051a01342213343030303030303030303030303030303030302802";
  const std::string params = "0a0308901c106418072a057374616b653201303a100a057374616b65120731303030303030";
  // The wanted text is A's rendering, a newline, then B's. An empty value is a valid record with
  // its fields unset: a total power prints as <nil>, a delegation as two empty strings and <nil>.
  // Areas without a record type print their bytes as uppercase hex, so 0a1b becomes 0A1B and an
  // empty value an empty line. The key letters after the prefix byte are not hex digits, because a
  // C++ hex escape swallows each hex digit that follows it.
  const std::vector<Case> cases = {
      {"total power", "\x12", "0a03313030", "0a03323530", "100\n250"},
      {"total power empty", "\x12", "", "", "<nil>\n<nil>"},
      {"cons index raw", std::string("\x22\x05", 2), "0a1b", "ff", "0A1B\nFF"},
      {"power index raw", "\x23zz", "0a1b", "", "0A1B\n"},
      {"last power raw bytes", "\x11k", "0a0208", "0a0210", "0A0208\n0A0210"},
      {"delegation", "\x31k", del, "", "{d1 v1 1.500000000000000000}\n{  <nil>}"},
      {"unbonding", "\x32k", ubd, ubd,
       "{d1 v1 [{5 2023-11-14T22:13:20.0000005Z 10 7 3 0}]}\n{d1 v1 [{5 2023-11-14T22:13:20.0000005Z 10 7 3 0}]}"},
      {"unbonding index, empty values", "\x33k", "", "", "{  []}\n{  []}"},
      {"redelegation", "\x34k", red, "", "{d1 vs vd [{9 1970-01-02T00:00:00Z 4 4.000000000000000000 2 0}]}\n{   []}"},
      {"redelegation source index", "\x35k", "", red,
       "{   []}\n{d1 vs vd [{9 1970-01-02T00:00:00Z 4 4.000000000000000000 2 0}]}"},
      {"params", "\x51", params, params,
       "{1h0m0s 100 7 0 stake 0.000000000000000000 1000000stake}\n"
       "{1h0m0s 100 7 0 stake 0.000000000000000000 1000000stake}"},
  };
  // The cases share one assertion, so the trace is what names the failing area.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(dec, c.key, Unhex(c.a), Unhex(c.b)), c.want);
  }
}

// Both values are decoded as the type that key A's first byte selects; key B takes no part in the
// choice.
TEST(StakingStoreDecoder, OnlyTheFirstKeyChoosesTheArea) {
  Fixture f;
  const sim::StoreDecoder dec = NewDecodeStore(f.cdc);
  const core::Bytes del = Unhex("0a026431120276311a1331353030303030303030303030303030303030");
  // B's key starts with 0x21, the validator area, yet its value still comes out as a delegation
  // because A's key starts with 0x31.
  EXPECT_EQ(Decode(dec, "\x31k", del, del, "\x21other"), "{d1 v1 1.500000000000000000}\n{d1 v1 1.500000000000000000}");
  // B's key may even be empty.
  auto out = dec(sim::KVPair{"\x12", ""}, sim::KVPair{"", ""});
  EXPECT_EQ(out.value(), "<nil>\n<nil>");
}

// Pins the full text of a validator, field by field, after a trip through the stored encoding.
// Fields get distinct values where possible, so that two swapped fields would change the text.
TEST(StakingStoreDecoder, ValidatorRecordText) {
  Fixture f;
  auto v = st::NewValidator(f.ValText(core::Bytes(20, '\x07')),
                            crypto::keys::NewPubKey(crypto::keys::kEd25519, core::Bytes(32, '\x01')),
                            st::NewDescription("m", "i", "w", "s", "d"))
               .value();
  v.Status = st::Bonded;
  v.Tokens = math::NewInt(100);
  v.DelegatorShares = math::LegacyNewDec(100);
  v.UnbondingHeight = 7;
  v.UnbondingTime = core::Time::Unix(10, 0);
  // The second argument counts decimals: (1, 1) is 0.1, (2, 1) is 0.2 and (1, 2) is 0.01, which
  // print below with 18 decimals in the order rate, maximum rate, maximum change.
  v.Commission = st::NewCommission(math::LegacyNewDecWithPrec(1, 1), math::LegacyNewDecWithPrec(2, 1),
                                   math::LegacyNewDecWithPrec(1, 2));
  v.UnbondingIds = {4, 9};
  // The key prints as its type name and the base64 of its 32 bytes. The 1 and the 0 before the id
  // list are not set by this test; they are what a validator from NewValidator prints.
  const std::string want = "{" + f.ValText(core::Bytes(20, '\x07')) +
                           " {/halvoro.crypto.ed25519.PubKey AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=} false"
                           " BOND_STATUS_BONDED 100 100.000000000000000000 {m i w s d} 7 1970-01-01T00:00:10Z"
                           " {{0.100000000000000000 0.200000000000000000 0.010000000000000000} 1970-01-01T00:00:00Z}"
                           " 1 0 [4 9]}";
  // Uses the store's own validator encoding, so the decoder is tested on the bytes a real record
  // would have.
  const core::Bytes bz = st::MustMarshalValidator(v);
  EXPECT_EQ(Decode(NewDecodeStore(f.cdc), "\x21k", bz, bz), want + "\n" + want);
}

TEST(StakingStoreDecoder, PanicsOutsideTheTable) {
  Fixture f;
  const sim::StoreDecoder dec = NewDecodeStore(f.cdc);
  // Each of these prefixes must be refused by name; 0x00 and 0xff add the two ends of the byte
  // range.
  for (unsigned p : {0x36u, 0x37u, 0x38u, 0x39u, 0x41u, 0x42u, 0x43u, 0x50u, 0x61u, 0x71u, 0x91u, 0x92u, 0x93u, 0x94u,
                     0x95u, 0x00u, 0xffu}) {
    // Built by length, since a key made from the literal "\x00" would end at its zero byte, come
    // out empty and reach the other panic, "empty staking key". The cast is needed because values
    // from 0x80 up do not fit a signed char.
    const std::string key(1, static_cast<char>(p));
    EXPECT_EQ(PanicText([&] { (void)dec(sim::KVPair{key, ""}, sim::KVPair{key, ""}); }),
              fmt::format("invalid staking key prefix {:02X}", p));
  }
  // A's key is examined even when B's is usable: an empty first key has no prefix byte to choose
  // by.
  EXPECT_EQ(PanicText([&] { (void)dec(sim::KVPair{"", ""}, sim::KVPair{"\x21", ""}); }), "empty staking key");
  // A value that is no record of its area: the codec's error.
  const std::string bad = PanicText([&] { (void)dec(sim::KVPair{"\x31", "\xff\xff"}, sim::KVPair{"\x31", ""}); });
  // The helper answers "no panic" when nothing was thrown. Comparing for inequality demands a
  // panic without tying the test to the codec's wording.
  EXPECT_NE(bad, "no panic");
  EXPECT_NE(PanicText([&] { (void)dec(sim::KVPair{"\x12", Unhex("0a0178")}, sim::KVPair{"\x12", ""}); }),
            "no panic");  // IntProto "x"
}

// Registration writes the decoder under "staking" and replaces what stood there.
TEST(StakingStoreDecoder, RegisteredUnderTheStoreName) {
  Fixture f;
  sim::StoreDecoderRegistry reg;
  // A decoder that is already registered and answers "old", so that the test can tell replacement
  // from keeping the first entry.
  reg["staking"] = [](const sim::KVPair&, const sim::KVPair&) -> errors::Result<std::string> { return "old"; };
  RegisterStoreDecoder(reg, f.cdc);
  ASSERT_EQ(reg.size(), 1u);
  // Two empty total-power values give "<nil>" twice, which only the new decoder would answer.
  EXPECT_EQ(reg.at("staking")(sim::KVPair{"\x12", ""}, sim::KVPair{"\x12", ""}).value(), "<nil>\n<nil>");
}

}  // namespace
}  // namespace framework::x::staking::simulation
