// The authorisation store's keys. Grants:
//   0x01 | len(granter) | granter | len(grantee) | grantee | msg type URL
// Expiry queue entries, one per (instant, pair), valued GrantQueueItem:
//   0x02 | 29-byte time text | len(granter) | granter | len(grantee) | grantee
// An empty address adds nothing, not even its length byte, so the grant-key
// builder also gives the pair's and the granter's prefixes. Addresses over
// 255 bytes and keys shorter than they announce are broken invariants
// (errors::Panic).
#ifndef FRAMEWORK_X_AUTHZ_KEYS_H_
#define FRAMEWORK_X_AUTHZ_KEYS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/bytes.h"
#include "framework/core/time.h"
#include "framework/types/address.h"

namespace framework::x::authz {

using framework::core::Time;
using framework::types::AccAddress;

inline constexpr char kStoreKey[] = "authz";
inline constexpr uint8_t GrantKey = 0x01;
inline constexpr uint8_t GrantQueuePrefix = 0x02;
// Queue entries the begin-block pruning handles per block.
inline constexpr int32_t kBeginBlockPruneLimit = 200;
// Gas per queue element examined when a type URL leaves an entry.
inline constexpr uint64_t kGrantQueueGas = 20;

core::Bytes GrantStoreKey(core::BytesView grantee, core::BytesView granter, std::string_view msgType);
core::Bytes GrantQueueKey(const Time& expiration, core::BytesView granter, core::BytesView grantee);

struct GrantKeyParts {
  core::Bytes Granter, Grantee;
  std::string MsgType;
};
// A whole grant key, prefix byte included.
GrantKeyParts ParseGrantStoreKey(core::BytesView key);
// The same layout without the prefix byte (the migration's view).
GrantKeyParts ParseGrantKey(core::BytesView keyWithoutPrefix);

struct QueueKeyParts {
  Time Expiration;
  core::Bytes Granter, Grantee;
};
// A whole queue key; bytes after the grantee are ignored. A time text that
// does not parse is returned as the parser's error.
errors::Result<QueueKeyParts> ParseGrantQueueKey(core::BytesView key);

// The key in lower-case hexadecimal.
std::string HexLower(core::BytesView b);

}  // namespace framework::x::authz

#endif  // FRAMEWORK_X_AUTHZ_KEYS_H_
