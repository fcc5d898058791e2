// Signature verification over the sign bytes of each signature's mode, and
// the bridge from the application's signer data to the handlers'.
#ifndef FRAMEWORK_X_AUTH_SIGNING_VERIFY_H_
#define FRAMEWORK_X_AUTH_SIGNING_VERIFY_H_

#include <memory>
#include <string>

#include "framework/core/request_context.h"
#include "framework/types/pubkey.h"
#include "framework/types/tx/signing/signature.h"
#include "framework/x/auth/signing/sig_cache.h"
#include "framework/x/tx/signing/handler.h"

namespace framework::x::auth::signing {

namespace handler = x::tx::signing;
using AppSignMode = types::tx::signing::SignMode;

// The application's signer data: the key as an object, not packed.
struct SignerData {
  std::string Address;
  std::string ChainID;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::shared_ptr<const types::PubKey> PubKey;
};

// A transaction that can hand its signing data to the handlers.
class V2AdaptableTx {
 public:
  virtual ~V2AdaptableTx() = default;
  virtual handler::TxData GetSigningTxData() const = 0;
};

// 1, 3 and 127 only; "unsupported sign mode %s" otherwise.
errors::Result<AppSignMode> APISignModeToInternal(handler::SignMode mode);
errors::Result<handler::SignMode> InternalSignModeToAPI(AppSignMode mode);

// Sign bytes for application-side signer data. `tx` must be a
// V2AdaptableTx, else "expected tx to be V2AdaptableTx, got %T".
errors::Result<core::Bytes> GetSignBytesAdapter(const core::RequestContext& ctx, const handler::HandlerMap& handlers,
                                                AppSignMode mode, const SignerData& signer,
                                                const V2AdaptableTx* adaptable, std::string_view tx_type_name);

// Single data: "unable to verify single signer signature" when the key
// refuses (a multisig key always does). Multi data: the key must be a
// multisig key ("expected %T, got %T"), each member signature is checked
// over the bytes of its own mode. Other kinds: "unexpected SignatureData %T".
// With a cache, a single signature is looked up there first and recorded
// there when it verifies.
errors::Error VerifySignature(const core::RequestContext& ctx, const types::PubKey& key,
                              const handler::SignerData& signer, const types::tx::signing::SignatureDataPtr& sig,
                              const handler::HandlerMap& handlers, const handler::TxData& tx,
                              SigCache* cache = nullptr);

}  // namespace framework::x::auth::signing

#endif  // FRAMEWORK_X_AUTH_SIGNING_VERIFY_H_
