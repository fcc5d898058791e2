// The fee-allowance store's prefixes. Grants live under 0x00, keyed by
// (grantee, granter), both length-prefixed; the expiry queue under 0x01,
// keyed by (expiration as the 29-byte time text, grantee, granter), each
// entry holding the boolean true.
#ifndef FRAMEWORK_X_FEEGRANT_KEYS_H_
#define FRAMEWORK_X_FEEGRANT_KEYS_H_

#include <cstdint>

namespace framework::x::feegrant {

inline constexpr char kStoreKey[] = "feegrant";
inline constexpr uint8_t FeeAllowanceKeyPrefix = 0x00;
inline constexpr uint8_t FeeAllowanceQueueKeyPrefix = 0x01;

// The most grants the end-block pruning and one prune message remove.
inline constexpr int kEndBlockPruneLimit = 200;
inline constexpr int kMsgPruneLimit = 75;

}  // namespace framework::x::feegrant

#endif  // FRAMEWORK_X_FEEGRANT_KEYS_H_
