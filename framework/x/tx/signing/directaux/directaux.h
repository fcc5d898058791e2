// The direct-aux sign mode: an auxiliary signer signs the body bytes with
// its own key, chain id, account number and sequence, not the fee; so the
// fee payer may never use it.
#ifndef FRAMEWORK_X_TX_SIGNING_DIRECTAUX_DIRECTAUX_H_
#define FRAMEWORK_X_TX_SIGNING_DIRECTAUX_DIRECTAUX_H_

#include <memory>

#include "framework/x/tx/signing/context.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::tx::signing::directaux {

struct SignModeHandlerOptions {
  const signing::TypeResolver* TypeResolver = nullptr;  // absent: GlobalTypes()
  std::shared_ptr<const signing::Context> SignersContext;  // required
};

class SignModeHandler final : public signing::SignModeHandler {
 public:
  // "signers context is required" without a context.
  static errors::Result<std::shared_ptr<SignModeHandler>> New(SignModeHandlerOptions options);

  errors::Result<core::Bytes> GetSignBytes(const core::RequestContext& ctx, const SignerData& signer,
                                           const TxData& tx) const override;
  SignMode Mode() const override { return SignMode::kDirectAux; }

 private:
  SignModeHandler(const signing::TypeResolver* types, std::shared_ptr<const signing::Context> ctx)
      : type_resolver_(types), signers_context_(std::move(ctx)) {}
  const signing::TypeResolver* type_resolver_;
  std::shared_ptr<const signing::Context> signers_context_;
};

}  // namespace framework::x::tx::signing::directaux

#endif  // FRAMEWORK_X_TX_SIGNING_DIRECTAUX_DIRECTAUX_H_
