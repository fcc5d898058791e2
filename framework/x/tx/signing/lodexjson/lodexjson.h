// The legacy Lodex-JSON sign mode: the signer signs a canonical JSON
// document of account number, chain id, fee, memo, messages, sequence and
// timeouts.
#ifndef FRAMEWORK_X_TX_SIGNING_LODEXJSON_LODEXJSON_H_
#define FRAMEWORK_X_TX_SIGNING_LODEXJSON_LODEXJSON_H_

#include <memory>

#include "framework/x/tx/signing/handler.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"

namespace framework::x::tx::signing::lodexjson {

struct SignModeHandlerOptions {
  const signing::FileResolver* FileResolver = nullptr;  // absent: GlobalFiles()
  const signing::TypeResolver* TypeResolver = nullptr;  // absent: GlobalTypes()
  std::shared_ptr<const lodexjson::Encoder> Encoder;    // absent: default settings
};

class SignModeHandler final : public signing::SignModeHandler {
 public:
  explicit SignModeHandler(SignModeHandlerOptions options);
  // Refuses bodies with undeclared fields (non-critical ones too), with
  // extension options, an empty signer address or an absent fee.
  errors::Result<core::Bytes> GetSignBytes(const core::RequestContext& ctx, const SignerData& signer,
                                           const TxData& tx) const override;
  SignMode Mode() const override { return SignMode::kLegacyLodexJSON; }

 private:
  const signing::FileResolver* file_resolver_;
  std::shared_ptr<const lodexjson::Encoder> encoder_;
};

}  // namespace framework::x::tx::signing::lodexjson

#endif  // FRAMEWORK_X_TX_SIGNING_LODEXJSON_LODEXJSON_H_
