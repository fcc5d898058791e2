// The genesis balance record: one account's coins, with its check and the
// ordering by decoded address bytes that genesis sanitising uses.
#ifndef FRAMEWORK_X_BANK_TYPES_BALANCE_H_
#define FRAMEWORK_X_BANK_TYPES_BALANCE_H_

#include <string>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/types/coin.h"

namespace framework::x::bank::types {

// What the genesis tools read of a balance without knowing the bank.
class GenesisBalance {
 public:
  virtual ~GenesisBalance() = default;
  virtual const std::string& GetAddress() const = 0;
  virtual const framework::types::Coins& GetCoins() const = 0;
};

struct Balance final : GenesisBalance {
  std::string Address;  // bech32 account address
  framework::types::Coins Coins;

  Balance() = default;
  Balance(std::string address, framework::types::Coins coins) : Address(std::move(address)), Coins(std::move(coins)) {}

  const std::string& GetAddress() const override { return Address; }
  const framework::types::Coins& GetCoins() const override { return Coins; }
  // The address's bech32 decoding error (account prefix), then the coins'
  // validation error, each unchanged; an empty coin list is valid.
  errors::Error Validate() const;

  friend bool operator==(const Balance& a, const Balance& b) {
    return a.Address == b.Address && a.Coins.Equal(b.Coins);
  }
};

// Sorts balances by their decoded address bytes, compared as unsigned bytes
// (a prefix sorts first); `addresses[i]` belongs to `balances[i]` and both
// move together.
class balanceByAddress {  // NOLINT: the system's own name
 public:
  balanceByAddress(std::vector<Balance>& balances, std::vector<core::Bytes>& addresses)
      : balances_(balances), addresses_(addresses) {}
  size_t Len() const { return addresses_.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j);
  // Sorts both sequences.
  void Sort();

 private:
  std::vector<Balance>& balances_;
  std::vector<core::Bytes>& addresses_;
};

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_BALANCE_H_
