// The address codec of the transaction configuration's default signing
// options: bech32 text under one fixed prefix and the address bytes.
//
// Unlike the keepers' codec it has no empty-address special case: empty
// bytes encode like any others (the prefix, "1" and the checksum), and that
// text does not decode back, since an empty address fails the format check.
#ifndef FRAMEWORK_X_AUTH_CODEC_BECH32_CODEC_H_
#define FRAMEWORK_X_AUTH_CODEC_BECH32_CODEC_H_

#include <memory>
#include <string>

#include "framework/x/tx/signing/context.h"

// Not "codec": a namespace of that name inside framework::x::auth would hide
// framework::codec there.
namespace framework::x::auth::codec_ {

class bech32Codec final : public x::tx::signing::AddressCodec {  // NOLINT: the system's own name
 public:
  explicit bech32Codec(std::string prefix) : bech32Prefix_(std::move(prefix)) {}

  // Blank text: "empty address string is not allowed" (empty bytes); a
  // bech32 failure unchanged; another prefix: ErrLogic "hrp does not match
  // bech32 prefix: expected '%s' got '%s'"; then VerifyAddressFormat.
  errors::Result<core::Bytes> StringToBytes(std::string_view text) const override;
  // The bytes bech32-encoded under the prefix, whatever their length.
  errors::Result<std::string> BytesToString(core::BytesView bytes) const override;
  const std::string& Bech32Prefix() const { return bech32Prefix_; }

 private:
  std::string bech32Prefix_;
};

std::shared_ptr<const x::tx::signing::AddressCodec> NewBech32Codec(std::string prefix);

}  // namespace framework::x::auth::codec_

#endif  // FRAMEWORK_X_AUTH_CODEC_BECH32_CODEC_H_
