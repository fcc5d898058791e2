#include "engine/mempool/filter.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "engine/internal/protowire/wire_cursor.h"

namespace engine::mempool {

namespace fe = framework::errors;
using internal::protowire::WireCursor;

namespace {

struct batchTally {
  int64_t count = 0;
  int64_t totalBytes = 0;
};

// The common entry: the one-byte tag of field 1, wire type 2, and a length
// of one or two varint bytes that fits in the rest. Sets `n` and moves `p`
// to the entry's end; false (nothing moved) for anything else.
inline bool fastEntry(const uint8_t*& p, const uint8_t* end, uint64_t& n) {
  if (end - p < 2 || p[0] != ((fieldTxsEntry << 3) | 2)) return false;
  const uint8_t* q = p + 1;
  if (q[0] < 0x80) {
    n = q[0];
    q += 1;
  } else if (end - q >= 2 && q[1] < 0x80) {
    n = (q[0] & 0x7f) | (static_cast<uint64_t>(q[1]) << 7);
    q += 2;
  } else {
    return false;
  }
  if (n > static_cast<uint64_t>(end - q)) return false;
  p = q + n;
  return true;
}

// `maxTx` and `budget` are the limits in force (INT64_MAX for none); the
// tally stays in locals for the walk and is written back once. Entries of
// the common shape are read in place; every other field, and every
// malformed one, goes through the cursor, which gives its own errors.
fe::Error scanTxs(std::string_view payload, int64_t maxTx, int64_t budget, batchTally& tally) {
  int64_t count = tally.count;
  int64_t total = tally.totalBytes;
  fe::Error err;
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  const auto* const end = p + payload.size();
  while (p < end) {
    uint64_t len;
    if (!fastEntry(p, end, len)) {
      WireCursor c(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)));
      auto tag = c.ReadTag();
      if (!tag) {
        err = tag.error();
        break;
      }
      if (tag->field != fieldTxsEntry || tag->wire_type != 2) {
        if ((err = c.SkipField(tag->wire_type))) break;
        p += c.pos();
        continue;
      }
      auto tx = c.ReadLengthDelimited();
      if (!tx) {
        err = tx.error();
        break;
      }
      len = tx->size();
      p += c.pos();
    }
    const int64_t n = static_cast<int64_t>(len);
    if (n == 0 || n > maxTx) [[unlikely]] {
      err = n == 0 ? fe::New("mempool batch contains an empty transaction")
                   : fe::Newf("transaction size {} exceeds max_tx_bytes {}", n, maxTx);
      break;
    }
    ++count;
    total += n;
    if (total > budget) [[unlikely]] {
      err = fe::Newf("mempool batch exceeds {} byte budget", budget);
      break;
    }
  }
  tally.count = count;
  tally.totalBytes = total;
  return err;
}

int64_t uvarintLen(uint64_t v) {
  int64_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

}  // namespace

int64_t txEncodedSize(size_t len) { return 1 + uvarintLen(len) + static_cast<int64_t>(len); }

int64_t maxMsgSizeForTx(int64_t max_tx_bytes) {
  const int64_t n = txEncodedSize(static_cast<size_t>(max_tx_bytes));
  return 1 + uvarintLen(static_cast<uint64_t>(n)) + n;
}

fe::Error filterMempoolMsgBytes(std::string_view msg, int64_t maxTxBytes, int64_t maxBatchBytes) {
  const int64_t budgetSet = std::max(maxTxBytes, maxBatchBytes);
  const int64_t budget = budgetSet > 0 ? budgetSet : INT64_MAX;
  const int64_t maxTx = maxTxBytes > 0 ? maxTxBytes : INT64_MAX;
  batchTally tally;
  WireCursor c(msg);
  while (!c.done()) {
    auto tag = c.ReadTag();
    if (!tag) return tag.error();
    if (tag->field != fieldMessageTxs || tag->wire_type != 2) {
      if (fe::Error err = c.SkipField(tag->wire_type)) return err;
      continue;
    }
    auto payload = c.ReadLengthDelimited();
    if (!payload) return payload.error();
    if (fe::Error err = scanTxs(*payload, maxTx, budget, tally)) return err;
  }
  if (tally.count == 0) return fe::New("mempool message contains no transactions");
  return {};
}

}  // namespace engine::mempool
