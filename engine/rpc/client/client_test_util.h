// A base for fake clients in tests: every method fails with "not
// implemented by this fake"; a fake overrides what its test asks for.
#ifndef ENGINE_RPC_CLIENT_CLIENT_TEST_UTIL_H_
#define ENGINE_RPC_CLIENT_CLIENT_TEST_UTIL_H_

#include <string>

#include "engine/rpc/client/client.h"

namespace engine::rpc::client::testing {

// A fake derives from this class and overrides the calls its test makes; a call the test did not
// foresee comes back as an error, not as an invented answer. The typed methods do not call one
// another, so overriding one leaves its neighbours failing.
class UnimplementedClient : public Client {
 public:
  // T only picks the type of the Result, since no value is ever made. The default of int serves
  // Unsubscribe and UnsubscribeAll, which want the bare error and have no record type to name.
  template <typename T = int>
  static framework::errors::Result<T> No() {
    // The text is the same for each method, so it does not tell which call a test forgot to
    // override.
    return framework::errors::Fail(framework::errors::New("not implemented by this fake"));
  }
  Result<ResultACIInfo> ACIInfo(const RequestContextRef&) override { return No<ResultACIInfo>(); }
  // Not routed through ACIQueryWithOptions: a fake for code that uses both forms has to override
  // both.
  Result<ResultACIQuery> ACIQuery(const RequestContextRef&, const std::string&, const HexBytes&) override {
    return No<ResultACIQuery>();
  }
  Result<ResultACIQuery> ACIQueryWithOptions(const RequestContextRef&, const std::string&, const HexBytes&,
                                             ACIQueryOptions) override {
    return No<ResultACIQuery>();
  }
  Result<ResultBlock> Block(const RequestContextRef&, std::optional<int64_t>) override { return No<ResultBlock>(); }
  // Block and BlockByHash fail separately too; overriding the lookup by height does not serve the
  // one by hash.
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
  Result<ResultBroadcastEvidence> BroadcastEvidence(const RequestContextRef&,
                                                    const engine::types::EvidencePtr&) override {
    return No<ResultBroadcastEvidence>();
  }
  Result<ResultBroadcastTx> BroadcastTxAsync(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTx>();
  }
  Result<ResultBroadcastTxCommit> BroadcastTxCommit(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTxCommit>();
  }
  Result<ResultBroadcastTx> BroadcastTxSync(const RequestContextRef&, const Bytes&) override {
    return No<ResultBroadcastTx>();
  }
  Result<ResultCheckTx> CheckTx(const RequestContextRef&, const Bytes&) override { return No<ResultCheckTx>(); }
  Result<ResultCommit> Commit(const RequestContextRef&, std::optional<int64_t>) override {
    return No<ResultCommit>();
  }
  Result<ResultConsensusParams> ConsensusParams(const RequestContextRef&, std::optional<int64_t>) override {
    return No<ResultConsensusParams>();
  }
  Result<ResultConsensusState> ConsensusState(const RequestContextRef&) override {
    return No<ResultConsensusState>();
  }
  Result<ResultDumpConsensusState> DumpConsensusState(const RequestContextRef&) override {
    return No<ResultDumpConsensusState>();
  }
  Result<ResultGenesis> Genesis(const RequestContextRef&) override { return No<ResultGenesis>(); }
  Result<ResultGenesisChunk> GenesisChunked(const RequestContextRef&, unsigned) override {
    return No<ResultGenesisChunk>();
  }
  Result<ResultHeader> Header(const RequestContextRef&, std::optional<int64_t>) override {
    return No<ResultHeader>();
  }
  Result<ResultHeader> HeaderByHash(const RequestContextRef&, const HexBytes&) override { return No<ResultHeader>(); }
  Result<ResultHealth> Health(const RequestContextRef&) override { return No<ResultHealth>(); }
  Result<ResultNetInfo> NetInfo(const RequestContextRef&) override { return No<ResultNetInfo>(); }
  Result<ResultUnconfirmedTxs> NumUnconfirmedTxs(const RequestContextRef&) override {
    return No<ResultUnconfirmedTxs>();
  }
  Result<ResultStatus> Status(const RequestContextRef&) override { return No<ResultStatus>(); }
  // Hands out no channel, so a test that reads events overrides this and makes the queue itself.
  // The default capacity is declared on Client alone: a call through a Client reference may leave
  // it out, one through this type has to pass it.
  Result<EventChannel> Subscribe(const RequestContextRef&, const std::string&, const std::string&,
                                 std::optional<int>) override {
    return No<EventChannel>();
  }
  Result<ResultTx> Tx(const RequestContextRef&, const Bytes&, bool) override { return No<ResultTx>(); }
  Result<ResultTxSearch> TxSearch(const RequestContextRef&, const std::string&, bool, std::optional<int>,
                                  std::optional<int>, const std::string&) override {
    return No<ResultTxSearch>();
  }
  Result<ResultUnconfirmedTxs> UnconfirmedTxs(const RequestContextRef&, std::optional<int>) override {
    return No<ResultUnconfirmedTxs>();
  }
  // No() yields a failed Result<int>, and error() takes out the part this signature returns.
  framework::errors::Error Unsubscribe(const RequestContextRef&, const std::string&, const std::string&) override {
    return No().error();
  }
  // Fails as well, so code that drops its subscriptions while shutting down sees an error unless
  // the fake overrides this.
  framework::errors::Error UnsubscribeAll(const RequestContextRef&, const std::string&) override {
    return No().error();
  }
  Result<ResultValidators> Validators(const RequestContextRef&, std::optional<int64_t>, std::optional<int>,
                                      std::optional<int>) override {
    return No<ResultValidators>();
  }
  // A fake needs no lifecycle.
  bool IsRunning() const override { return true; }
  // An empty Error means success, here and in the methods below.
  framework::errors::Error OnReset() override { return {}; }
  framework::errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  // Gives the same notification on each call. Nothing in this class fires it, not even Stop, so
  // code that waits on it alone keeps waiting.
  framework::core::NotificationRef Quit() const override { return quit_; }
  framework::errors::Error Reset() override { return {}; }
  // The logger is dropped, and the fake logs nothing.
  void SetLogger(engine::libs::log::LoggerRef) override {}
  // Succeeds however often it is called and does not run OnStart; IsRunning is already true before
  // it.
  framework::errors::Error Start() override { return {}; }
  // Changes nothing: IsRunning stays true and OnStop is not run, so a fake that has to observe a
  // stop overrides Stop itself.
  framework::errors::Error Stop() override { return {}; }
  std::string String() const override { return "UnimplementedClient"; }

 private:
  // Made with the object, so Quit has a notification to return from the start. It is private: a
  // fake that wants to signal its end overrides Quit with its own.
  framework::core::NotificationRef quit_ = std::make_shared<framework::core::Notification>();
};

}  // namespace engine::rpc::client::testing

#endif  // ENGINE_RPC_CLIENT_CLIENT_TEST_UTIL_H_
