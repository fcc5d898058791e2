// Write-ahead-log files of any content: decoding never aborts and ends in
// a clean end of file or a DataCorruptionError; the repaired file holds
// exactly the records decoded before the first failure and decodes cleanly
// to its end, and repairing it again changes nothing.
#include <string>

#include "engine/consensus/wal.h"
#include "engine/libs/autofile/group.h"
#include "engine/libs/os/fault_fs.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace cs = engine::consensus;
namespace fe = framework::errors;

namespace {

// The records decoded before the first failure, and whether that failure
// was a clean end.
size_t CountRecords(const std::string& bytes, bool* clean) {
  cs::StringReader rd(bytes);
  cs::WALDecoder dec(&rd);
  size_t n = 0;
  for (;;) {
    auto r = dec.Decode();
    if (!r) {
      *clean = fe::Is(r.error(), engine::libs::autofile::ErrEOF);
      FUZZ_CHECK(*clean || cs::IsDataCorruptionError(r.error()));
      return n;
    }
    ++n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  bool clean = false;
  const size_t valid = CountRecords(input, &clean);

  engine::libs::os::FaultFileSystem fs;
  fs.PutDurable("/src", input);
  const fe::Error err = cs::repairWalFile(fs, "/src", "/dst");
  const std::string repaired = fs.Contents("/dst").value_or("<missing>");
  bool repaired_clean = false;
  const size_t kept = CountRecords(repaired, &repaired_clean);
  FUZZ_CHECK(repaired_clean);
  if (err) {
    // A record that decodes but no longer fits the cap once written again
    // in full (the input left out fields the writer always writes).
    FUZZ_CHECK(err.Message().starts_with("failed to encode msg: msg is too big"));
    FUZZ_CHECK(kept < valid);
    return 0;
  }
  FUZZ_CHECK(kept == valid);

  fs.PutDurable("/src", repaired);
  FUZZ_CHECK(!cs::repairWalFile(fs, "/src", "/dst"));
  FUZZ_CHECK(fs.Contents("/dst") == repaired);
  return 0;
}
