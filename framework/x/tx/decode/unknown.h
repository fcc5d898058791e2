// Refusal of undeclared fields against a message descriptor, as the legacy
// JSON sign mode checks a transaction body before building its document.
// Unlike the codec's walker it does not check wire types.
#ifndef FRAMEWORK_X_TX_DECODE_UNKNOWN_H_
#define FRAMEWORK_X_TX_DECODE_UNKNOWN_H_

#include <string_view>

#include "framework/errors/result.h"
#include "framework/x/tx/signing/resolvers.h"

namespace google::protobuf {
class Descriptor;
}  // namespace google::protobuf

namespace framework::x::tx::decode {

// Codespace "tx".
extern const errors::Error ErrTxDecode;      // 1 "tx parse error"
extern const errors::Error ErrUnknownField;  // 2 "unknown protobuf field"

// The result tells whether an undeclared non-critical field was seen. Type
// URLs of packed values are looked up in `resolver` (without the leading
// "/").
errors::Result<bool> RejectUnknownFields(std::string_view bytes, const google::protobuf::Descriptor& desc,
                                         bool allow_unknown_non_critical, const signing::FileResolver& resolver);

}  // namespace framework::x::tx::decode

#endif  // FRAMEWORK_X_TX_DECODE_UNKNOWN_H_
