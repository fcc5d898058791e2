// The send authorisation: the order of Accept's checks, the gas of the
// allow-list scan, the lowered limit, and ValidateBasic's precedence.
#include "framework/x/bank/types/send_authorization.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/errors.h"
#include "framework/types/coin_proto.h"
#include "framework/types/context.h"
#include "framework/types/errors.h"
#include "framework/x/bank/types/errors.h"
#include "halvoro/bank/v1beta1/tx.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::bank::types {
namespace {

namespace ft = ::framework::types;
using ft::AccAddress;
using ft::Coins;
using ft::NewInt64Coin;

// Twenty copies of one byte, so different arguments give different addresses.
AccAddress Addr(char b) { return AccAddress(core::Bytes(20, b)); }

// The sender is the same in every case, as Accept does not read it; only the recipient and the
// amount vary.
halvoro::bank::v1beta1::MsgSend Send(const AccAddress& to, const Coins& amt) {
  halvoro::bank::v1beta1::MsgSend m;
  m.set_from_address(Addr('\x01').String());
  m.set_to_address(to.String());
  ft::CoinsToProto(amt, m.mutable_amount());
  return m;
}

// One context per call under test, so each gas count starts from zero. The member order matters,
// because ref is initialised from ctx. The copy shares the gas meter with the original, which lets
// Gas read through ctx what was charged through ref.
struct Call {
  ft::Context ctx = ft::NewContext(nullptr, olvenar::types::Header(), false, core::NewNopLogger());
  core::RequestContextRef ref = std::make_shared<ft::Context>(ctx);
  uint64_t Gas() const { return ctx.GasMeter()->GasConsumed(); }
};

// Each row fixes the whole outcome of one Accept: the error or the remainder, and the gas
// consumed. The gas shows how far the checks got, since only the allow-list scan charges any.
TEST(SendAuthorization, AcceptInOrder) {
  const Coins limit{NewInt64Coin("lumo", 5), NewInt64Coin("stake", 100)};
  // The recipient 0x02 used in other rows is not among these, so with this list it stands for an
  // unlisted address.
  const std::vector<AccAddress> three{Addr('\x0a'), Addr('\x0b'), Addr('\x0c')};
  struct Case {
    std::string name;
    Coins limit;
    std::vector<AccAddress> allow;
    halvoro::bank::v1beta1::MsgSend msg;
    errors::Error kind;   // empty: accepted
    std::string text;
    uint64_t gas;
    bool del;
    // Absent both for a refusal and for a limit spent exactly; otherwise the limit expected in
    // Updated.
    std::optional<Coins> left;
  } cases[] = {
      {"spent exactly", Coins{NewInt64Coin("stake", 100)}, {}, Send(Addr('\x02'), Coins{NewInt64Coin("stake", 100)}),
       {}, "", 0, true, std::nullopt},
      {"one denomination left", limit, {}, Send(Addr('\x02'), Coins{NewInt64Coin("stake", 100)}), {}, "", 0, false,
       Coins{NewInt64Coin("lumo", 5)}},
      {"missing denomination counts as zero", Coins{NewInt64Coin("stake", 100)}, {},
       Send(Addr('\x02'), Coins{NewInt64Coin("lumo", 1)}), ft::ErrInsufficientFunds,
       "requested amount is more than spend limit: insufficient funds", 0, false, std::nullopt},
      // The limit is tested before the list: no gas for the scan.
      {"over the limit and not listed", Coins{NewInt64Coin("stake", 100)}, three,
       Send(Addr('\x02'), Coins{NewInt64Coin("stake", 150)}), ft::ErrInsufficientFunds,
       "requested amount is more than spend limit: insufficient funds", 0, false, std::nullopt},
      {"third of three", limit, three, Send(Addr('\x0c'), Coins{NewInt64Coin("stake", 1)}), {}, "", 30, false,
       Coins{NewInt64Coin("lumo", 5), NewInt64Coin("stake", 99)}},
      {"first of three", limit, three, Send(Addr('\x0a'), Coins{NewInt64Coin("stake", 1)}), {}, "", 10, false,
       Coins{NewInt64Coin("lumo", 5), NewInt64Coin("stake", 99)}},
      // An amount the send would refuse is refused here, not subtracted.
      {"invalid denomination", limit, {}, Send(Addr('\x02'), Coins{ft::Coin{"s+ake", math::NewInt(10)}}),
       ft::ErrInvalidCoins, "10s+ake: invalid coins", 0, false, std::nullopt},
      {"not listed", limit, three, Send(Addr('\x02'), Coins{NewInt64Coin("stake", 1)}), ft::ErrUnauthorized,
       "cannot send to " + Addr('\x02').String() + " address: unauthorized", 30, false, std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    const SendAuthorization auth = NewSendAuthorization(c.limit, c.allow);
    // The serialized form covers the limit and the allow list together, so a change to either
    // would show in the later comparison.
    const std::string before = auth.Proto().SerializeAsString();
    auto r = auth.Accept(*call.ref, c.msg);
    // Tested before the branch on the outcome, so refusals are covered too: an unlisted recipient
    // pays for all three entries, 30 gas, while an amount over the limit pays nothing.
    EXPECT_EQ(call.Gas(), c.gas);
    EXPECT_EQ(auth.Proto().SerializeAsString(), before);  // never changed in place
    if (c.kind) {
      ASSERT_FALSE(r);
      // The kind is tested apart from the text, since the wrapped error must still be recognised
      // as the registered one.
      EXPECT_TRUE(errors::Is(r.error(), c.kind));
      EXPECT_EQ(r.error().Message(), c.text);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(r->Accept);
    EXPECT_EQ(r->Delete, c.del);
    // A grant to be deleted must come without a replacement value.
    if (!c.left) {
      EXPECT_EQ(r->Updated, nullptr);
      continue;
    }
    // Updated is held as the general authorization type, so the cast both proves the concrete type
    // and gives access to its record.
    auto* updated = dynamic_cast<const SendAuthorization*>(r->Updated.get());
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(ft::CoinsFromProto(updated->Proto().spend_limit()).value(), *c.left);
    // Only the limit may shrink. The third-of-three row goes from 5lumo,100stake to 5lumo,99stake
    // and still lists three addresses.
    EXPECT_EQ(updated->Proto().allow_list_size(), static_cast<int>(c.allow.size()));
  }

  Call call;
  // Another message of the same module, which shows that the type itself is tested and not merely
  // the package it comes from.
  halvoro::bank::v1beta1::MsgMultiSend other;
  auto r = NewSendAuthorization(limit, {}).Accept(*call.ref, other);
  ASSERT_FALSE(r);
  EXPECT_TRUE(errors::Is(r.error(), ft::ErrInvalidType));
  EXPECT_EQ(r.error().Message(), "type mismatch: invalid type");
  EXPECT_EQ(NewSendAuthorization(limit, {}).MsgTypeURL(), "/halvoro.bank.v1beta1.MsgSend");
}

// The first two rows break two rules at once, so the error they give shows which check comes
// first.
TEST(SendAuthorization, ValidateBasicPrecedence) {
  // Fills the record from raw texts, so that a row can hold an address entry that does not decode,
  // which the typed constructor could not be given.
  auto with = [](std::vector<std::pair<std::string, std::string>> limit, std::vector<std::string> allow) {
    SendAuthorizationProto p;
    for (auto& [d, a] : limit) {
      auto* c = p.add_spend_limit();
      c->set_denom(d);
      c->set_amount(a);
    }
    for (auto& a : allow) p.add_allow_list(a);
    return SendAuthorization(std::move(p));
  };
  const std::string a = Addr('\x0a').String();
  struct Case {
    std::string name;
    SendAuthorization auth;
    errors::Error kind;
    std::string text;
  } cases[] = {
      {"empty limit with a repeated address", with({}, {a, a}), ft::ErrInvalidCoins,
       "spend limit cannot be nil: invalid coins"},
      {"zero amount with a repeated address", with({{"stake", "0"}}, {a, a}), ft::ErrInvalidCoins,
       "spend limit must be positive: invalid coins"},
      {"repeated address", with({{"stake", "1"}}, {a, a}), ErrDuplicateEntry, "duplicate entry"},
      // Entries are not decoded as addresses here.
      {"valid", with({{"stake", "1"}}, {a, "not-an-address"}), {}, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const errors::Error err = c.auth.ValidateBasic();
    // The text is compared for the valid row as well, where an empty message stands for success.
    EXPECT_EQ(err.Message(), c.text);
    if (c.kind) {
      EXPECT_TRUE(errors::Is(err, c.kind));
    }
  }
}

}  // namespace
}  // namespace framework::x::bank::types
