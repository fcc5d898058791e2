// Sign-mode handlers: which bytes a signer signs in each mode, and the map
// that picks the handler by mode.
//
// Handlers and the map are built once and read-only afterwards; they are
// called from any number of threads.
#ifndef FRAMEWORK_X_TX_SIGNING_HANDLER_H_
#define FRAMEWORK_X_TX_SIGNING_HANDLER_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/codec/types/any.h"
#include "framework/core/bytes.h"
#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace halvoro::tx::v1beta1 {
class AuthInfo;
class TxBody;
}  // namespace halvoro::tx::v1beta1

namespace framework::x::tx::signing {

// The handlers' form of the sign-mode enumeration (numbers fixed on the wire).
enum class SignMode : int32_t {
  kUnspecified = 0,
  kDirect = 1,
  kDirectAux = 3,
  kLegacyLodexJSON = 127,
  kEIP191 = 191,
};
// "SIGN_MODE_DIRECT" and so on; the number for a value without a name.
std::string SignModeName(SignMode mode);

struct SignerData {
  std::string Address;  // bech32 account address
  std::string ChainID;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::optional<codec::types::Any> PubKey;  // packed; may be absent
};

// What a handler is given. Body and AuthInfo are views owned by the caller
// for the duration of the call.
struct TxData {
  const halvoro::tx::v1beta1::TxBody* Body = nullptr;
  const halvoro::tx::v1beta1::AuthInfo* AuthInfo = nullptr;
  core::Bytes BodyBytes;      // exactly as they travel
  core::Bytes AuthInfoBytes;  // exactly as they travel
  bool BodyHasUnknownNonCriticals = false;
};

class SignModeHandler {
 public:
  virtual ~SignModeHandler() = default;
  virtual errors::Result<core::Bytes> GetSignBytes(const core::RequestContext& ctx, const SignerData& signer,
                                                   const TxData& tx) const = 0;
  virtual SignMode Mode() const = 0;
};
using SignModeHandlerPtr = std::shared_ptr<const SignModeHandler>;

class HandlerMap {
 public:
  // Panics "no handlers" for an empty list and "nil handler" for an absent
  // entry. The first handler's mode is the default; a later handler of the
  // same mode replaces the earlier one (the mode is then listed twice).
  explicit HandlerMap(const std::vector<SignModeHandlerPtr>& handlers);

  const std::vector<SignMode>& SupportedModes() const { return modes_; }
  SignMode DefaultMode() const { return default_mode_; }
  // "unsupported sign mode %s" for a mode without a handler.
  errors::Result<core::Bytes> GetSignBytes(const core::RequestContext& ctx, SignMode mode, const SignerData& signer,
                                           const TxData& tx) const;

 private:
  std::map<SignMode, SignModeHandlerPtr> handlers_;
  SignMode default_mode_ = SignMode::kUnspecified;
  std::vector<SignMode> modes_;
};

// Deterministic protobuf of a message, as the sign documents are encoded.
core::Bytes DeterministicBytes(const google::protobuf::Message& msg);

}  // namespace framework::x::tx::signing

#endif  // FRAMEWORK_X_TX_SIGNING_HANDLER_H_
