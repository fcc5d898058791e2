/*
 * Exercises the bank's stateless helpers: metadata checks, the balance codec, registered errors,
 * balance order, multi-send parts, parameters, events and restriction chains. Most tests run a
 * table of cases and compare the exact error text, with an empty text meaning success. Since
 * checks stop at the first failure, those texts also pin the order of the checks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/types/address.h"
#include "framework/types/errors.h"
#include "framework/x/bank/types/balance.h"
#include "framework/x/bank/types/errors.h"
#include "framework/x/bank/types/events.h"
#include "framework/x/bank/types/keys.h"
#include "framework/x/bank/types/metadata.h"
#include "framework/x/bank/types/msgs.h"
#include "framework/x/bank/types/params.h"
#include "framework/x/bank/types/restrictions.h"
#include "halvoro/bank/v1beta1/bank.pb.h"

namespace framework::x::bank::types {
namespace {

using framework::types::AccAddress;
using framework::types::Coins;
using framework::types::NewInt64Coin;

// The name and symbol are always filled in, so a case fails only through what it passes or later
// overwrites. The aliases go to the first unit alone.
halvoro::bank::v1beta1::Metadata Meta(std::string base, std::string display,
                                      std::vector<std::pair<std::string, uint32_t>> units,
                                      std::vector<std::string> firstAliases = {}) {
  halvoro::bank::v1beta1::Metadata m;
  m.set_name("Stake");
  m.set_symbol("STK");
  m.set_base(std::move(base));
  m.set_display(std::move(display));
  for (size_t i = 0; i < units.size(); ++i) {
    auto* u = m.add_denom_units();
    u->set_denom(units[i].first);
    u->set_exponent(units[i].second);
    if (i == 0) {
      for (const auto& a : firstAliases) u->add_aliases(a);
    }
  }
  return m;
}

TEST(BankTypes, MetadataValidation) {
  struct Case {
    std::string name;
    halvoro::bank::v1beta1::Metadata m;
    std::string want;  // empty: valid
  };
  auto blankName = Meta("ustake", "ustake", {{"ustake", 0}});
  blankName.set_name("   ");
  auto blankSymbol = Meta("ustake", "ustake", {{"ustake", 0}});
  blankSymbol.set_symbol("\t");
  auto unicodeBlankName = Meta("ustake", "ustake", {{"ustake", 0}});
  // A no-break space and an ideographic space: blankness covers Unicode white space, not just the
  // ASCII characters of the two cases above.
  unicodeBlankName.set_name("\u00A0\u3000");
  // Several rows pin an order or a limit of the rules. With exponents 0, 6, 6 the repeated
  // denomination goes unreported because the exponent test comes first. Two blank aliases are
  // reported as blank, not as repeated, since the first is refused before it is remembered. An
  // alias may equal another unit's denomination, but cannot stand in for the display unit.
  std::vector<Case> cases = {
      {"only the base unit, displayed", Meta("ustake", "ustake", {{"ustake", 0}}), ""},
      {"three units", Meta("ustake", "stake", {{"ustake", 0}, {"mstake", 3}, {"stake", 6}}), ""},
      {"blank name", blankName, "name field cannot be blank"},
      {"unicode-blank name", unicodeBlankName, "name field cannot be blank"},
      {"blank symbol", blankSymbol, "symbol field cannot be blank"},
      {"invalid base", Meta("1x", "stake", {{"1x", 0}}), "invalid metadata base denom: invalid denom: 1x"},
      {"invalid display", Meta("ustake", "s", {{"ustake", 0}}), "invalid metadata display denom: invalid denom: s"},
      {"first unit not the base", Meta("ustake", "stake", {{"stake", 0}, {"ustake", 6}}),
       "metadata's first denomination unit must be the one with base denom 'ustake'"},
      {"base exponent not zero", Meta("ustake", "ustake", {{"ustake", 1}}),
       "the exponent for base denomination unit ustake must be 0"},
      {"exponents 0, 6, 6", Meta("ustake", "stake", {{"ustake", 0}, {"stake", 6}, {"stake", 6}}),
       "denom units should be sorted asc by exponent"},
      {"base repeated", Meta("ustake", "ustake", {{"ustake", 0}, {"ustake", 6}}), "duplicate denomination unit ustake"},
      {"display only an alias", Meta("ustake", "stake", {{"ustake", 0}}, {"stake"}),
       "metadata must contain a denomination unit with display denom 'stake'"},
      {"no units", Meta("ustake", "ustake", {}), "metadata must contain a denomination unit with display denom 'ustake'"},
      {"alias repeated", Meta("ustake", "ustake", {{"ustake", 0}}, {"micro", "micro"}),
       "duplicate denomination unit alias micro"},
      {"blank alias", Meta("ustake", "ustake", {{"ustake", 0}}, {" ", " "}), "alias for denom unit ustake cannot be blank"},
      {"alias repeating a unit", Meta("ustake", "stake", {{"ustake", 0}, {"stake", 6}}, {"stake"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto err = ValidateMetadata(c.m);
    EXPECT_EQ(err.Message(), c.want);
  }
  // Called directly, the unit check gives its own prefix only; ValidateMetadata would pass the
  // same text on without adding to it.
  halvoro::bank::v1beta1::DenomUnit bad;
  bad.set_denom("!");
  EXPECT_EQ(ValidateDenomUnit(bad).Message(), "invalid denom unit: invalid denom: !");
}

// Values as the store holds them; the Coin records are hand-encoded
// protobuf (field 1 "denom", field 2 "amount", both length-delimited).
TEST(BankTypes, BalanceValueCodec) {
  const auto& vc = BalanceValueCodec();
  EXPECT_EQ(vc.ValueType(), "math.Int");
  // Encoding yields the bare decimal text, so the Coin form is only ever read by this codec and
  // never written.
  auto enc = vc.Encode(math::NewInt(700));
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, "700");

  struct Case {
    std::string name;
    std::string bytes;
    std::string want;  // the amount, or "error: <text>"
  };
  // Two bytes of tag and length plus 5 for the denomination, then two plus 3 for the amount, make
  // 12. The literal is split before 700 because a hex escape would otherwise swallow the digits
  // that follow it.
  const std::string coinRecord = std::string("\x0a\x05stake\x12\x03" "700", 12);
  // Here the first split is needed as well, since the a of atm is a hex digit. The length is 2 + 3
  // + 2 + 2 = 9.
  const std::string otherDenom = std::string("\x0a\x03" "atm\x12\x02" "42", 9);
  // The row that fits neither form announces 9 bytes of denomination but holds only 5, so the
  // protobuf parse fails and its error is the one reported.
  std::vector<Case> cases = {
      {"decimal text", "700", "700"},
      {"coin record", coinRecord, "700"},
      {"coin record of another denomination", otherDenom, "42"},
      {"neither", "\x0a\x09stake", "error: proto: cannot parse invalid wire-format data"},
      {"record without amount", std::string("\x0a\x05stake", 7), "error: coin record has no amount"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = vc.Decode(c.bytes);
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(v);
      // The marker "error: " is 7 characters long; what follows it is the expected message.
      EXPECT_EQ(v.error().Message(), c.want.substr(7));
    } else {
      ASSERT_TRUE(v) << v.error().Message();
      EXPECT_EQ(v->String(), c.want);
    }
  }
}

// Clients see the codespace and code, so a renumbered error would change what they receive; the
// table holds each pair fixed.
TEST(BankTypes, RegisteredErrors) {
  struct Case {
    const errors::Error* err;
    uint32_t code;
    std::string text;
  };
  std::vector<Case> cases = {
      {&ErrNoInputs, 2, "no inputs to send transaction"},
      {&ErrNoOutputs, 3, "no outputs to send transaction"},
      {&ErrInputOutputMismatch, 4, "sum inputs != sum outputs"},
      {&ErrSendDisabled, 5, "send transactions are disabled"},
      {&ErrDenomMetadataNotFound, 6, "client denom metadata not found"},
      {&ErrInvalidKey, 7, "invalid key"},
      {&ErrDuplicateEntry, 8, "duplicate entry"},
      {&ErrMultipleSenders, 9, "multiple senders not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto info = errors::ACIInfo(*c.err, false);
    EXPECT_EQ(info.codespace, "bank");
    EXPECT_EQ(info.code, c.code);
    EXPECT_EQ(info.log, c.text);
    // None of these errors has a gRPC status of its own, so each one maps to Unknown.
    EXPECT_EQ(errors::GRPCStatusOf(*c.err).code, errors::kGrpcUnknown);
  }
}

TEST(BankTypes, BalanceValidationAndOrder) {
  AccAddress a(std::string(20, '\x01'));
  // The same bytes under another prefix: the text is well-formed bech32, so only the prefix check
  // can refuse it.
  const std::string valoper = framework::types::MustBech32ifyAddressBytes("halvorovaloper", a.Bytes());
  struct Case {
    std::string name;
    Balance b;
    std::string want;
  };
  // A balance without coins is valid, while a listed coin of amount zero is not.
  std::vector<Case> cases = {
      {"valid", Balance(a.String(), Coins{NewInt64Coin("stake", 5)}), ""},
      {"no coins", Balance(a.String(), Coins{}), ""},
      {"blank address", Balance("  ", Coins{}), "empty address string is not allowed"},
      {"other prefix", Balance(valoper, Coins{}), "invalid Bech32 prefix; expected halvoro, got halvorovaloper"},
      {"zero coin", Balance(a.String(), Coins{NewInt64Coin("stake", 0)}), "coin 0stake amount is not positive"},
      {"unsorted", Balance(a.String(), Coins{NewInt64Coin("zzz", 1), NewInt64Coin("aaa", 1)}),
       "denomination aaa is not sorted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.b.Validate().Message(), c.want);
  }

  // Unsigned byte order; a prefix first.
  std::vector<Balance> bs = {Balance("ff", {}), Balance("01 02", {}), Balance("01", {}), Balance("80", {})};
  // Decoded addresses, matched to the balances by index. The texts in bs are mere labels here; the
  // sorter compares these bytes.
  std::vector<core::Bytes> addrs = {"\xff", "\x01\x02", "\x01", "\x80"};
  balanceByAddress sorter(bs, addrs);
  ASSERT_EQ(sorter.Len(), 4u);
  EXPECT_TRUE(sorter.Less(3, 0));
  sorter.Sort();
  std::vector<std::string> order;
  for (const auto& b : bs) order.push_back(b.Address);
  // Compared as signed characters, 80 and ff would come before 01, so this order shows that the
  // bytes count as unsigned.
  EXPECT_EQ(order, (std::vector<std::string>{"01", "01 02", "80", "ff"}));
  // Both sequences have to move together, or later comparisons would read the address of a
  // different balance.
  EXPECT_EQ(addrs, (std::vector<core::Bytes>{"\x01", "\x01\x02", "\x80", "\xff"}));
}

TEST(BankTypes, MultiSendPartsAndParams) {
  AccAddress a(std::string(20, '\x01')), b(std::string(20, '\x02'));
  Coins ten{NewInt64Coin("stake", 10)};
  Input in = NewInput(a, ten);
  EXPECT_EQ(in.Address, a.String());
  struct Case {
    std::string name;
    Input in;
    std::vector<Output> outs;
    std::string want;
  };
  // The balanced row splits 10 into 4 and 6 for the same recipient, so repeated output addresses
  // are allowed. The empty input is refused for its coins before any sum is made, though the sum
  // of its missing outputs would match it.
  std::vector<Case> cases = {
      {"balanced", in, {NewOutput(b, Coins{NewInt64Coin("stake", 4)}), NewOutput(b, Coins{NewInt64Coin("stake", 6)})}, ""},
      {"mismatch", in, {NewOutput(b, Coins{NewInt64Coin("stake", 9)})}, "sum inputs != sum outputs"},
      {"no outputs", in, {}, "sum inputs != sum outputs"},
      {"bad input address", Input{"nope", ten}, {NewOutput(b, ten)},
       "invalid input address: decoding bech32 failed: invalid bech32 string length 4: invalid address"},
      {"empty input coins", Input{a.String(), Coins{}}, {}, ": invalid coins"},
      {"bad output address", in, {Output{"", ten}}, "invalid output address: empty address string is not allowed: invalid address"},
      {"zero output coin", in, {Output{b.String(), Coins{NewInt64Coin("stake", 0)}}}, "0stake: invalid coins"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidateInputOutputs(c.in, c.outs).Message(), c.want);
  }
  // The mismatch comes back as the registered error itself, so callers can test for its kind.
  EXPECT_TRUE(errors::Is(ValidateInputOutputs(in, {}), ErrInputOutputMismatch));

  EXPECT_FALSE(ValidateParams(DefaultParams()));
  EXPECT_TRUE(DefaultParams().default_send_enabled());
  // An entry that disables sending is refused like any other; the value of the flag makes no
  // difference.
  auto p = DefaultParams();
  *p.add_send_enabled() = NewSendEnabled("stake", false);
  EXPECT_EQ(ValidateParams(p).Message(), "use of send_enabled in params is no longer supported");
  EXPECT_EQ(ValidateSendEnabled(NewSendEnabled("x", true)).Message(), "invalid denom: x");
}

// The four constructors differ only in the event type and the key of the address. The comparison
// takes the whole event, so the address must come first and the amount second.
TEST(BankTypes, EventConstructors) {
  AccAddress a(std::string(20, '\x01'));
  Coins amt{NewInt64Coin("atom", 1), NewInt64Coin("stake", 5)};
  struct Case {
    framework::types::Event e;
    std::string type, key;
  };
  std::vector<Case> cases = {
      {NewCoinSpentEvent(a, amt), "coin_spent", "spender"},
      {NewCoinReceivedEvent(a, amt), "coin_received", "receiver"},
      {NewCoinMintEvent(a, amt), "coinbase", "minter"},
      {NewCoinBurnEvent(a, amt), "burn", "burner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    framework::types::Event want{c.type, {{c.key, a.String(), false}, {"amount", "1atom,5stake", false}}};
    EXPECT_EQ(c.e, want);
  }
  // Empty coins still give an amount attribute, with an empty value, so its position does not
  // shift.
  EXPECT_EQ(NewCoinSpentEvent(a, Coins{}).Attributes[1].Value, "");
}

// A plain function, not a lambda, so that the test can name its type and compare its address.
SendRestrictionResult Keep(const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
  return {to, {}};
}

TEST(BankTypes, RestrictionComposition) {
  // An absent function drops out: the present one is returned as it is.
  SendRestrictionFn keep = &Keep;
  auto one = Then(nullptr, keep);
  // target answers non-null only when the function object holds exactly this type; a wrapper
  // around Keep would give null here.
  ASSERT_NE(one.target<decltype(&Keep)>(), nullptr);
  EXPECT_EQ(*one.target<decltype(&Keep)>(), &Keep);
  // The empty arguments are typed because two bare nullptrs would fit both overloads of Then.
  EXPECT_FALSE(static_cast<bool>(Then(SendRestrictionFn(), SendRestrictionFn())));

  const auto& ctx = *core::Background();
  // One-letter addresses keep the call log readable; they are never encoded or decoded here.
  AccAddress orig("o"), viaA("a"), viaB("b");
  std::vector<std::string> calls;
  // Redirects to a whatever recipient it is given, so the next function's log entry shows whether
  // the redirection reached it.
  SendRestrictionFn a = [&](const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
    calls.push_back("A saw " + to.Bytes());
    return SendRestrictionResult{viaA, {}};
  };
  // Gives an address together with its refusal, which lets the test see that the composite returns
  // both.
  SendRestrictionFn failB = [&](const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
    calls.push_back("B saw " + to.Bytes());
    return SendRestrictionResult{viaB, errors::New("refused by B")};
  };
  SendRestrictionFn c = [&](const core::RequestContext&, const AccAddress&, const AccAddress& to, const Coins&) {
    calls.push_back("C saw " + to.Bytes());
    return SendRestrictionResult{to, {}};
  };
  auto ab = Then(a, failB);
  auto [to, err] = ab(ctx, AccAddress("f"), orig, Coins{});
  EXPECT_EQ(to, viaB);
  EXPECT_EQ(err.Message(), "refused by B");
  // The second function saw a and not o, so it received the recipient chosen by the first.
  EXPECT_EQ(calls, (std::vector<std::string>{"A saw o", "B saw a"}));
  calls.clear();
  // Now the refusing function comes first. The log holds a single entry, which proves that c was
  // not run.
  auto [to2, err2] = Then(failB, c)(ctx, AccAddress("f"), orig, Coins{});
  EXPECT_EQ(to2, viaB);
  EXPECT_TRUE(err2);
  EXPECT_EQ(calls, (std::vector<std::string>{"B saw o"}));

  std::vector<int> mints;
  MintingRestrictionFn m1 = [&](const core::RequestContext&, const Coins&) {
    mints.push_back(1);
    return errors::New("no");
  };
  MintingRestrictionFn m2 = [&](const core::RequestContext&, const Coins&) {
    mints.push_back(2);
    return errors::Error();
  };
  EXPECT_EQ(Then(m2, m1)(ctx, Coins{}).Message(), "no");
  EXPECT_EQ(Then(m1, m2)(ctx, Coins{}).Message(), "no");
  // The first chain runs 2, which accepts, and then 1, which refuses. The second chain stops at 1,
  // so 2 is not added again.
  EXPECT_EQ(mints, (std::vector<int>{2, 1, 1}));
  // The absent restriction drops out and leaves the no-op, which accepts; a false error means no
  // refusal.
  EXPECT_FALSE(ComposeMintingRestrictions(nullptr, NoOpMintingRestrictionFn())(ctx, Coins{}));
  EXPECT_TRUE(static_cast<bool>(Then(MintingRestrictionFn(), NoOpMintingRestrictionFn())));
}

}  // namespace
}  // namespace framework::x::bank::types
