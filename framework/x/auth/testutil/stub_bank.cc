/*
 * Keeps each balance as decimal text under a key made of address length, address and denomination,
 * and moves amounts between such keys. The Send handler checks addresses, coins, disabled
 * denominations and blocked recipients before it calls SendCoins. SendCoinsFromAccountToModule
 * ends in the same SendCoins without the last two checks. Genesis writes through SetBalances
 * directly, with no debit on any side.
 */
#include "framework/x/auth/testutil/stub_bank.h"

#include <algorithm>
#include <cstdint>

#include "framework/codec/service.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"
#include "framework/store/types/validate.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/types/errors.h"
#include "framework/types/module/configurator.h"
#include "framework/x/auth/keeper/written_any.h"
#include "framework/x/auth/types/keys.h"
#include "google/protobuf/any.pb.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "framework/x/bank/types/codec.h"
#include "framework/x/bank/types/errors.h"
#include "halvoro/bank/v1beta1/tx.pb.h"

namespace framework::x::auth::testutil {

namespace {

namespace bankpb = ::halvoro::bank::v1beta1;

// The leading length byte keeps one address's keys out of another's range: 01 02 gives 02 01 02,
// while 01 02 03 gives 03 01 02 03, so neither is a prefix of the other. The length has to fit in
// one byte.
core::Bytes Prefix(const sdk::AccAddress& addr) {
  core::Bytes p(1, static_cast<char>(addr.Bytes().size()));
  p += addr.Bytes();
  return p;
}

}  // namespace

// Reports the first disabled denomination in the order of the coins. SendCoins does not ask this
// itself, so callers that care must ask first.
errors::Error StubBank::IsSendEnabledCoins(const sdk::Context&, const sdk::Coins& coins) const {
  for (const sdk::Coin& c : coins) {
    if (disabled_.contains(c.Denom)) {
      return bank::types::ErrSendDisabled.Wrapf("{} transfers are currently disabled", c.Denom);
    }
  }
  return {};
}

sdk::Coins StubBank::Balances(const sdk::Context& ctx, const sdk::AccAddress& addr) const {
  auto store = ctx.KVStore(key_);
  const core::Bytes prefix = Prefix(addr);
  // There is no end key when every byte of the prefix is 0xff; the walk then runs to the end of
  // the store.
  const auto end = store::types::PrefixEndBytes(prefix);
  auto it = store->Iterator(core::OptView(prefix), end ? core::OptView(*end) : core::OptView());
  sdk::Coins out;
  for (; it->Valid(); it->Next()) {
    auto [amount, ok] = math::NewIntFromString(std::string(it->Value().value_or("")));
    if (!ok) throw errors::Panic("stub bank: a stored amount does not parse");
    // What follows the prefix in the key is the denomination. The walk goes in ascending key
    // order, so the coins come out sorted by denomination, as coin lists are expected to be.
    out.push_back(sdk::NewCoin(std::string(it->Key().substr(prefix.size())), amount));
  }
  (void)it->Close();
  return out;
}

// Overwrites instead of adding, and leaves denominations that are not listed alone: setting 5a for
// a holder of 3a and 7b leaves 5a and 7b. A zero amount deletes the key, which Balance reads back
// as zero.
void StubBank::SetBalances(const sdk::Context& ctx, const sdk::AccAddress& addr, const sdk::Coins& coins) const {
  auto store = ctx.KVStore(key_);
  for (const sdk::Coin& c : coins) {
    const core::Bytes key = Prefix(addr) + c.Denom;
    if (c.Amount.IsZero()) {
      store->Delete(key);
    } else {
      store->Set(key, c.Amount.String());
    }
  }
}

sdk::Coins StubBank::SpendableCoins(const sdk::Context& ctx, const sdk::AccAddress& addr) const {
  sdk::Coins balance = Balances(ctx, addr);
  auto acc = ak_->GetAccount(ctx, addr);
  if (const auto* v = dynamic_cast<const vesting::types::VestingAccount*>(acc.get())) {
    auto [spendable, negative] = balance.SafeSub(v->LockedCoins(ctx.BlockTime()));
    // One denomination locked beyond its balance empties the whole result: 10a and 5b with 12a
    // locked gives no coins at all. SendCoins instead works out the spendable amount for each
    // denomination.
    return negative ? sdk::Coins() : spendable;
  }
  return balance;
}

math::Int StubBank::Balance(const sdk::Context& ctx, const sdk::AccAddress& addr, std::string_view denom) const {
  const auto v = ctx.KVStore(key_)->Get(Prefix(addr) + std::string(denom));
  if (!v) return math::ZeroInt();
  auto [amount, ok] = math::NewIntFromString(*v);
  if (!ok) throw errors::Panic("stub bank: a stored amount does not parse");
  return amount;
}

// A cheap filter before decoding. True only means that the account must be decoded to find out, so
// each doubtful case has to answer true; a wrong false would let locked coins be sent.
bool StubBank::MayVest(const sdk::Context& ctx, const sdk::AccAddress& addr) const {
  if (!accKey_) return true;
  core::Bytes key(1, static_cast<char>(auth::types::AddressStoreKeyPrefix));
  key += addr.Bytes();
  const auto raw = ctx.KVStore(accKey_)->Get(key);
  // No stored account means there is no vesting schedule and nothing locked.
  if (!raw) return false;
  // The keeper's own layout with a plain ASCII type URL parses as an Any
  // with that URL: no need to copy the record out.
  std::string_view url;
  core::BytesView value;
  // The shortcut is taken only where a full parse would accept the record too: protobuf sizes are
  // limited to an int, and a proto3 string must be valid UTF-8, which plain ASCII is.
  if (raw->size() <= INT32_MAX && auth::keeper::SplitWrittenAny(*raw, url, value) &&
      std::all_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return url.find(".vesting.") != std::string_view::npos;
  }
  google::protobuf::Any any;
  // A record that does not parse counts as possibly vesting, which leaves the decision to the
  // keeper's own decoding.
  return !any.ParseFromString(*raw) || any.type_url().find(".vesting.") != std::string::npos;
}

// Reads only the keys of the denominations sent: a prefix walk would cost
// the whole block's writes in the cache at every send.
errors::Error StubBank::SendCoins(const sdk::Context& ctx, const sdk::AccAddress& from, const sdk::AccAddress& to,
                                  const sdk::Coins& coins) const {
  // Validation also refuses repeated denominations. The loop below relies on that, since it
  // compares each entry with the full stored balance.
  if (coins.Validate()) return sdk::ErrInvalidCoins.Wrap(coins.String());
  sdk::Coins locked;
  if (MayVest(ctx, from)) {
    auto acc = ak_->GetAccount(ctx, from);
    if (const auto* v = dynamic_cast<const vesting::types::VestingAccount*>(acc.get())) {
      locked = v->LockedCoins(ctx.BlockTime());
    }
  }
  sdk::Coins debit, credit;
  for (const sdk::Coin& c : coins) {
    const math::Int have = Balance(ctx, from, c.Denom);
    const math::Int lockedAmount = locked.AmountOf(c.Denom);
    // Held at zero when more is locked than owned. With 10 held and 4 locked, 6 can be spent:
    // sending 7 fails, while sending 6 stores 10 - 6 = 4.
    const math::Int spendable = have.GT(lockedAmount) ? have.Sub(lockedAmount) : math::ZeroInt();
    if (spendable.LT(c.Amount)) {
      return sdk::ErrInsufficientFunds.Wrapf("spendable balance {}{} is smaller than {}", spendable.String(), c.Denom,
                                             c.String());
    }
    debit.push_back(sdk::NewCoin(c.Denom, have.Sub(c.Amount)));
  }
  // Written only after every coin has passed, so a refused send changes no balance.
  SetBalances(ctx, from, debit);
  // The recipient's balance is read after the debit is stored, which keeps a send to oneself
  // neutral: from 10, sending 3 stores 7, then reads 7 and stores 10.
  for (const sdk::Coin& c : coins) credit.push_back(sdk::NewCoin(c.Denom, Balance(ctx, to, c.Denom).Add(c.Amount)));
  SetBalances(ctx, to, credit);
  if (!ak_->HasAccount(ctx, to)) ak_->SetAccount(ctx, ak_->NewAccountWithAddress(ctx, to));
  return {};
}

errors::Error StubBank::SendCoinsFromAccountToModule(const sdk::Context& ctx, const sdk::AccAddress& sender,
                                                     std::string_view module, const sdk::Coins& coins) const {
  // The module account is made on first use; once stored, its address is
  // all a send needs (no decoding of the record).
  auto addr = ak_->GetModuleAddress(module);
  if (!addr || !ak_->HasAccount(ctx, *addr)) {
    auto acc = ak_->GetModuleAccount(ctx, module);
    if (!acc) throw errors::Panic(sdk::ErrUnknownAddress.Wrapf("module account {} does not exist", module));
    addr = acc->GetAddress();
  }
  return SendCoins(ctx, sender, *addr, coins);
}

// ---- module ----------------------------------------------------------------------

void StubBankModule::RegisterInterfaces(codec::types::InterfaceRegistry& registry) {
  bank::types::RegisterInterfaces(registry);
}

namespace {

struct GenesisBalance {
  sdk::AccAddress Address;
  sdk::Coins Coins;
};

// Shared by ValidateGenesis and InitGenesis, so both accept the same sections. It stops at the
// first bad entry and returns no partial list.
errors::Result<std::vector<GenesisBalance>> ParseBankGenesis(std::string_view section) {
  auto doc = core::ParseJSON(section);
  if (!doc) return errors::Fail(doc.error());
  const core::JSONValue* list = doc->IsObject() ? doc->Find("balances") : nullptr;
  if (list == nullptr || !list->IsArray()) return errors::Fail(errors::New("bank genesis: balances must be a list"));
  std::vector<GenesisBalance> out;
  for (const core::JSONValue& b : list->items) {
    const core::JSONValue* addr = b.IsObject() ? b.Find("address") : nullptr;
    const core::JSONValue* coins = b.IsObject() ? b.Find("coins") : nullptr;
    if (addr == nullptr || coins == nullptr) return errors::Fail(errors::New("bank genesis: address and coins"));
    auto a = sdk::AccAddressFromBech32(addr->text);
    if (!a) return errors::Fail(a.error());
    auto c = sdk::ParseCoinsNormalized(coins->text);
    if (!c) return errors::Fail(c.error());
    out.push_back({*a, *c});
  }
  return out;
}

}  // namespace

errors::Error StubBankModule::ValidateGenesis(const codec::JSONCodec&, const fwmodule::TxEncodingConfig*,
                                              const fwmodule::RawJSON& section) {
  auto parsed = ParseBankGenesis(section);
  return parsed ? errors::Error() : parsed.error();
}

fwmodule::ValidatorUpdates StubBankModule::InitGenesis(const sdk::Context& ctx, const codec::JSONCodec&,
                                                       const fwmodule::RawJSON& section) {
  auto parsed = ParseBankGenesis(section);
  if (!parsed) throw errors::Panic(parsed.error());
  // Only balances are written and no accounts are made. If an address is listed twice, the later
  // entry replaces the amounts of the denominations it names.
  for (const GenesisBalance& b : *parsed) bank_->SetBalances(ctx, b.Address, b.Coins);
  olvenar::aci::ValidatorUpdate v;
  v.mutable_pub_key()->set_ed25519(std::string(32, '\x07'));
  v.set_power(1);
  return {v};
}

void StubBankModule::RegisterServices(fwmodule::Configurator& cfg) {
  codec::ServiceDesc d;
  d.ServiceName = "halvoro.bank.v1beta1.Msg";
  d.Metadata = "halvoro/bank/v1beta1/tx.proto";
  // The handler holds its own shared pointer to the bank, so it does not depend on the module
  // object staying alive. The order of the checks decides which error a message with several
  // faults gets.
  d.Methods = {codec::Unary<bankpb::MsgSend, bankpb::MsgSendResponse>(
      "Send", [bank = bank_](const core::RequestContextRef& rctx,
                             const bankpb::MsgSend* m) -> errors::Result<bankpb::MsgSendResponse> {
        const sdk::Context ctx = sdk::UnwrapSDKContext(*rctx);
        auto from = sdk::AccAddressFromBech32(m->from_address());
        if (!from) return errors::Fail(sdk::ErrInvalidAddress.Wrapf("invalid from address: {}", from.error().Message()));
        auto to = sdk::AccAddressFromBech32(m->to_address());
        if (!to) return errors::Fail(sdk::ErrInvalidAddress.Wrapf("invalid to address: {}", to.error().Message()));
        auto coins = sdk::CoinsFromProto(m->amount());
        if (!coins) return errors::Fail(sdk::ErrInvalidCoins.Wrap(coins.error().Message()));
        if (auto err = bank->IsSendEnabledCoins(ctx, *coins)) return errors::Fail(err);
        if (bank->BlockedAddr(*to)) {
          return errors::Fail(sdk::ErrUnauthorized.Wrapf("{} is not allowed to receive funds", m->to_address()));
        }
        if (auto err = bank->SendCoins(ctx, *from, *to, *coins)) return errors::Fail(err);
        return bankpb::MsgSendResponse();
      })};
  cfg.RegisterService(d);
}

// Joins the texts without escaping. The pair "a" and "5stake" gives
// {"balances":[{"address":"a","coins":"5stake"}]}, the shape that ParseBankGenesis reads.
std::string BankGenesis(const std::vector<std::pair<std::string, std::string>>& balances) {
  std::string s = "{\"balances\":[";
  for (size_t i = 0; i < balances.size(); ++i) {
    s += (i ? ",{\"address\":\"" : "{\"address\":\"") + balances[i].first + "\",\"coins\":\"" + balances[i].second +
         "\"}";
  }
  return s + "]}";
}

}  // namespace framework::x::auth::testutil
