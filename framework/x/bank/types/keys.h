// The bank's fixed vocabulary: its module name, the one-byte prefixes of the
// collections in its store, the value codec of balances and the default of
// the send-enabled switch. The prefixes and encodings are part of the state
// layout: changing one changes the app hash.
#ifndef FRAMEWORK_X_BANK_TYPES_KEYS_H_
#define FRAMEWORK_X_BANK_TYPES_KEYS_H_

#include <cstdint>
#include <string_view>

#include "collections/codec/values.h"
#include "framework/math/int.h"

namespace framework::x::bank::types {

// The module name, its store's name, its error codespace, its query route
// and its genesis section's key.
inline constexpr std::string_view ModuleName = "bank";
inline constexpr std::string_view StoreKey = ModuleName;

inline constexpr uint8_t SupplyKey = 0x00;
inline constexpr uint8_t DenomMetadataPrefix = 0x01;
inline constexpr uint8_t BalancesPrefix = 0x02;
inline constexpr uint8_t DenomAddressPrefix = 0x03;
inline constexpr uint8_t SendEnabledPrefix = 0x04;
inline constexpr uint8_t ParamsKey = 0x05;

// The default of the parameter default_send_enabled.
inline constexpr bool DefaultDefaultSendEnabled = true;

// Balance amounts: written as the Int's decimal text; read as that text or,
// failing it, as a protobuf Coin record whose amount is taken (its
// denomination ignored), the second decoding's error when both fail. Type
// name and JSON forms are the Int codec's.
const collections::codec::ValueCodec<math::Int>& BalanceValueCodec();

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_KEYS_H_
