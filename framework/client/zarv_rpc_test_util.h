// A base for fake engine RPC clients in tests: every call fails with "not
// implemented by this fake"; a fake overrides what its test asks for.
#ifndef FRAMEWORK_CLIENT_ZARV_RPC_TEST_UTIL_H_
#define FRAMEWORK_CLIENT_ZARV_RPC_TEST_UTIL_H_

#include <string>

#include "framework/client/zarv_rpc.h"

namespace framework::client::testutil {

// Overrides each pure virtual method of ZarvRPC, so a derived fake can be instantiated with just
// the overrides its test needs. A method added to ZarvRPC needs a failing override here too, or
// this class and the fakes that lack it become abstract.
class UnimplementedZarvRPC : public ZarvRPC {
 public:
  // T cannot be deduced, since there is no argument, so callers name the result type. The failure
  // is a returned error rather than an exception, so code under test sees it as a failed RPC.
  template <typename T>
  static Result<T> No() {
    return errors::Fail(errors::New("not implemented by this fake"));
  }
  Result<ResultACIInfo> ACIInfo(const RequestContextRef&) override { return No<ResultACIInfo>(); }
  Result<ResultACIQuery> ACIQuery(const RequestContextRef&, const std::string&, const HexBytes&) override {
    return No<ResultACIQuery>();
  }
  // Does not route to ACIQuery, nor the other way round: a fake must override the one that the
  // code under test calls.
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef&, const std::string&, const HexBytes&,
                                             ACIQueryOptions) override {
    return No<ResultACIQuery>();
  }
  Result<ResultBlock> Block(const RequestContextRef&, std::optional<int64_t>) override { return No<ResultBlock>(); }
  // Independent of Block in the same way; a fake serving blocks by height still fails lookups by
  // hash.
  Result<ResultBlock> BlockByHash(const RequestContextRef&, const Bytes&) override { return No<ResultBlock>(); }
  Result<ResultBlockResults> BlockResults(const RequestContextRef&, std::optional<int64_t>) override {
    return No<ResultBlockResults>();
  }
  Result<ResultBlockSearch> BlockSearch(const RequestContextRef&, const std::string&, std::optional<int>,
                                        std::optional<int>, const std::string&) override {
    return No<ResultBlockSearch>();
  }
  Result<ResultBlockchainInfo> BlockchainInfo(const RequestContextRef&, int64_t, int64_t) override {
    return No<ResultBlockchainInfo>();
  }
  // The three broadcast forms fail separately, so a fake that overrides one also shows up code
  // that broadcasts through another.
  Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTx>();
  }
  Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTxCommit>();
  }
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTx>();
  }
  Result<ResultCommit> Commit(const RequestContextRef&, std::optional<int64_t>) override {
    return No<ResultCommit>();
  }
  Result<ResultStatus> Status(const RequestContextRef&) override { return No<ResultStatus>(); }
  Result<ResultTx> Tx(const RequestContextRef&, const Bytes&, bool) override { return No<ResultTx>(); }
  Result<ResultTxSearch> TxSearch(const RequestContextRef&, const std::string&, bool, std::optional<int>,
                                  std::optional<int>, const std::string&) override {
    return No<ResultTxSearch>();
  }
  Result<ResultValidators> Validators(const RequestContextRef&, std::optional<int64_t>, std::optional<int>,
                                      std::optional<int>) override {
    return No<ResultValidators>();
  }
};

}  // namespace framework::client::testutil

#endif  // FRAMEWORK_CLIENT_ZARV_RPC_TEST_UTIL_H_
