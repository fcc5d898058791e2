/*
 * Converts between address bytes and bech32 text under one fixed prefix, checking blank text,
 * encoding, prefix and address format in that order when decoding and none of them here when
 * encoding.
 */
#include "framework/x/auth/codec/bech32_codec.h"

#include "framework/types/address.h"
#include "framework/types/errors.h"

namespace framework::x::auth::codec_ {

errors::Result<core::Bytes> bech32Codec::StringToBytes(std::string_view text) const {
  if (text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos) {
    return errors::Fail(errors::New("empty address string is not allowed"));
  }
  auto decoded = ::framework::types::DecodeAndConvert(text);
  if (!decoded) return errors::Fail(decoded.error());
  // The prefix is compared before the format check, so a "halvorovaloper" address given to a
  // "halvoro" codec is reported as a prefix mismatch whatever its length.
  if (decoded->first != bech32Prefix_) {
    return errors::Fail(::framework::types::ErrLogic.Wrapf("hrp does not match bech32 prefix: expected '{}' got '{}'",
                                                           bech32Prefix_, decoded->first));
  }
  if (auto err = ::framework::types::VerifyAddressFormat(decoded->second)) return errors::Fail(err);
  return std::move(decoded->second);
}

errors::Result<std::string> bech32Codec::BytesToString(core::BytesView bytes) const {
  return ::framework::types::ConvertAndEncode(bech32Prefix_, bytes);
}

std::shared_ptr<const x::tx::signing::AddressCodec> NewBech32Codec(std::string prefix) {
  return std::make_shared<const bech32Codec>(std::move(prefix));
}

}  // namespace framework::x::auth::codec_
