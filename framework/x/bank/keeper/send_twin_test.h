// Test and benchmark support: the raw twin of one SendCoins between two
// existing base accounts - the reads, existence checks and writes the keeper
// makes, in its order, on keys and values encoded here by hand from the
// layout:
//   the sender's account read (for its locks)
//   per coin, sender:    Get balance, Set index, Set balance
//   per coin, recipient: Get balance, Set index, Set balance
//   the recipient's account existence check
// The account reads go to the account keeper as the keeper's do (the test
// account keeper holds accounts in memory).
#ifndef FRAMEWORK_X_BANK_KEEPER_SEND_TWIN_TEST_H_
#define FRAMEWORK_X_BANK_KEEPER_SEND_TWIN_TEST_H_

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/types/context.h"
#include "framework/x/bank/types/expected_keepers.h"

namespace framework::x::bank::keeper::testutil {

inline core::Bytes RawBalanceKey(const core::Bytes& addr, const std::string& denom) {
  core::Bytes k;
  k.push_back('\x02');
  k.push_back(static_cast<char>(addr.size()));
  k += addr;
  k += denom;
  return k;
}

inline core::Bytes RawIndexKey(const core::Bytes& addr, const std::string& denom) {
  core::Bytes k;
  k.push_back('\x03');
  k += denom;
  k.push_back('\0');
  k.push_back(static_cast<char>(addr.size()));
  k += addr;
  return k;
}

struct RawOp {
  enum Kind { kGet, kSet, kAccount, kHasAccount } kind = kGet;
  core::Bytes key, value;
};

// A send of `amounts[i]` of `denoms[i]`, the balances before being
// `fromBefore[i]` and `toBefore[i]` (all non-zero after the send).
inline std::vector<RawOp> MakeRawSend(const core::Bytes& from, const core::Bytes& to,
                                      const std::vector<std::string>& denoms, const std::vector<int64_t>& amounts,
                                      const std::vector<int64_t>& fromBefore, const std::vector<int64_t>& toBefore) {
  std::vector<RawOp> ops;
  ops.push_back({RawOp::kAccount, from, {}});
  for (size_t i = 0; i < denoms.size(); ++i) {
    ops.push_back({RawOp::kGet, RawBalanceKey(from, denoms[i]), {}});
    ops.push_back({RawOp::kSet, RawIndexKey(from, denoms[i]), ""});
    ops.push_back({RawOp::kSet, RawBalanceKey(from, denoms[i]), std::to_string(fromBefore[i] - amounts[i])});
  }
  for (size_t i = 0; i < denoms.size(); ++i) {
    ops.push_back({RawOp::kGet, RawBalanceKey(to, denoms[i]), {}});
    ops.push_back({RawOp::kSet, RawIndexKey(to, denoms[i]), ""});
    ops.push_back({RawOp::kSet, RawBalanceKey(to, denoms[i]), std::to_string(toBefore[i] + amounts[i])});
  }
  ops.push_back({RawOp::kHasAccount, to, {}});
  return ops;
}

// Runs the operations on the Context's gas-metered store of the key and on
// the account keeper.
inline void RunRawSend(const framework::types::Context& ctx, const framework::types::StoreKeyRef& key,
                       const x::bank::types::AccountKeeper& ak, const std::vector<RawOp>& ops) {
  auto s = ctx.KVStore(key);
  for (const auto& op : ops) {
    switch (op.kind) {
      case RawOp::kSet:
        s->Set(op.key, core::OptView(op.value));
        break;
      case RawOp::kGet:
        if (!s->Get(op.key)) throw std::runtime_error("raw twin: missing balance");
        break;
      case RawOp::kAccount:
        if (!ak.GetAccount(ctx, framework::types::AccAddress(op.key))) throw std::runtime_error("raw twin: no account");
        break;
      case RawOp::kHasAccount:
        if (!ak.HasAccount(ctx, framework::types::AccAddress(op.key))) throw std::runtime_error("raw twin: no account");
        break;
    }
  }
}

}  // namespace framework::x::bank::keeper::testutil

#endif  // FRAMEWORK_X_BANK_KEEPER_SEND_TWIN_TEST_H_
