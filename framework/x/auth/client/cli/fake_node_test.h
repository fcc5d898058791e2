// A fake engine node for the command tests: it records broadcasts and
// searches and answers lookups from a table.
#ifndef FRAMEWORK_X_AUTH_CLIENT_CLI_FAKE_NODE_TEST_H_
#define FRAMEWORK_X_AUTH_CLIENT_CLI_FAKE_NODE_TEST_H_

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/rpc/core/types/responses.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "framework/core/hex.h"

namespace framework::x::auth::client::cli::fakes {

namespace rpc = ::engine::rpc::client;

// Overrides four calls and leaves the rest to the base class. Tests fill txs and found before a
// command runs and read searches and broadcasts after it; the lock is taken inside the calls only,
// not for that direct access.
class FakeNode final : public framework::client::testutil::UnimplementedZarvRPC {
 public:
  // The keys are raw hash bytes, not hex text.
  std::map<core::Bytes, rpc::ResultTx> txs;  // by hash
  std::vector<rpc::ResultTx> found;          // every search's answer
  struct Search {
    std::string query, order;
    int page = 0, per_page = 0;
  };
  std::vector<Search> searches;
  std::vector<core::Bytes> broadcasts;

  // Builds a lookup answer without storing it. The hash is taken as given and not computed from
  // tx, so a test can pick a short one, and must use the same bytes as the key in txs.
  static rpc::ResultTx Committed(const core::Bytes& tx, const core::Bytes& hash, int64_t height = 5) {
    rpc::ResultTx r;
    r.Hash = rpc::HexBytes(hash);
    r.Height = height;
    r.Tx = engine::types::Tx(tx);
    r.TxResult.Msg.set_log("[]");
    r.TxResult.Msg.set_gas_used(21);
    return r;
  }

  rpc::Result<rpc::ResultTx> Tx(const rpc::RequestContextRef&, const core::Bytes& hash, bool) override {
    std::lock_guard l(mu_);
    auto it = txs.find(hash);
    if (it == txs.end()) return errors::Fail(rpc::NewTxNotFoundError(hash));
    return it->second;
  }
  rpc::Result<rpc::ResultTxSearch> TxSearch(const rpc::RequestContextRef&, const std::string& query, bool,
                                            std::optional<int> page, std::optional<int> per_page,
                                            const std::string& order) override {
    std::lock_guard l(mu_);
    // -1 records that the caller left page or per_page unset, which differs from an explicit 0.
    searches.push_back({query, order, page.value_or(-1), per_page.value_or(-1)});
    rpc::ResultTxSearch r;
    // The whole list goes back whatever the query or page, so paging shows only in searches.
    r.Txs = found;
    r.TotalCount = static_cast<int64_t>(found.size());
    return r;
  }
  // An empty block for any height, enough for callers that need the lookup to succeed.
  rpc::Result<rpc::ResultBlock> Block(const rpc::RequestContextRef&, std::optional<int64_t>) override {
    return rpc::ResultBlock{};
  }
  rpc::Result<rpc::ResultBroadcastTx> BroadcastTxSync(const rpc::RequestContextRef&, const core::Bytes& tx) override {
    std::lock_guard l(mu_);
    broadcasts.push_back(tx);
    // The same answer for each transaction; the hash bytes ab cd print as ABCD.
    return rpc::ResultBroadcastTx{0, {}, "[]", "", rpc::HexBytes(core::Bytes("\xab\xcd", 2))};
  }

 private:
  std::mutex mu_;
};

}  // namespace framework::x::auth::client::cli::fakes

#endif  // FRAMEWORK_X_AUTH_CLIENT_CLI_FAKE_NODE_TEST_H_
