// The accounts module's name, store key and the prefixes of its
// collections in that store.
#ifndef FRAMEWORK_X_AUTH_TYPES_KEYS_H_
#define FRAMEWORK_X_AUTH_TYPES_KEYS_H_

#include <string_view>

namespace framework::x::auth::types {

inline constexpr std::string_view ModuleName = "auth";
inline constexpr std::string_view StoreKey = "acc";
// The module account that receives transaction fees.
inline constexpr std::string_view FeeCollectorName = "fee_collector";

inline constexpr unsigned char ParamsKey = 0x00;
inline constexpr unsigned char AddressStoreKeyPrefix = 0x01;
inline constexpr unsigned char GlobalAccountNumberKey = 0x02;
inline constexpr std::string_view AccountNumberStoreKeyPrefix = "accountNumber";
inline constexpr unsigned char UnorderedNoncesKey = 0x5a;

}  // namespace framework::x::auth::types

#endif  // FRAMEWORK_X_AUTH_TYPES_KEYS_H_
