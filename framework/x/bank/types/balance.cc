/*
 * Validates a single genesis balance and sorts a balance list in step with the parallel list of
 * decoded addresses that serves as its key.
 */
#include "framework/x/bank/types/balance.h"

#include <algorithm>
#include <numeric>

#include "framework/types/address.h"

namespace framework::x::bank::types {

errors::Error Balance::Validate() const {
  if (auto addr = framework::types::AccAddressFromBech32(Address); !addr) return addr.error();
  return Coins.Validate();
}

bool balanceByAddress::Less(size_t i, size_t j) const {
  // std::string compares char_traits<char>, which orders bytes as unsigned.
  return addresses_[i].compare(addresses_[j]) < 0;
}

void balanceByAddress::Swap(size_t i, size_t j) {
  std::swap(balances_[i], balances_[j]);
  std::swap(addresses_[i], addresses_[j]);
}

// Sorts indices through Less while both lists stay unmoved, then rebuilds the lists in that order:
// keys b, a, c give the order 1, 0, 2. Equal addresses keep their input order. Len() counts
// addresses, so both lists must be equally long.
void balanceByAddress::Sort() {
  std::vector<size_t> order(Len());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Less(a, b); });
  std::vector<Balance> bs;
  std::vector<core::Bytes> as;
  bs.reserve(order.size());
  as.reserve(order.size());
  for (size_t i : order) {
    bs.push_back(std::move(balances_[i]));
    as.push_back(std::move(addresses_[i]));
  }
  balances_ = std::move(bs);
  addresses_ = std::move(as);
}

}  // namespace framework::x::bank::types
