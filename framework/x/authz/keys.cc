/*
 * Builds the keys of grants and of expiry queue entries by joining their parts, and takes them
 * apart again. The parsers move one offset along the key and check the length before each read, so
 * a truncated key panics instead of giving partial parts. The granter comes first in the stored
 * bytes, although GrantStoreKey takes the grantee first.
 */
#include "framework/x/authz/keys.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/types/collections.h"

namespace framework::x::authz {

namespace {

// The time text is as long as the text of any instant in the years 0 to 9999.
const size_t kLenTime = framework::types::FormatTimeString(Time::Unix(0, 0)).size();

void Need(size_t need, size_t have) {
  if (have < need) throw errors::Panic(fmt::format("expected key of length at least {}, got {}", need, have));
}

// One length byte at `at` and that many bytes after it; `at` moves past them.
core::Bytes TakeLengthPrefixed(core::BytesView key, size_t& at) {
  // The length byte must exist before it can be read, hence two checks. For 0x01, 0x14 and five
  // more bytes, at is 1 and n is 20, so the second check wants 22 and has 7.
  Need(at + 1, key.size());
  // Without the unsigned cast, a length of 255 would read as -1 where char is signed.
  const size_t n = static_cast<unsigned char>(key[at]);
  Need(at + 1 + n, key.size());
  core::Bytes out(key.substr(at + 1, n));
  at += 1 + n;
  return out;
}

}  // namespace

core::Bytes GrantStoreKey(core::BytesView grantee, core::BytesView granter, std::string_view msgType) {
  core::Bytes key(1, static_cast<char>(GrantKey));
  key += framework::types::MustLengthPrefix(granter);
  key += framework::types::MustLengthPrefix(grantee);
  key.append(msgType.data(), msgType.size());
  return key;
}

core::Bytes GrantQueueKey(const Time& expiration, core::BytesView granter, core::BytesView grantee) {
  core::Bytes key(1, static_cast<char>(GrantQueuePrefix));
  // With the fixed-width time in front, entries sort by instant first and by pair second.
  key += framework::types::FormatTimeString(expiration);
  key += framework::types::MustLengthPrefix(granter);
  key += framework::types::MustLengthPrefix(grantee);
  return key;
}

namespace {

GrantKeyParts ParseFrom(core::BytesView key, size_t at) {
  GrantKeyParts p;
  p.Granter = TakeLengthPrefixed(key, at);
  p.Grantee = TakeLengthPrefixed(key, at);
  // The type URL carries no length, so it takes all the remaining bytes and must stay last.
  p.MsgType.assign(key.substr(at));
  return p;
}

}  // namespace

GrantKeyParts ParseGrantKey(core::BytesView key) { return ParseFrom(key, 0); }

GrantKeyParts ParseGrantStoreKey(core::BytesView key) {
  Need(1, key.size());
  return ParseFrom(key, 1);
}

errors::Result<QueueKeyParts> ParseGrantQueueKey(core::BytesView key) {
  Need(1 + kLenTime, key.size());
  auto t = framework::types::ParseTime(std::string_view(key.data() + 1, kLenTime));
  if (!t) return errors::Fail(t.error());
  size_t at = 1 + kLenTime;
  QueueKeyParts p;
  p.Expiration = *t;
  p.Granter = TakeLengthPrefixed(key, at);
  p.Grantee = TakeLengthPrefixed(key, at);
  return p;
}

std::string HexLower(core::BytesView b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(b.size() * 2);
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

}  // namespace framework::x::authz
