// The direct sign mode: the signer signs the SignDoc of the body and auth
// info bytes as they travel, the chain id and the account number.
#ifndef FRAMEWORK_X_TX_SIGNING_DIRECT_DIRECT_H_
#define FRAMEWORK_X_TX_SIGNING_DIRECT_DIRECT_H_

#include "framework/x/tx/signing/handler.h"

namespace framework::x::tx::signing::direct {

class SignModeHandler final : public signing::SignModeHandler {
 public:
  errors::Result<core::Bytes> GetSignBytes(const core::RequestContext& ctx, const SignerData& signer,
                                           const TxData& tx) const override;
  SignMode Mode() const override { return SignMode::kDirect; }
};

}  // namespace framework::x::tx::signing::direct

#endif  // FRAMEWORK_X_TX_SIGNING_DIRECT_DIRECT_H_
