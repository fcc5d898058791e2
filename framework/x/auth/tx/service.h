// The transaction service "halvoro.tx.v1beta1.Service": simulation,
// committed transactions by hash or event query, a block with its decoded
// transactions, broadcast, and conversions between a transaction's message
// and binary forms.
//
// A TxServer is read-only once built; every call works on its own copy of
// the client context, so calls run concurrently without a lock. Errors the
// service makes itself are gRPC status errors (framework/errors/status.h).
#ifndef FRAMEWORK_X_AUTH_TX_SERVICE_H_
#define FRAMEWORK_X_AUTH_TX_SERVICE_H_

#include <functional>
#include <memory>
#include <optional>

#include "framework/codec/service.h"
#include "framework/client/context.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/types/result.h"
#include "halvoro/tx/v1beta1/service.pb.h"

namespace framework::x::auth::tx {

inline constexpr std::string_view kTxServiceName = "halvoro.tx.v1beta1.Service";

// The application's simulation of transaction bytes: the gas is reported
// also when it fails.
struct SimulateOutcome {
  ::framework::types::GasInfo GasInfo;
  std::optional<::framework::types::Result> Result;
  errors::Error Err;
};
using BaseAppSimulateFn = std::function<SimulateOutcome(core::BytesView tx_bytes)>;

class TxServer {
 public:
  TxServer(::framework::client::Context client_ctx, BaseAppSimulateFn simulate)
      : client_ctx_(std::move(client_ctx)), simulate_(std::move(simulate)) {}

  using Ctx = core::RequestContextRef;
  errors::Result<halvoro::tx::v1beta1::SimulateResponse> Simulate(
      const Ctx& ctx, const halvoro::tx::v1beta1::SimulateRequest* req) const;
  // Status 5 "tx not found: <hash>" only for the node's answer that it holds
  // no transaction of that hash; every other failure keeps its own error.
  errors::Result<halvoro::tx::v1beta1::GetTxResponse> GetTx(const Ctx& ctx,
                                                            const halvoro::tx::v1beta1::GetTxRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::BroadcastTxResponse> BroadcastTx(
      const Ctx& ctx, const halvoro::tx::v1beta1::BroadcastTxRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::GetTxsEventResponse> GetTxsEvent(
      const Ctx& ctx, const halvoro::tx::v1beta1::GetTxsEventRequest* req) const;
  // Needs the application-state Context in `ctx` for the current height.
  errors::Result<halvoro::tx::v1beta1::GetBlockWithTxsResponse> GetBlockWithTxs(
      const Ctx& ctx, const halvoro::tx::v1beta1::GetBlockWithTxsRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::TxDecodeResponse> TxDecode(
      const Ctx& ctx, const halvoro::tx::v1beta1::TxDecodeRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::TxEncodeResponse> TxEncode(
      const Ctx& ctx, const halvoro::tx::v1beta1::TxEncodeRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::TxEncodeLodexResponse> TxEncodeLodex(
      const Ctx& ctx, const halvoro::tx::v1beta1::TxEncodeLodexRequest* req) const;
  errors::Result<halvoro::tx::v1beta1::TxDecodeLodexResponse> TxDecodeLodex(
      const Ctx& ctx, const halvoro::tx::v1beta1::TxDecodeLodexRequest* req) const;

 private:
  ::framework::client::Context client_ctx_;
  BaseAppSimulateFn simulate_;
};

std::shared_ptr<TxServer> NewTxServer(::framework::client::Context client_ctx, BaseAppSimulateFn simulate);

// The service's descriptor over a server: its nine methods in descriptor
// order with their REST bindings under "/halvoro/tx/v1beta1/".
codec::ServiceDesc TxServiceDesc(std::shared_ptr<const TxServer> server);

// Builds the server and registers it. The registry completes the signature
// the application assembly calls; it is not read.
void RegisterTxService(codec::ServiceRegistrar& registrar, ::framework::client::Context client_ctx,
                       BaseAppSimulateFn simulate, const codec::types::InterfaceRegistry* registry);

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_SERVICE_H_
