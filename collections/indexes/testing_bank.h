// Test fixture: the two indexed maps the account and bank keepers keep.
//   balances  Pair(address, denom) -> Int, ReversePair "address_by_denom_index"
//             (unchecked values); the key parts are named "address" and
//             "denom" for the logical schema
//   accounts  address -> account number, Unique "account_by_number"
// beside a Sequence and an Item on the same schema. The collections write
// through a listening store, so `listener` holds every write in order.
#ifndef COLLECTIONS_INDEXES_TESTING_BANK_H_
#define COLLECTIONS_INDEXES_TESTING_BANK_H_

#include <string>

#include "collections/indexes/reverse_pair.h"
#include "collections/indexes/unique.h"
#include "collections/testing_fixture.h"
#include "framework/store/listenkv/store.h"
#include "framework/types/collections.h"

namespace collections::testing {

using framework::math::Int;
using framework::types::AccAddress;
using Balance = Pair<AccAddress, std::string>;

inline const auto& kBalanceKey() {
  static const auto c = NewNamedPairKeyCodec("address", framework::types::AccAddressKey, "denom", StringKey);
  return c;
}

struct BalancesIndexes final : Indexes<Balance, Int> {
  indexes::ReversePair<AccAddress, std::string, Int> Denom;
  explicit BalancesIndexes(SchemaBuilder& sb)
      : Denom(indexes::NewReversePair<Int>(sb, 0x03, "address_by_denom_index", kBalanceKey(),
                                           {indexes::WithReversePairUncheckedValue()})) {}
  std::vector<const Index<Balance, Int>*> IndexesList() const override { return {&Denom}; }
};

struct AccountsIndexes final : Indexes<AccAddress, uint64_t> {
  indexes::Unique<uint64_t, AccAddress, uint64_t> Number;
  explicit AccountsIndexes(SchemaBuilder& sb)
      : Number(indexes::NewUnique<uint64_t>(
            sb, 0x04, "account_by_number", Uint64Key, framework::types::AccAddressKey,
            [](const AccAddress&, const uint64_t& number) -> errors::Result<uint64_t> { return number; })) {}
  std::vector<const Index<AccAddress, uint64_t>*> IndexesList() const override { return {&Number}; }
};

struct Bank {
  Bank() = default;
  Bank(const Bank&) = delete;  // the accessor refers to this fixture
  Bank& operator=(const Bank&) = delete;

  Fixture f;
  std::shared_ptr<framework::store::types::MemoryListener> listener = framework::store::types::NewMemoryListener();
  SchemaBuilder sb = NewSchemaBuilderFromAccessor([this](const Context& ctx) -> std::shared_ptr<::core::store::KVStore> {
    const auto& sdk = dynamic_cast<const framework::types::Context&>(ctx);
    return std::make_shared<framework::runtime::services::CoreKVStore>(
        framework::store::listenkv::NewStore(sdk.KVStore(f.key), f.key, listener));
  });
  IndexedMap<Balance, Int, BalancesIndexes> balances =
      NewIndexedMap(sb, 0x02, "balances", kBalanceKey(), framework::types::IntValue, BalancesIndexes(sb));
  IndexedMap<AccAddress, uint64_t, AccountsIndexes> accounts =
      NewIndexedMap(sb, 0x01, "accounts", framework::types::AccAddressKey, Uint64Value, AccountsIndexes(sb));
  Sequence nextNumber = NewSequence(sb, 0x05, "next_number");
  Item<std::string> params = NewItem(sb, 0x06, "params", StringValue);
  Schema schema = *sb.Build();

  // Every stored entry of the module store, in key order.
  std::vector<std::pair<Bytes, Bytes>> Dump() {
    std::vector<std::pair<Bytes, Bytes>> out;
    auto it = f.Store()->Iterator(std::nullopt, std::nullopt);
    for (; it->Valid(); it->Next()) out.emplace_back(Bytes(it->Key()), Bytes(it->Value().value_or("")));
    (void)it->Close();
    return out;
  }
};

inline AccAddress Addr(int i) { return AccAddress(Bytes(20, static_cast<char>(i))); }

}  // namespace collections::testing

#endif  // COLLECTIONS_INDEXES_TESTING_BANK_H_
