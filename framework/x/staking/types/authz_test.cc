// The stake authorisation: construction, ValidateBasic, the type URLs, and
// Accept's list walks with their gas, refusals and token limit.
#include "framework/x/staking/types/authz.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "framework/types/coin_proto.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/x/authz/errors.h"
#include "framework/x/staking/types/msg.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::staking::types {
namespace {

namespace ft = ::framework::types;
namespace spb = ::halvoro::staking::v1beta1;

// The same byte twenty times, so a test can name a validator by one small number: Val(1) and
// Val(2) are two different addresses, and ValText gives the bech32 text of each.
core::Bytes Val(char b) { return core::Bytes(20, b); }
std::string ValText(char b) { return ft::ValAddress(Val(b)).String(); }

// Gives the other spelling of an address for the case-blind comparisons. The cast to unsigned char
// is needed because std::toupper is undefined for a negative char.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// One context with its own gas count. Accept is handed ref, a copy of ctx, while Gas reads ctx
// itself: this works because the copies share one gas meter. ctx must stay declared before ref,
// whose initialiser copies it.
struct Call {
  ft::Context ctx = ft::NewContext(nullptr, olvenar::types::Header(), false, core::NewNopLogger());
  core::RequestContextRef ref = std::make_shared<ft::Context>(ctx);
  uint64_t Gas() const { return ctx.GasMeter()->GasConsumed(); }
};

// Builds the protobuf by hand instead of calling NewStakeAuthorization, so that tests can also use
// texts, types and limits which that function would not produce.
StakeAuthorization Allow(std::vector<std::string> texts, std::optional<ft::Coin> max = std::nullopt,
                         AuthorizationType t = spb::AUTHORIZATION_TYPE_DELEGATE) {
  StakeAuthorizationProto p;
  // The first address creates the list; with no texts the one-of stays unset.
  for (auto& s : texts) p.mutable_allow_list()->add_address(std::move(s));
  // Without max the field stays absent, which means no limit. That differs from a limit of zero,
  // which is a present coin.
  if (max) ft::CoinToProto(*max, p.mutable_max_tokens());
  p.set_authorization_type(t);
  return StakeAuthorization(std::move(p));
}

// The deny-list counterpart of Allow, with no limit and the type fixed to DELEGATE.
StakeAuthorization Deny(std::vector<std::string> texts) {
  StakeAuthorizationProto p;
  for (auto& s : texts) p.mutable_deny_list()->add_address(std::move(s));
  p.set_authorization_type(spb::AUTHORIZATION_TYPE_DELEGATE);
  return StakeAuthorization(std::move(p));
}

TEST(StakeAuthorization, Construction) {
  // The message is the specific text followed by that of the registered error it wraps, here
  // "invalid request".
  EXPECT_EQ(NewStakeAuthorization({}, {}, spb::AUTHORIZATION_TYPE_DELEGATE, std::nullopt).error().Message(),
            "both allowed & deny list cannot be empty: invalid request");
  EXPECT_EQ(NewStakeAuthorization({Val(1)}, {Val(2)}, spb::AUTHORIZATION_TYPE_DELEGATE, std::nullopt).error().Message(),
            "cannot set both allowed & deny list: invalid request");
  // Two entries show that the order of the input is kept: Val(2) stays at index 0 and Val(3) at
  // index 1.
  auto deny = NewStakeAuthorization({}, {Val(2), Val(3)}, spb::AUTHORIZATION_TYPE_UNDELEGATE, std::nullopt).value();
  ASSERT_TRUE(deny.Proto().has_deny_list());
  EXPECT_EQ(deny.Proto().deny_list().address(0), ValText(2));
  EXPECT_EQ(deny.Proto().deny_list().address(1), ValText(3));
  EXPECT_FALSE(deny.Proto().has_max_tokens());
  auto allow = NewStakeAuthorization({Val(1)}, {}, spb::AUTHORIZATION_TYPE_UNSPECIFIED,
                                     ft::NewInt64Coin("stake", 100))
                   .value();
  EXPECT_TRUE(allow.Proto().has_allow_list());
  EXPECT_EQ(allow.Proto().max_tokens().amount(), "100");
  EXPECT_EQ(allow.Proto().authorization_type(), spb::AUTHORIZATION_TYPE_UNSPECIFIED);  // not checked here
  // The list that was not given comes back as an absent optional, not as an empty vector.
  auto lists = validateAllowAndDenyValidators({Val(1)}, {});
  ASSERT_TRUE(lists);
  EXPECT_EQ(lists->first, std::vector<std::string>{ValText(1)});
  EXPECT_FALSE(lists->second);
}

TEST(StakeAuthorization, TypeURLsAndValidateBasic) {
  struct Case {
    AuthorizationType type;
    std::string url;
  } cases[] = {
      {spb::AUTHORIZATION_TYPE_DELEGATE, "/halvoro.staking.v1beta1.MsgDelegate"},
      {spb::AUTHORIZATION_TYPE_UNDELEGATE, "/halvoro.staking.v1beta1.MsgUndelegate"},
      {spb::AUTHORIZATION_TYPE_REDELEGATE, "/halvoro.staking.v1beta1.MsgBeginRedelegate"},
      {spb::AUTHORIZATION_TYPE_CANCEL_UNBONDING_DELEGATION, "/halvoro.staking.v1beta1.MsgCancelUnbondingDelegation"},
  };
  // The member and the free function must agree on each type; MsgTypeURL differs only in how it
  // reports an unknown one.
  for (const auto& c : cases) {
    EXPECT_EQ(Allow({}, std::nullopt, c.type).MsgTypeURL(), c.url);
    EXPECT_EQ(normalizeAuthzType(c.type).value(), c.url);
  }
  // The text names the enum's type and not its value, so the number that was refused cannot be
  // read from it.
  const auto unknown = normalizeAuthzType(spb::AUTHORIZATION_TYPE_UNSPECIFIED).error();
  EXPECT_TRUE(errors::Is(unknown, authz::ErrUnknownAuthorizationType));
  EXPECT_EQ(unknown.Message(),
            "cannot normalize authz type with halvoro.staking.v1beta1.AuthorizationType: unknown authorization type");

  // Type 5 lies outside the known kinds, yet ValidateBasic refuses only type 0. Such a value gets
  // through validation and is stopped later, by the panic in MsgTypeURL.
  const auto five = Allow({}, std::nullopt, static_cast<AuthorizationType>(5));
  EXPECT_FALSE(five.ValidateBasic());
  EXPECT_THROW((void)five.MsgTypeURL(), errors::Panic);
  EXPECT_EQ(Allow({}, std::nullopt, spb::AUTHORIZATION_TYPE_UNSPECIFIED).ValidateBasic(),
            authz::ErrUnknownAuthorizationType);
  // A limit of zero is not negative, so it passes.
  EXPECT_FALSE(Allow({}, ft::NewInt64Coin("stake", 0)).ValidateBasic());
  // ValidateBasic does not look at the lists: an authorisation with neither of them passes too.
  EXPECT_FALSE(Deny({}).ValidateBasic());
  StakeAuthorizationProto neither;
  neither.set_authorization_type(spb::AUTHORIZATION_TYPE_DELEGATE);
  EXPECT_FALSE(StakeAuthorization(neither).ValidateBasic());
  // A negative limit is reported before the type.
  StakeAuthorizationProto negative;
  // The type is left at 0 here, so both refusals apply and the error that comes back shows which
  // check runs first.
  negative.mutable_max_tokens()->set_denom("stake");
  negative.mutable_max_tokens()->set_amount("-5");
  const auto err = StakeAuthorization(negative).ValidateBasic();
  EXPECT_TRUE(errors::Is(err, authz::ErrNegativeMaxTokens));
  EXPECT_EQ(err.Message(), "negative coin amount: -5stake: max tokens should be positive");
}

// Each case runs one message against one authorisation and compares gas, outcome and error text.
// The grants built by Allow and Deny all have type DELEGATE, even where the message is an
// undelegation, a redelegation or a cancellation: Accept finds the target by the message's own
// kind.
TEST(StakeAuthorization, AcceptWalksTheLists) {
  const auto stake = [](int64_t n) { return ft::NewInt64Coin("stake", n); };
  const auto delegate = [&](char to, int64_t n) { return *NewMsgDelegate("d", ValText(to), stake(n)); };
  const std::vector<std::string> three{ValText(1), ValText(2), ValText(3)};
  // The gas column is 10 for each entry compared before the walk ends. A match on the second of
  // three allowed entries costs 20 and the third is not charged; a target on none of them costs
  // 30. A deny list must be walked to its end before a target can pass, so two entries without a
  // match cost 20.
  struct Case {
    std::string name;
    StakeAuthorization auth;
    // A factory, so that each case builds its own message; std::function converts the concrete
    // unique_ptr to one of the base type.
    std::function<std::unique_ptr<google::protobuf::Message>()> msg;
    uint64_t gas;
    std::string err;  // empty: accepted
  } cases[] = {
      {"second of three allowed", Allow(three), [&] { return std::make_unique<spb::MsgDelegate>(delegate(2, 1)); }, 20,
       ""},
      {"on none of three", Allow(three), [&] { return std::make_unique<spb::MsgDelegate>(delegate(9, 1)); }, 30,
       "cannot delegate/undelegate to " + ValText(9) + " validator: unauthorized"},
      {"upper-case entry", Allow({Upper(ValText(4))}),
       [&] { return std::make_unique<spb::MsgDelegate>(delegate(4, 1)); }, 10, ""},
      {"deny list without the target", Deny({ValText(1), ValText(2)}),
       [&] { return std::make_unique<spb::MsgDelegate>(delegate(3, 1)); }, 20, ""},
      {"denied", Deny({ValText(1), Upper(ValText(2))}),
       [&] { return std::make_unique<spb::MsgDelegate>(delegate(2, 1)); }, 20,
       "cannot delegate/undelegate to " + Upper(ValText(2)) + " validator: unauthorized"},
      {"empty allow list", Allow({}), [&] { return std::make_unique<spb::MsgDelegate>(delegate(7, 1)); }, 0, ""},
      {"neither list", StakeAuthorization(StakeAuthorizationProto()),
       [&] { return std::make_unique<spb::MsgDelegate>(delegate(7, 1)); }, 0, ""},
      {"redelegation judged by destination, source denied", Deny({ValText(1)}),
       [&] { return std::make_unique<spb::MsgBeginRedelegate>(*NewMsgBeginRedelegate("d", ValText(1), ValText(5), stake(1))); },
       10, ""},
      {"redelegation to a denied destination", Deny({ValText(5)}),
       [&] { return std::make_unique<spb::MsgBeginRedelegate>(*NewMsgBeginRedelegate("d", ValText(1), ValText(5), stake(1))); },
       10, "cannot delegate/undelegate to " + ValText(5) + " validator: unauthorized"},
      {"undelegate", Allow({ValText(6)}),
       [&] { return std::make_unique<spb::MsgUndelegate>(*NewMsgUndelegate("d", ValText(6), stake(1))); }, 10, ""},
      {"cancel unbonding", Allow({ValText(6)}),
       [&] {
         return std::make_unique<spb::MsgCancelUnbondingDelegation>(
             *NewMsgCancelUnbondingDelegation("d", ValText(6), 3, stake(1)));
       },
       10, ""},
      {"another message", Allow(three), [] { return std::make_unique<spb::MsgEditValidator>(); }, 0,
       "unknown msg type: invalid request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Call for each case starts the gas at zero.
    Call call;
    const auto msg = c.msg();
    auto r = c.auth.Accept(*call.ref, *msg);
    // Checked before the branch on the error, because a refused message has paid for its
    // comparisons too.
    EXPECT_EQ(call.Gas(), c.gas);
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      // For a denied target the text carries the spelling of the list's entry: the upper-case
      // entry is reported in upper case although the message had it in lower case.
      EXPECT_EQ(r.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Accept);
    EXPECT_FALSE(r->Delete);
    // Without a limit nothing is drawn down, but Updated is still filled, with an equal
    // authorisation.
    ASSERT_NE(r->Updated, nullptr);
    const auto* up = dynamic_cast<const StakeAuthorization*>(r->Updated.get());
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->Proto().SerializeAsString(), c.auth.Proto().SerializeAsString());  // same lists and type, no limit
  }
}

// Follows one grant of 100 through 40, a refused 61 and a final 60, then tries coins that cannot
// be subtracted. One Call serves all steps since gas is not compared here.
TEST(StakeAuthorization, MaxTokensDrawnDown) {
  const auto stake = [](int64_t n) { return ft::NewInt64Coin("stake", n); };
  Call call;
  const StakeAuthorization hundred = Allow({ValText(1)}, stake(100));
  auto first = hundred.Accept(*call.ref, *NewMsgDelegate("d", ValText(1), stake(40))).value();
  EXPECT_TRUE(first.Accept);
  EXPECT_FALSE(first.Delete);
  const auto* sixty = dynamic_cast<const StakeAuthorization*>(first.Updated.get());
  ASSERT_NE(sixty, nullptr);
  EXPECT_EQ(sixty->Proto().max_tokens().amount(), "60");
  EXPECT_EQ(sixty->Proto().allow_list().address(0), ValText(1));
  EXPECT_EQ(sixty->Proto().authorization_type(), spb::AUTHORIZATION_TYPE_DELEGATE);
  EXPECT_EQ(hundred.Proto().max_tokens().amount(), "100");  // the grant itself is not changed

  // 60 - 61 = -1: the refusal reports the negative difference, not the amount asked for.
  auto over = sixty->Accept(*call.ref, *NewMsgDelegate("d", ValText(1), stake(61)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "negative coin amount: -1stake");
  EXPECT_EQ(sixty->Proto().max_tokens().amount(), "60");

  // 60 - 60 = 0 uses up the grant, so Delete is set and there is no Updated to store.
  auto last = sixty->Accept(*call.ref, *NewMsgDelegate("d", ValText(1), stake(60))).value();
  EXPECT_TRUE(last.Accept);
  EXPECT_TRUE(last.Delete);
  EXPECT_EQ(last.Updated, nullptr);

  // The limit's denomination comes first in the text, then the message's.
  auto denom = hundred.Accept(*call.ref, *NewMsgDelegate("d", ValText(1), ft::NewInt64Coin("atom", 1)));
  ASSERT_FALSE(denom);
  EXPECT_EQ(denom.error().Message(), "invalid coin denoms: stake, atom");

  // Coins from outside without an amount are refused, not subtracted.
  StakeAuthorizationProto no_amount = hundred.Proto();
  // Only the amount is cleared. The coin itself stays present, so this still counts as a limit and
  // not as an absent one.
  no_amount.mutable_max_tokens()->clear_amount();
  EXPECT_TRUE(errors::Is(StakeAuthorization(no_amount).Accept(*call.ref, *NewMsgDelegate("d", ValText(1), stake(1))).error(),
                         ft::ErrInvalidCoins));
  // Dereferencing copies the message into a local value that can be changed.
  auto msg = *NewMsgDelegate("d", ValText(1), stake(1));
  msg.mutable_amount()->clear_amount();
  EXPECT_TRUE(errors::Is(hundred.Accept(*call.ref, msg).error(), ft::ErrInvalidCoins));
}

// Covers letters in mixed case, texts of unequal length, and two-byte UTF-8 letters that differ
// only in case and must stay unequal.
TEST(StakeAuthorization, EqualFoldIsASCIIOnly) {
  EXPECT_TRUE(EqualFoldASCII("HalvoroValoper1Abc", "halvorovaloper1aBC"));
  EXPECT_FALSE(EqualFoldASCII("abc", "abcd"));
  EXPECT_FALSE(EqualFoldASCII("\xc3\xa9", "\xc3\x89"));  // é and É: non-ASCII bytes compare exactly
  EXPECT_TRUE(EqualFoldASCII("\xc3\xa9", "\xc3\xa9"));
}

}  // namespace
}  // namespace framework::x::staking::types
