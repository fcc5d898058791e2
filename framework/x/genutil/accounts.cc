/*
 * Adds accounts and their opening balances to a genesis file, and converts lists of such accounts
 * to and from JSON. Both adders take the same path: NewGenesisAccount plans and validates an
 * account, GenesisAccountsFile::Load decodes the auth and bank sections, AppendTo or AddNew
 * changes them in memory, and Save encodes them and replaces the file. Nothing is written before
 * Save, so an earlier error leaves the file as it was. The index maps hold positions in the
 * account and balance vectors and are not rebuilt after Save has sanitized those vectors, so a
 * loaded file serves for one Save.
 */
#include "framework/x/genutil/accounts.h"

#include <charconv>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"
#include "framework/x/auth/types/genesis.h"
#include "framework/x/auth/types/keys.h"
#include "framework/x/auth/vesting/types/vesting.h"
#include "framework/x/bank/types/genesis.h"
#include "framework/x/bank/types/keys.h"

namespace framework::x::genutil {

namespace {

using core::JSONValue;
using errors::Error;
using errors::Result;
using framework::types::Coins;

Error typeError(std::string_view field, std::string_view want) {
  return errors::Newf("json: cannot unmarshal into field {} of type {}", field, want);
}

// Reads an array of objects such as {"denom":"stake","amount":"5"}, and takes null as an empty
// list. The order is kept as given; sorting and the checks across coins are left to the code that
// uses the list. A member left out keeps the default of Coin.
Result<Coins> readCoins(const JSONValue& v, std::string_view field) {
  Coins out;
  if (v.kind == JSONValue::Kind::kNull) return out;
  if (!v.IsArray()) return errors::Fail(typeError(field, "types.Coins"));
  for (const auto& item : v.items) {
    if (!item.IsObject()) return errors::Fail(typeError(field, "types.Coin"));
    framework::types::Coin c;
    for (const auto& [k, m] : item.members) {
      // Amounts must be strings too: the number 5 is refused. As this comes before the key is
      // looked at, an unknown key with a non-string value gets the type error.
      if (m.kind != JSONValue::Kind::kString) return errors::Fail(typeError(std::string(field) + "." + k, "string"));
      if (k == "denom") {
        c.Denom = m.text;
      } else if (k == "amount") {
        auto [amount, ok] = math::NewIntFromString(m.text);
        if (!ok) return errors::Fail(errors::Newf("failed to parse coin amount of {}: {}", field, m.text));
        c.Amount = amount;
      } else {
        return errors::Fail(errors::Newf("json: unknown field \"{}\" in {}", k, field));
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Takes null as 0, which the planning code reads as "not given".
Result<int64_t> readInt64(const JSONValue& v, std::string_view field) {
  if (v.kind == JSONValue::Kind::kNull) return int64_t{0};
  int64_t out = 0;
  const char* end = v.text.data() + v.text.size();
  if (v.kind != JSONValue::Kind::kNumber) return errors::Fail(typeError(field, "int64"));
  auto [ptr, ec] = std::from_chars(v.text.data(), end, out);
  // from_chars stops at the first character that does not fit, so the end must be checked as well:
  // "1.5" yields 1 with the pointer at the dot and is refused. A number outside the int64 range
  // sets `ec`.
  if (ec != std::errc() || ptr != end) {
    return errors::Fail(typeError(field, "int64"));
  }
  return out;
}

// Writes the form that readCoins accepts, with amounts as strings, which keeps large values exact.
// An empty list becomes [].
void appendCoins(std::string& out, const Coins& coins) {
  out += '[';
  for (size_t i = 0; i < coins.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"denom\":";
    core::AppendJSONString(out, coins[i].Denom);
    out += ",\"amount\":";
    core::AppendJSONString(out, coins[i].Amount.String());
    out += '}';
  }
  out += ']';
}

// Puts `what` in front of the message and keeps `cause` attached, so callers can still tell which
// error lies beneath. Call it with a set error.
Error wrap(std::string_view what, const Error& cause) {
  return errors::WithCause(fmt::format("{}: {}", what, cause.Message()), cause);
}

// The genesis file with its account and bank sections decoded, for the
// account adders; accounts and balances are indexed by address bytes.
struct GenesisAccountsFile {
  // Sections of modules other than auth and bank stay in File.State undecoded and are written back
  // from there.
  GenesisFileState File;
  auth::types::GenesisState Auth;
  // The unpacked working copy of Auth.Accounts. Changes made here reach Auth only when Save packs
  // them again.
  auth::types::GenesisAccounts Accounts;
  bank::types::GenesisState Bank;
  // The working copy of the balances in Bank, put back by Save in the same way.
  std::vector<bank::types::Balance> Balances;
  std::unordered_map<std::string, size_t> AccountAt;  // first account of each address
  std::unordered_map<std::string, size_t> BalanceAt;  // first balance of each address

  static Result<GenesisAccountsFile> Load(const codec::ProtoCodec& cdc, const std::string& path) {
    GenesisAccountsFile f;
    auto file = GenesisStateFromGenFile(path);
    if (!file) return errors::Fail(wrap("failed to unmarshal genesis state", file.error()));
    f.File = std::move(*file);
    // A file without this section is accepted and leaves the default state, to which accounts can
    // then be added. The bank section is treated alike.
    if (auto it = f.File.State.find(auth::types::ModuleName); it != f.File.State.end()) {
      auto gs = auth::types::UnmarshalGenesisJSON(cdc, it->second);
      if (!gs) return errors::Fail(wrap("failed to unmarshal auth genesis state", gs.error()));
      f.Auth = std::move(*gs);
    }
    auto accounts = auth::types::UnpackAccounts(f.Auth.Accounts);
    if (!accounts) return errors::Fail(wrap("failed to get accounts from any", accounts.error()));
    f.Accounts = std::move(*accounts);
    if (auto it = f.File.State.find(bank::types::ModuleName); it != f.File.State.end()) {
      if (Error err = cdc.UnmarshalJSON(it->second, &f.Bank)) {
        return errors::Fail(wrap("failed to unmarshal bank genesis state", err));
      }
    }
    auto balances = bank::types::BalancesFromProto(f.Bank);
    if (!balances) return errors::Fail(wrap("failed to unmarshal bank genesis state", balances.error()));
    f.Balances = std::move(*balances);
    f.AccountAt.reserve(f.Accounts.size());
    // emplace does nothing for a key that is already there, which is what keeps the first position
    // when an address occurs twice. The key is the raw address, so the spelling of its text does
    // not matter.
    for (size_t i = 0; i < f.Accounts.size(); ++i) f.AccountAt.emplace(f.Accounts[i]->GetAddress().Bytes(), i);
    f.BalanceAt.reserve(f.Balances.size());
    for (size_t i = 0; i < f.Balances.size(); ++i) {
      // A balance whose address cannot be decoded gets no index entry but stays in Balances, so it
      // is still written back.
      auto a = framework::types::AccAddressFromBech32(f.Balances[i].Address);
      if (a) f.BalanceAt.emplace(a->Bytes(), i);
    }
    return f;
  }

  // Adds `coins` to the balance of an existing account; an account the
  // bank has no entry for is refused rather than left unbalanced.
  Error AppendTo(const framework::types::AccAddress& address, const Coins& coins) {
    auto it = BalanceAt.find(address.Bytes());
    if (it == BalanceAt.end()) {
      return errors::Newf("account {} has no balance in the genesis state", address.String());
    }
    // Adding 3stake to 5stake leaves 8stake. The total supply is not touched here, so the caller
    // must hand the same coins to Save as `added`.
    auto& b = Balances[it->second];
    b.Coins = b.Coins.Add(coins);
    b.Coins.Sort();
    return {};
  }

  // Expects an address that AccountAt does not hold yet. size() is read before each push because
  // it is then the position the new element will take; after the push it would point one past it.
  void AddNew(auth::types::GenesisAccountPtr account, const framework::types::AccAddress& address, Coins coins) {
    AccountAt.emplace(address.Bytes(), Accounts.size());
    Accounts.push_back(std::move(account));
    BalanceAt.emplace(address.Bytes(), Balances.size());
    Balances.emplace_back(address.String(), std::move(coins));
  }

  // Writes the sections back and replaces the file (validated first).
  Error Save(const codec::ProtoCodec& cdc, bool accounts_changed, const Coins& added, const std::string& path) {
    AppState& state = File.State;
    if (accounts_changed) {
      auth::types::SanitizeGenesisAccounts(Accounts);
      auto packed = auth::types::PackAccounts(Accounts);
      if (!packed) return wrap("failed to convert accounts into any's", packed.error());
      Auth.Accounts = std::move(*packed);
      auto json = auth::types::MarshalGenesisJSON(cdc, Auth);
      if (!json) return wrap("failed to marshal auth genesis state", json.error());
      // insert_or_assign replaces an existing section and also creates one that the file lacked.
      state.insert_or_assign(std::string(auth::types::ModuleName), std::move(*json));
    }
    bank::types::SanitizeGenesisBalances(Balances);
    bank::types::BalancesToProto(Balances, Bank);
    auto supply = framework::types::CoinsFromProto(Bank.supply());
    if (!supply) return wrap("failed to marshal bank genesis state", supply.error());
    // The supply is raised by `added` and not summed anew from the balances: a supply of 100stake
    // with 10stake added becomes 110stake.
    framework::types::CoinsToProto(supply->Add(added), Bank.mutable_supply());
    auto bank_json = cdc.MarshalJSON(&Bank);
    if (!bank_json) return wrap("failed to marshal bank genesis state", bank_json.error());
    state.insert_or_assign(std::string(bank::types::ModuleName), std::move(*bank_json));
    // Must follow both section updates, since it encodes the whole map into the text that goes
    // into the file.
    auto app_state = EncodeAppState(state);
    if (!app_state) return wrap("failed to marshal application genesis state", app_state.error());
    File.Genesis.AppState = std::move(*app_state);
    return ExportGenesisFile(File.Genesis, path);
  }
};

Error alreadyExists(const framework::types::AccAddress& address) {
  return errors::Newf(" Account {} already exists\nUse `append` flag to append account at existing address",
                      address.String());
}

}  // namespace

// Reads strictly: an unknown field or a wrong type fails the whole list, with no partial result.
// Fields left out keep their defaults. Addresses are taken as plain text here and decoded in
// AddGenesisAccounts.
Result<std::vector<GenesisAccount>> ParseGenesisAccounts(std::string_view json) {
  auto doc = core::ParseJSON(json);
  if (!doc) return errors::Fail(doc.error());
  if (!doc->IsArray()) return errors::Fail(errors::New("json: cannot unmarshal into []GenesisAccount: not an array"));
  std::vector<GenesisAccount> out;
  out.reserve(doc->items.size());
  for (const auto& item : doc->items) {
    if (!item.IsObject()) return errors::Fail(errors::New("json: cannot unmarshal into GenesisAccount: not an object"));
    GenesisAccount a;
    for (const auto& [k, v] : item.members) {
      if (k == "address" || k == "module_name") {
        if (v.kind != JSONValue::Kind::kString && v.kind != JSONValue::Kind::kNull) {
          return errors::Fail(typeError(k, "string"));
        }
        (k == "address" ? a.Address : a.ModuleName) = v.text;
      } else if (k == "coins" || k == "vesting_amt") {
        auto coins = readCoins(v, k);
        if (!coins) return errors::Fail(coins.error());
        (k == "coins" ? a.Coins : a.VestingAmt) = std::move(*coins);
      } else if (k == "vesting_start" || k == "vesting_end") {
        auto n = readInt64(v, k);
        if (!n) return errors::Fail(n.error());
        (k == "vesting_start" ? a.VestingStart : a.VestingEnd) = *n;
      } else {
        return errors::Fail(errors::Newf("json: unknown field \"{}\"", k));
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

// Address and coins are written even when empty, the other fields only when set. Reading back
// gives an omitted field its default, so leaving it out loses nothing.
std::string MarshalGenesisAccounts(const std::vector<GenesisAccount>& accounts) {
  std::string out = "[";
  for (size_t i = 0; i < accounts.size(); ++i) {
    const auto& a = accounts[i];
    if (i > 0) out += ',';
    out += "{\"address\":";
    core::AppendJSONString(out, a.Address);
    out += ",\"coins\":";
    appendCoins(out, a.Coins);
    if (!a.VestingAmt.empty()) {
      out += ",\"vesting_amt\":";
      appendCoins(out, a.VestingAmt);
    }
    if (a.VestingStart != 0) out += fmt::format(",\"vesting_start\":{}", a.VestingStart);
    if (a.VestingEnd != 0) out += fmt::format(",\"vesting_end\":{}", a.VestingEnd);
    if (!a.ModuleName.empty()) {
      out += ",\"module_name\":";
      core::AppendJSONString(out, a.ModuleName);
    }
    out += '}';
  }
  out += ']';
  return out;
}

// Chooses the kind of account from the amounts and times and sorts the coins, without building
// anything. A time of 0 counts as not given.
Result<GenesisAccountPlan> PlanGenesisAccount(Coins balance, Coins vesting, int64_t vesting_start,
                                              int64_t vesting_end, std::string module_name) {
  GenesisAccountPlan plan;
  plan.Balance = std::move(balance.Sort());
  if (!vesting.IsZero()) {
    plan.Vesting = std::move(vesting.Sort());
    bool exceeds = plan.Balance.IsZero();
    // Compares each denomination on its own. With a balance of 10stake, vesting 10stake passes and
    // 11stake fails; 1atom fails as well, because a denomination missing from the balance counts
    // as 0.
    for (const auto& v : plan.Vesting) {
      if (v.Amount.GT(plan.Balance.AmountOf(v.Denom))) exceeds = true;
    }
    if (exceeds) return errors::Fail(errors::New("vesting amount cannot be greater than total amount"));
    if (vesting_end == 0) {
      return errors::Fail(errors::New("invalid vesting parameters; must supply start and end time or end time"));
    }
    plan.End = vesting_end;
    // A start of 0 with an end of 200 gives delayed vesting, released at the end; a start of 100
    // with the same end gives continuous vesting between the two.
    if (vesting_start == 0) {
      plan.Kind = GenesisAccountKind::kDelayedVesting;
    } else {
      plan.Kind = GenesisAccountKind::kContinuousVesting;
      plan.Start = vesting_start;
    }
    return plan;
  }
  // Reached only without a vesting amount, so a record that gives both vesting and a module name
  // becomes a vesting account.
  if (!module_name.empty()) {
    plan.Kind = GenesisAccountKind::kModule;
    plan.ModuleName = std::move(module_name);
  }
  return plan;
}

Result<NewGenesisAccountResult> NewGenesisAccount(const framework::types::AccAddress& address, Coins balance,
                                                  Coins vesting, int64_t vesting_start, int64_t vesting_end,
                                                  std::string module_name) {
  namespace vt = auth::vesting::types;
  auto base = auth::types::NewBaseAccount(address, nullptr, 0, 0);
  // This account is built just for the error its constructor may return, and is then dropped. It
  // makes that error come before those of the plan. The sort works on a copy because `vesting` is
  // still needed below.
  if (!vesting.IsZero()) {
    Coins sorted = vesting;
    sorted.Sort();
    auto bva = vt::NewBaseVestingAccount(*base, sorted, vesting_end);
    if (bva.Err) {
      return errors::Fail(
          errors::WithCause("failed to create base vesting account: " + bva.Err.Message(), bva.Err));
    }
  }
  // `balance`, `vesting` and `module_name` are moved from here on; use the fields of `plan`
  // instead.
  auto plan = PlanGenesisAccount(std::move(balance), std::move(vesting), vesting_start, vesting_end,
                                 std::move(module_name));
  if (!plan) return errors::Fail(plan.error());

  NewGenesisAccountResult out;
  Error err;
  switch (plan->Kind) {
    case GenesisAccountKind::kBase:
      out.Account = base;
      break;
    case GenesisAccountKind::kModule:
      // Built from the module name and two permissions; `address` plays no part in this kind.
      out.Account = auth::types::NewEmptyModuleAccount(plan->ModuleName, {"burner", "minter"});
      break;
    case GenesisAccountKind::kDelayedVesting: {
      auto a = vt::NewDelayedVestingAccount(*base, plan->Vesting, plan->End);
      out.Account = a.Account;
      err = a.Err;
      break;
    }
    case GenesisAccountKind::kContinuousVesting: {
      auto a = vt::NewContinuousVestingAccount(*base, plan->Vesting, plan->Start, plan->End);
      out.Account = a.Account;
      err = a.Err;
      break;
    }
  }
  // Validate runs only if the constructor reported nothing, so `err` keeps the first failure. Both
  // sources share the message below.
  if (!err && out.Account) err = out.Account->Validate();
  if (err) {
    return errors::Fail(errors::WithCause("failed to validate new genesis account: " + err.Message(), err));
  }
  out.Plan = std::move(*plan);
  return out;
}

// Amounts are parsed and the account is validated before the file is opened, so bad input is
// refused without reading it.
Error AddGenesisAccount(const codec::ProtoCodec& cdc, const framework::types::AccAddress& address, bool append,
                        const std::string& path, std::string_view amount, std::string_view vesting_amount,
                        int64_t vesting_start, int64_t vesting_end, const std::string& module_name) {
  auto coins = framework::types::ParseCoinsNormalized(amount);
  if (!coins) return wrap("failed to parse coins", coins.error());
  auto vesting = framework::types::ParseCoinsNormalized(vesting_amount);
  if (!vesting) return wrap("failed to parse vesting amount", vesting.error());
  auto made = NewGenesisAccount(address, std::move(*coins), std::move(*vesting), vesting_start, vesting_end,
                                module_name);
  if (!made) return made.error();
  auto f = GenesisAccountsFile::Load(cdc, path);
  if (!f) return f.error();
  const Coins& balance = made->Plan.Balance;
  // Must be taken before AddNew, which enters the address in the index; Save still needs the
  // earlier answer.
  bool is_new = !f->AccountAt.contains(address.Bytes());
  if (!is_new) {
    if (!append) return alreadyExists(address);
    // On an existing account only the balance grows. The account in `made` is not stored, so its
    // vesting terms and module name have no effect.
    if (Error err = f->AppendTo(address, balance)) return err;
  } else {
    f->AddNew(made->Account, address, balance);
  }
  return f->Save(cdc, is_new, balance, path);
}

// Handles the batch with one Load and one Save, so a single bad record leaves the whole file
// unchanged.
Error AddGenesisAccounts(const codec::ProtoCodec& cdc, const x::tx::signing::AddressCodec& address_codec,
                         const std::vector<GenesisAccount>& accounts, bool append, const std::string& path) {
  auto f = GenesisAccountsFile::Load(cdc, path);
  if (!f) return f.error();
  // Tracks the addresses of this input apart from AccountAt, which AddNew fills as well. With that
  // index alone, a repeated record would look like an account already in the file, and `append`
  // would add to its balance.
  std::set<std::string> seen;
  Coins sum;
  for (const auto& record : accounts) {
    auto bytes = address_codec.StringToBytes(record.Address);
    if (!bytes) {
      return errors::WithCause(
          fmt::format("failed to parse account address {}: {}", record.Address, bytes.error().Message()),
          bytes.error());
    }
    framework::types::AccAddress address(*bytes);
    auto made = NewGenesisAccount(address, record.Coins, record.VestingAmt, record.VestingStart, record.VestingEnd,
                                  record.ModuleName);
    if (!made) return made.error();
    // Two records of one address would write two accounts of it, which
    // the account section refuses at start.
    if (!seen.insert(*bytes).second) return errors::Newf("duplicate account {} in the input", address.String());
    const Coins& balance = made->Plan.Balance;
    if (f->AccountAt.contains(*bytes)) {
      if (!append) return alreadyExists(address);
      if (Error err = f->AppendTo(address, balance)) return err;
    } else {
      f->AddNew(made->Account, address, balance);
    }
    // Records of 10stake and 5stake give 15stake, which Save adds to the supply in one step,
    // whether the coins went to new or existing accounts.
    sum = sum.Add(balance);
  }
  // Passes true even if records were merely appended, so the auth section is encoded afresh on
  // each successful call.
  return f->Save(cdc, true, sum, path);
}

}  // namespace framework::x::genutil
