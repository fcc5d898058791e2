// The signing layer's address codec over a bech32 prefix.
#ifndef FRAMEWORK_X_AUTH_TX_ADDRESS_CODEC_H_
#define FRAMEWORK_X_AUTH_TX_ADDRESS_CODEC_H_

#include <string>

#include "framework/types/address.h"
#include "framework/x/tx/signing/context.h"

namespace framework::x::auth::tx {

// Adapts the framework's Bech32Codec to the signing layer's address interface by forwarding both
// directions to it. An instance is bound to one prefix, so account and validator addresses need
// one each, and the codec's errors pass through unchanged.
class Bech32AddressCodec final : public x::tx::signing::AddressCodec {
 public:
  explicit Bech32AddressCodec(std::string prefix) : codec_(std::move(prefix)) {}
  errors::Result<std::string> BytesToString(core::BytesView bytes) const override { return codec_.BytesToString(bytes); }
  errors::Result<core::Bytes> StringToBytes(std::string_view text) const override { return codec_.StringToBytes(text); }

 private:
  ::framework::types::Bech32Codec codec_;
};

}  // namespace framework::x::auth::tx

#endif  // FRAMEWORK_X_AUTH_TX_ADDRESS_CODEC_H_
