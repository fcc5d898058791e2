/*
 * Turns a command's pagination flags into one PageRequest. Each flag is read through readOrZero
 * and the first read error ends the call; only when all six are known are page and offset
 * reconciled into a single offset and copied into the message.
 */
#include "framework/client/query.h"

#include <cstdint>
#include <limits>
#include <string>

#include "framework/types/errors.h"

namespace framework::client {

namespace {

// The lookup comes first, so get is not called for a flag the set does not define; an error from
// get is passed on as it is.
template <typename T, typename Get>
errors::Result<T> readOrZero(const cli::FlagSet& flags, std::string_view name, Get get) {
  if (flags.Lookup(name) == nullptr) return T{};
  return get(name);
}

}  // namespace

errors::Result<halvoro::base::query::v1beta1::PageRequest> ReadPageRequest(const cli::FlagSet& flags) {
  auto key = readOrZero<std::string>(flags, "page-key", [&](std::string_view n) { return flags.GetString(n); });
  if (!key) return errors::Fail(key.error());
  auto offset = readOrZero<uint64_t>(flags, "offset", [&](std::string_view n) { return flags.GetUint(n); });
  if (!offset) return errors::Fail(offset.error());
  auto limit = readOrZero<uint64_t>(flags, "limit", [&](std::string_view n) { return flags.GetUint(n); });
  if (!limit) return errors::Fail(limit.error());
  auto count_total = readOrZero<bool>(flags, "count-total", [&](std::string_view n) { return flags.GetBool(n); });
  if (!count_total) return errors::Fail(count_total.error());
  auto page = readOrZero<uint64_t>(flags, "page", [&](std::string_view n) { return flags.GetUint(n); });
  if (!page) return errors::Fail(page.error());
  auto reverse = readOrZero<bool>(flags, "reverse", [&](std::string_view n) { return flags.GetBool(n); });
  if (!reverse) return errors::Fail(reverse.error());

  if (*page > 1 && *offset > 0) {
    return errors::Fail(types::ErrInvalidRequest.Wrap("page and offset cannot be used together"));
  }
  // Pages 0 and 1 leave the offset as typed, so page 1 with offset 5 starts at 5.
  if (*page > 1) {
    const uint64_t before = *page - 1;
    // Dividing tests the product before it can wrap, and the zero test guards the division. With
    // limit 4 the quotient is 2^62 − 1, so a page of 2^62 + 1 (before = 2^62) is refused.
    if (*limit != 0 && before > std::numeric_limits<uint64_t>::max() / *limit) {
      return errors::Fail(types::ErrInvalidRequest.Wrapf("page {} with limit {} is out of range", *page, *limit));
    }
    *offset = *limit * before;
  }
  halvoro::base::query::v1beta1::PageRequest req;
  req.set_key(*key);
  req.set_offset(*offset);
  req.set_limit(*limit);
  req.set_count_total(*count_total);
  req.set_reverse(*reverse);
  return req;
}

}  // namespace framework::client
