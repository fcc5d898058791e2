// An application for client tests and benchmarks that answers the bank
// balance query from memory, behind an engine RPC server: nothing but the
// query path is served.
#ifndef FRAMEWORK_CLIENT_BANK_QUERY_APP_TEST_UTIL_H_
#define FRAMEWORK_CLIENT_BANK_QUERY_APP_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/proxy/app_conn.h"
#include "framework/errors/result.h"
#include "halvoro/bank/v1beta1/query.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::client::testutil {

inline constexpr char kBalancePath[] = "/halvoro.bank.v1beta1.Query/Balance";
// The height a query at 0 (the latest) is answered at.
inline constexpr int64_t kLatestHeight = 100;

// The balance of `address` in `denom` at `height`, as BankQueryApp answers
// it: height × 1000 + the address's length, in the asked denomination.
inline std::string BalanceAmount(std::string_view address, int64_t height) {
  return std::to_string(height * 1000 + static_cast<int64_t>(address.size()));
}

class BankQueryApp final : public engine::proxy::AppConnQuery {
 public:
  errors::Result<olvenar::aci::ResponseEcho> Echo(const engine::proxy::CallContext&, std::string_view msg) override {
    olvenar::aci::ResponseEcho out;
    out.set_message(std::string(msg));
    return out;
  }
  errors::Error Error() const override { return {}; }
  errors::Result<olvenar::aci::ResponseInfo> Info(const engine::proxy::CallContext&, const olvenar::aci::RequestInfo&) override {
    olvenar::aci::ResponseInfo out;
    out.set_last_block_height(kLatestHeight);
    return out;
  }
  // The balance path answers BalanceAmount at the asked height (0: the
  // latest); an empty address is code 18, any other path code 6, as the
  // node's query router answers them.
  errors::Result<olvenar::aci::ResponseQuery> Query(const engine::proxy::CallContext&,
                                            const olvenar::aci::RequestQuery& req) override {
    olvenar::aci::ResponseQuery out;
    const int64_t height = req.height() == 0 ? kLatestHeight : req.height();
    out.set_height(height);
    if (req.path() != kBalancePath) {
      out.set_code(6);
      out.set_codespace("sdk");
      out.set_log("unknown query path");
      return out;
    }
    halvoro::bank::v1beta1::QueryBalanceRequest in;
    if (!in.ParseFromString(req.data()) || in.address().empty()) {
      out.set_code(18);
      out.set_codespace("sdk");
      out.set_log("invalid address");
      return out;
    }
    halvoro::bank::v1beta1::QueryBalanceResponse answer;
    answer.mutable_balance()->set_denom(in.denom());
    answer.mutable_balance()->set_amount(BalanceAmount(in.address(), height));
    out.set_value(answer.SerializeAsString());
    return out;
  }
};

}  // namespace framework::client::testutil

#endif  // FRAMEWORK_CLIENT_BANK_QUERY_APP_TEST_UTIL_H_
