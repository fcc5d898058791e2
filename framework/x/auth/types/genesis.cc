/*
 * Converts the genesis section between account objects, Any values, protobuf and JSON, and checks
 * or renumbers its accounts. Packing stores each account as the cached value of its Any, and
 * unpacking reads only that cache. A state that came from protobuf must therefore go through
 * UnpackInterfaces before ValidateGenesis, as UnmarshalGenesisJSON does. Failures come back as
 * errors, except in NewGenesisState and SanitizeGenesisAccounts, which panic.
 */
#include "framework/x/auth/types/genesis.h"

#include <algorithm>
#include <map>
#include <set>

#include "framework/errors/panic.h"
#include "halvoro/auth/v1beta1/genesis.pb.h"

namespace framework::x::auth::types {

namespace pb = google::protobuf;
namespace authpb = halvoro::auth::v1beta1;

// Takes each Any by reference because unpacking fills its cached value in place. After an error,
// the entries before it stay unpacked.
errors::Error GenesisState::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  for (auto& any : Accounts) {
    if (auto err = unpacker.UnpackAny(any, GenesisAccountInterface())) return err;
  }
  return {};
}

errors::Result<std::vector<codec::types::Any>> PackAccounts(const GenesisAccounts& accounts) {
  std::vector<codec::types::Any> out;
  out.reserve(accounts.size());
  for (const auto& acc : accounts) {
    // A null account and one without a record take the same error path; the null one is reported
    // as "<nil>".
    const pb::Message* m = acc ? acc->AsMessage() : nullptr;
    if (m == nullptr) {
      const GenesisAccount* raw = acc.get();
      return errors::Fail(errors::Newf("cannot proto marshal {}", raw != nullptr ? typeid(*raw).name() : "<nil>"));
    }
    // Points at the record but shares ownership of the whole account, so no copy is needed to keep
    // the record alive.
    auto any = codec::types::NewAnyWithValue(std::shared_ptr<const pb::Message>(acc, m));
    if (!any) return errors::Fail(any.error());
    // Replaces the cached record with the account object; UnpackAccounts casts the cache to
    // GenesisAccount and would refuse a plain message.
    any->SetCachedValue(acc);
    out.push_back(std::move(*any));
  }
  return out;
}

errors::Result<GenesisAccounts> UnpackAccounts(const std::vector<codec::types::Any>& accounts) {
  GenesisAccounts out;
  out.reserve(accounts.size());
  for (const auto& any : accounts) {
    // An Any with nothing cached gives a null pointer here too, and so the same error as a wrong
    // type.
    const auto* acc = dynamic_cast<const GenesisAccount*>(any.GetCachedValue().get());
    if (acc == nullptr) return errors::Fail(errors::New("expected genesis account"));
    // The cache is const and may be shared, so callers get clones they can change, for example by
    // renumbering.
    out.push_back(std::dynamic_pointer_cast<GenesisAccount>(acc->Clone()));
  }
  return out;
}

GenesisState NewGenesisState(const Params& params, const GenesisAccounts& accounts) {
  auto packed = PackAccounts(accounts);
  if (!packed) throw errors::Panic(packed.error());
  GenesisState s;
  s.Params = params;
  s.Accounts = std::move(*packed);
  return s;
}

GenesisState DefaultGenesisState() { return NewGenesisState(DefaultParams(), {}); }

errors::Error ValidateGenesis(const GenesisState& state) {
  if (auto err = state.Params.Validate()) return err;
  auto accounts = UnpackAccounts(state.Accounts);
  if (!accounts) return accounts.error();
  return ValidateGenAccounts(*accounts);
}

errors::Error ValidateGenAccounts(const GenesisAccounts& accounts) {
  std::set<std::string, std::less<>> seen;
  for (const auto& acc : accounts) {
    // Accounts are compared by address text, so two accounts that both read as the empty address
    // count as duplicates.
    std::string text = acc->GetAddress().String();
    if (seen.contains(text)) return errors::Newf("duplicate account found in genesis state; address: {}", text);
    seen.insert(text);
    if (auto err = acc->Validate()) {
      return errors::Newf("invalid account found in genesis state; address: {}, error: {}", text, err.Message());
    }
  }
  return {};
}

GenesisAccounts& SanitizeGenesisAccounts(GenesisAccounts& accounts) {
  std::set<uint64_t> used;
  std::map<uint64_t, std::vector<GenesisAccount*>> later;  // ascending by number
  // The first holder of each number keeps it. This pass must finish before any number is given
  // out, or a free-looking number could belong to an account further on. For 0, 0, 3, 0, 1 the
  // used set is {0, 1, 3}, and the second and fourth accounts wait; they then get 2 and 4.
  for (const auto& acc : accounts) {
    uint64_t n = acc->GetAccountNumber();
    if (used.insert(n).second) continue;
    later[n].push_back(acc.get());
  }
  // Never moves back: used only grows, so the numbers passed over stay taken.
  uint64_t cursor = 0;
  for (auto& [n, accs] : later) {
    for (GenesisAccount* acc : accs) {
      while (used.contains(cursor)) ++cursor;
      if (auto err = acc->SetAccountNumber(cursor)) throw errors::Panic(err);
      used.insert(cursor);
    }
  }
  // The sort is not stable, but renumbering has left no ties between separate accounts, so the
  // order is fixed.
  std::sort(accounts.begin(), accounts.end(),
            [](const GenesisAccountPtr& a, const GenesisAccountPtr& b) { return a->GetAccountNumber() < b->GetAccountNumber(); });
  return accounts;
}

void GenesisStateToProto(const GenesisState& state, authpb::GenesisState* out) {
  out->Clear();
  // mutable_params creates the field even for all-zero parameters, so it shows up in the JSON.
  ParamsToProto(state.Params, out->mutable_params());
  for (const auto& any : state.Accounts) codec::ToProtoAny(any, out->add_accounts());
}

GenesisState GenesisStateFromProto(const authpb::GenesisState& msg) {
  GenesisState s;
  s.Params = ParamsFromProto(msg.params());
  s.Accounts.reserve(msg.accounts_size());
  for (const auto& a : msg.accounts()) s.Accounts.push_back(codec::FromProtoAny(a));
  return s;
}

errors::Result<std::string> MarshalGenesisJSON(const codec::ProtoCodec& cdc, const GenesisState& state) {
  authpb::GenesisState msg;
  GenesisStateToProto(state, &msg);
  return cdc.MarshalJSON(&msg);
}

errors::Result<GenesisState> UnmarshalGenesisJSON(const codec::ProtoCodec& cdc, std::string_view json) {
  // Checked before parsing, because the unpacking below dereferences the registry.
  if (cdc.InterfaceRegistry() == nullptr) return errors::Fail(errors::New("codec has no interface registry"));
  authpb::GenesisState msg;
  if (auto err = cdc.UnmarshalJSON(json, &msg)) return errors::Fail(err);
  GenesisState s = GenesisStateFromProto(msg);
  if (auto err = s.UnpackInterfaces(*cdc.InterfaceRegistry())) return errors::Fail(err);
  return s;
}

}  // namespace framework::x::auth::types
