#include "framework/x/genutil/accounts.h"

#include <charconv>

#include <fmt/format.h>

#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/x/auth/vesting/types/vesting.h"

namespace framework::x::genutil {

namespace {

using core::JSONValue;
using errors::Error;
using errors::Result;
using framework::types::Coins;

Error typeError(std::string_view field, std::string_view want) {
  return errors::Newf("json: cannot unmarshal into field {} of type {}", field, want);
}

Result<Coins> readCoins(const JSONValue& v, std::string_view field) {
  Coins out;
  if (v.kind == JSONValue::Kind::kNull) return out;
  if (!v.IsArray()) return errors::Fail(typeError(field, "types.Coins"));
  for (const auto& item : v.items) {
    if (!item.IsObject()) return errors::Fail(typeError(field, "types.Coin"));
    framework::types::Coin c;
    for (const auto& [k, m] : item.members) {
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

Result<int64_t> readInt64(const JSONValue& v, std::string_view field) {
  if (v.kind == JSONValue::Kind::kNull) return int64_t{0};
  int64_t out = 0;
  const char* end = v.text.data() + v.text.size();
  if (v.kind != JSONValue::Kind::kNumber) return errors::Fail(typeError(field, "int64"));
  auto [ptr, ec] = std::from_chars(v.text.data(), end, out);
  if (ec != std::errc() || ptr != end) {
    return errors::Fail(typeError(field, "int64"));
  }
  return out;
}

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

}  // namespace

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

Result<GenesisAccountPlan> PlanGenesisAccount(Coins balance, Coins vesting, int64_t vesting_start,
                                              int64_t vesting_end, std::string module_name) {
  GenesisAccountPlan plan;
  plan.Balance = std::move(balance.Sort());
  if (!vesting.IsZero()) {
    plan.Vesting = std::move(vesting.Sort());
    bool exceeds = plan.Balance.IsZero();
    for (const auto& v : plan.Vesting) {
      if (v.Amount.GT(plan.Balance.AmountOf(v.Denom))) exceeds = true;
    }
    if (exceeds) return errors::Fail(errors::New("vesting amount cannot be greater than total amount"));
    if (vesting_end == 0) {
      return errors::Fail(errors::New("invalid vesting parameters; must supply start and end time or end time"));
    }
    plan.End = vesting_end;
    if (vesting_start == 0) {
      plan.Kind = GenesisAccountKind::kDelayedVesting;
    } else {
      plan.Kind = GenesisAccountKind::kContinuousVesting;
      plan.Start = vesting_start;
    }
    return plan;
  }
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
  if (!vesting.IsZero()) {
    Coins sorted = vesting;
    sorted.Sort();
    auto bva = vt::NewBaseVestingAccount(*base, sorted, vesting_end);
    if (bva.Err) {
      return errors::Fail(
          errors::WithCause("failed to create base vesting account: " + bva.Err.Message(), bva.Err));
    }
  }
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
  if (!err && out.Account) err = out.Account->Validate();
  if (err) {
    return errors::Fail(errors::WithCause("failed to validate new genesis account: " + err.Message(), err));
  }
  out.Plan = std::move(*plan);
  return out;
}

}  // namespace framework::x::genutil
