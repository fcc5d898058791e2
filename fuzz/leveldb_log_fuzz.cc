// Files in the LevelDB engine's log format (a database's MANIFEST and its
// write-ahead logs), read before the engine opens the database: the
// records, then the MANIFEST state they build. A database on disk is
// outside input.
#include <string>
#include <vector>

#include "framework/store/db/leveldb_recovery.h"
#include "fuzz/fuzz_check.h"

namespace {

namespace rec = framework::store::db::leveldb_recovery;

void PutFixed32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>(v >> (8 * i)));
}

// The records written the way the engine writes them: fragments that fill
// each 32 KiB block, a block's tail shorter than a header zero-padded.
std::string WriteLog(const std::vector<std::string>& records) {
  constexpr size_t kBlock = 32768, kHeader = 7;
  std::string out;
  for (const std::string& r : records) {
    size_t at = 0;
    bool first = true;
    do {
      size_t left = kBlock - out.size() % kBlock;
      if (left < kHeader) {
        out.append(left, '\0');
        left = kBlock;
      }
      const size_t n = std::min(r.size() - at, left - kHeader);
      const bool last = at + n == r.size();
      const char type = first && last ? 1 : first ? 2 : last ? 4 : 3;
      std::string typed(1, type);
      typed.append(r, at, n);
      const uint32_t crc = rec::Crc32c(typed);
      PutFixed32(&out, ((crc >> 15) | (crc << 17)) + 0xa282ead8u);
      out.push_back(static_cast<char>(n & 0xff));
      out.push_back(static_cast<char>(n >> 8));
      out += typed;
      at += n;
      first = false;
    } while (at < r.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto file = fuzz::AsView(data, size);
  const auto records = rec::ReadLogRecords(file);
  size_t total = 0;
  for (const auto& r : records) total += r.size();
  FUZZ_CHECK(total <= file.size());
  // What was read, written again, reads back the same.
  FUZZ_CHECK(rec::ReadLogRecords(WriteLog(records)) == records);
  rec::Manifest m;
  (void)rec::ApplyManifest(records, &m);
  return 0;
}
