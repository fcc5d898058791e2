/*
 * Answers queries about balances, supply and vesting locks from the bank store. A single balance
 * is fetched with a key built by hand, while the listing queries walk the collections. Those
 * collections are registered on one schema builder, held in a temporary bundle, then moved into
 * the keeper's public fields. A callback's answer passes straight into the walk, where true stops
 * it, and a walk error becomes a panic instead of a silently shorter result. Spendable amounts
 * combine a balance read with the lock reported by the account keeper's vesting account.
 */
#include "framework/x/bank/keeper/view.h"

#include <typeinfo>

#include "collections/indexed_map.h"
#include "framework/codec/collections.h"
#include "framework/errors/panic.h"
#include "framework/types/collections.h"
#include "framework/types/errors.h"
#include "framework/x/bank/types/keys.h"

namespace framework::x::bank::keeper {

namespace bt = ::framework::x::bank::types;

namespace {

const collections::PairKeyCodec<AccAddress, std::string>& BalanceKeyCodec() {
  static const auto c = collections::NewPairKeyCodec(framework::types::AccAddressKey, collections::StringKey);
  return c;
}

// The index's codec: the address keeps its length byte as the last part.
const collections::PairKeyCodec<AccAddress, std::string>& IndexedBalanceKeyCodec() {
  static const auto lp = framework::types::LengthPrefixedAddressKey(framework::types::AccAddressKey);
  static const auto c = collections::NewPairKeyCodec(lp, collections::StringKey);
  return c;
}

// Being noreturn matters: Built's constructor dereferences its build result right after the check
// that calls this.
[[noreturn]] void Fatal(const errors::Error& err) { throw errors::Panic(err); }

}  // namespace

namespace internal {

// Leaves p_ pointing either at the caller's object or at held_. In the first case nothing is
// copied, so the caller's context must outlive this object.
SdkCtx::SdkCtx(const Ctx& ctx) {
  // Context is final: comparing the dynamic type is enough.
  if (typeid(ctx) == typeid(framework::types::Context)) {
    p_ = static_cast<const framework::types::Context*>(&ctx);
  } else {
    // held_ has to be filled before p_ takes its address.
    held_.emplace(framework::types::UnwrapSDKContext(ctx));
    p_ = &*held_;
  }
}

}  // namespace internal

BalancesIndexes::BalancesIndexes(collections::SchemaBuilder& sb)
    : Denom(collections::indexes::NewReversePair<Int>(sb, bt::DenomAddressPrefix, "address_by_denom_index",
                                                      IndexedBalanceKeyCodec(),
                                                      {collections::indexes::WithReversePairUncheckedValue()})) {}

// Holds the collections between registration and their move into the keeper, whose members are set
// in an initialiser list. balances is optional because its map can be made only after its index
// exists, inside the constructor body.
struct BaseViewKeeper::Built {
  collections::Map<std::string, Int> supply;
  collections::Map<std::string, Metadata> denomMetadata;
  collections::Map<std::string, bool> sendEnabled;
  std::optional<collections::IndexedMap<BalanceKey, Int, BalancesIndexes>> balances;
  collections::Item<bt::Params> params;
  std::shared_ptr<const collections::Schema> schema;

  Built(const codec::ProtoCodec& cdc, const std::shared_ptr<const ::core::store::KVStoreService>& svc) {
    auto sb = collections::NewSchemaBuilder(svc);
    supply = collections::NewMap(sb, bt::SupplyKey, "supply", collections::StringKey, framework::types::IntValue);
    denomMetadata =
        collections::NewMap(sb, bt::DenomMetadataPrefix, "denom_metadata", collections::StringKey,
                            codec::CollValue<Metadata>(cdc));
    sendEnabled = collections::NewMap(sb, bt::SendEnabledPrefix, "send_enabled", collections::StringKey,
                                      codec::BoolValue);
    // The index registers on the same builder as the map, so one schema covers both.
    BalancesIndexes idx(sb);
    balances.emplace(collections::NewIndexedMap(sb, bt::BalancesPrefix, "balances", BalanceKeyCodec(),
                                                bt::BalanceValueCodec(), std::move(idx)));
    params = collections::NewItem(sb, bt::ParamsKey, "params", codec::CollValue<bt::Params>(cdc));
    // Build follows all six registrations, counting the index, so that the schema describes every
    // one of them.
    auto s = sb.Build();
    if (!s) Fatal(s.error());
    schema = std::make_shared<const collections::Schema>(std::move(*s));
  }
};

// cdc and storeService are copied here, not moved: Built(cdc, storeService) reads them in the same
// argument list, and C++ does not fix the order in which arguments are evaluated. A move could
// empty them before Built sees them.
BaseViewKeeper::BaseViewKeeper(codec::ProtoCodec cdc,
                               std::shared_ptr<const ::core::store::KVStoreService> storeService,
                               std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger)
    : BaseViewKeeper(cdc, storeService, std::move(ak), std::move(logger), Built(cdc, storeService)) {}

BaseViewKeeper::BaseViewKeeper(codec::ProtoCodec cdc,
                               std::shared_ptr<const ::core::store::KVStoreService> storeService,
                               std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger,
                               Built built)
    : Supply(std::move(built.supply)),
      DenomMetadata(std::move(built.denomMetadata)),
      SendEnabled(std::move(built.sendEnabled)),
      Balances(std::move(*built.balances)),
      Params(std::move(built.params)),
      cdc_(std::move(cdc)),
      storeService_(std::move(storeService)),
      ak_(std::move(ak)),
      logger_(std::move(logger)),
      schema_(std::move(built.schema)) {}

BaseViewKeeper NewBaseViewKeeper(codec::ProtoCodec cdc,
                                 std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                 std::shared_ptr<const types::AccountKeeper> ak, std::shared_ptr<core::Logger> logger) {
  return BaseViewKeeper(std::move(cdc), std::move(storeService), std::move(ak), std::move(logger));
}

Coin BaseViewKeeper::GetBalance(const Ctx& ctx, const AccAddress& addr, std::string_view denom) const {
  // One read of the key the map writes (prefix, length byte, address,
  // denomination), built here directly: an absent entry then costs no
  // not-found error text, and the key no pair of copies.
  Int amount = math::ZeroInt();
  const auto& a = addr.Bytes();
  // A longer address is not looked up at all; its balance reads as zero.
  if (a.size() <= collections::codec::bytes_key::kMaxNonTerminalSize) {
    core::Bytes key;
    // The 2 covers the prefix and the length byte: a 20-byte address with the denomination "atom"
    // needs 2 + 20 + 4 = 26 bytes.
    key.reserve(2 + a.size() + denom.size());
    key.push_back(static_cast<char>(bt::BalancesPrefix));
    key.push_back(static_cast<char>(static_cast<unsigned char>(a.size())));
    key.append(a);
    key.append(denom);
    auto got = storeService_->OpenKVStore(ctx)->Get(key);
    // A failed read is treated like an absent entry, so amount stays zero in both cases.
    if (got && *got) {
      auto v = Balances.ValueCodec().Decode(**got);
      if (v && !v->IsNil()) amount = std::move(*v);
    }
  }
  return framework::types::NewCoin(std::string(denom), std::move(amount));
}

// Reads under amt's own denomination, so both sides of the comparison match. An equal balance is
// enough: 5 held covers 5 asked, and a zero amount is covered even without an entry.
bool BaseViewKeeper::HasBalance(const Ctx& ctx, const AccAddress& addr, const Coin& amt) const {
  return GetBalance(ctx, addr, amt.Denom).IsGTE(amt);
}

Coins BaseViewKeeper::GetAllBalances(const Ctx& ctx, const AccAddress& addr) const {
  Coins out;
  IterateAccountBalances(ctx, addr, [&](const Coin& c) {
    out.push_back(c);
    return false;
  });
  return out;
}

void BaseViewKeeper::IterateAccountBalances(const Ctx& ctx, const AccAddress& addr,
                                            const std::function<bool(const Coin&)>& cb) const {
  auto r = collections::NewPrefixedPairRange<AccAddress, std::string>(addr);
  auto err = Balances.Walk(ctx, &r, [&](const BalanceKey& k, const Int& v) -> errors::Result<bool> {
    // The coin is built directly, without NewCoin's checks, so a bad stored entry reaches the
    // callback instead of panicking. ValidateBalance relies on this to report it as an error.
    return cb(Coin{k.K2(), v});
  });
  if (err) Fatal(err);
}

void BaseViewKeeper::IterateAllBalances(const Ctx& ctx,
                                        const std::function<bool(const AccAddress&, const Coin&)>& cb) const {
  auto err = Balances.Walk(ctx, nullptr, [&](const BalanceKey& k, const Int& v) -> errors::Result<bool> {
    return cb(k.K1(), Coin{k.K2(), v});
  });
  if (err) Fatal(err);
}

std::vector<bt::Balance> BaseViewKeeper::GetAccountsBalances(const Ctx& ctx) const {
  std::vector<bt::Balance> out;
  IterateAllBalances(ctx, [&](const AccAddress& addr, const Coin& c) {
    auto text = addr.String();
    // Walk order keeps an address's entries together, so comparing with the last record is enough.
    // Entries (A, atom), (A, foo), (B, atom) give two records, the first with two coins.
    if (!out.empty() && out.back().Address == text) {
      out.back().Coins.push_back(c);
    } else {
      out.emplace_back(std::move(text), framework::types::NewCoins(Coins{c}));
    }
    return false;
  });
  return out;
}

// An unknown account and one that is not vesting both give an empty set. The context is unwrapped
// only for a vesting account, as nothing else needs the block time.
Coins BaseViewKeeper::LockedCoins(const Ctx& ctx, const AccAddress& addr) const {
  auto acc = ak_->GetAccount(ctx, addr);
  if (!acc) return Coins();
  auto* vacc = types::AsVesting(acc.get());
  if (!vacc) return Coins();
  internal::SdkCtx sdk(ctx);
  return vacc->LockedCoins(sdk->BlockTime());
}

std::pair<Coins, Coins> BaseViewKeeper::spendableCoins(const Ctx& ctx, const AccAddress& addr) const {
  Coins total = GetAllBalances(ctx, addr);
  Coins locked = LockedCoins(ctx, addr);
  // One denomination locked beyond its balance empties the whole spendable set. With 10 atom and 5
  // foo held and 12 atom locked, foo is not reported as spendable here, though SpendableCoin still
  // gives 5 for foo.
  auto [spendable, negative] = total.SafeSub(locked);
  if (negative) return {Coins(), std::move(total)};
  return {std::move(spendable), std::move(total)};
}

Coins BaseViewKeeper::SpendableCoins(const Ctx& ctx, const AccAddress& addr) const {
  return spendableCoins(ctx, addr).first;
}

Coin BaseViewKeeper::SpendableCoin(const Ctx& ctx, const AccAddress& addr, std::string_view denom) const {
  Coin balance = GetBalance(ctx, addr, denom);
  Coins locked = LockedCoins(ctx, addr);
  // Only this denomination's lock counts: 10 held with 4 locked gives 6, whatever is locked in
  // others.
  return balance.SubAmount(locked.AmountOf(denom));
}

// The checks run in order: the account exists, its coins are well formed, its vesting fits. An
// empty error means that all passed.
errors::Error BaseViewKeeper::ValidateBalance(const Ctx& ctx, const AccAddress& addr) const {
  auto acc = ak_->GetAccount(ctx, addr);
  if (!acc) return framework::types::ErrUnknownAddress.Wrapf("account {} does not exist", addr.String());
  Coins balances = GetAllBalances(ctx, addr);
  if (!balances.IsValid()) return errors::Newf("account balance of {} is invalid", balances.String());
  if (auto* vacc = types::AsVesting(acc.get())) {
    // Uses the original vesting amount, not what is locked now, so the result does not depend on
    // the block time.
    Coins ogv = vacc->GetOriginalVesting();
    if (ogv.IsAnyGT(balances)) {
      return errors::Newf("vesting amount {} cannot be greater than total amount {}", ogv.String(), balances.String());
    }
  }
  return {};
}

void BaseViewKeeper::IterateTotalSupply(const Ctx& ctx, const std::function<bool(const Coin&)>& cb) const {
  auto err = Supply.Walk(ctx, nullptr, [&](const std::string& denom, const Int& v) -> errors::Result<bool> {
    // Unlike the balance walks, this goes through NewCoin, so an invalid stored denomination
    // panics before the callback sees it.
    return cb(framework::types::NewCoin(denom, v));
  });
  if (err) Fatal(err);
}

}  // namespace framework::x::bank::keeper
