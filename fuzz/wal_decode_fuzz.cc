// Write-ahead-log files of any content (or payloads framed with valid
// checksums): the direct path for vote records answers only what the
// generated parser decodes to the same record; decoding never aborts and
// ends in
// a clean end of file or a DataCorruptionError; the repaired file holds
// exactly the records decoded before the first failure and decodes cleanly
// to its end, and repairing it again changes nothing.
#include <string>
#include <variant>

#include <google/protobuf/arena.h>

#include "engine/consensus/crc32c.h"
#include "engine/consensus/wal.h"
#include "engine/consensus/wal_proto.h"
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

// The first byte chooses: even, the rest is the file; odd, the rest is
// payloads framed here with valid checksums (a length byte, then that many
// bytes, again and again), so that the fuzzer reaches the record decoding
// behind the checksum.
std::string Frame(std::string_view in) {
  std::string out;
  google::protobuf::Arena arena;
  while (!in.empty()) {
    const size_t n = std::min<size_t>(static_cast<unsigned char>(in[0]), in.size() - 1);
    const std::string_view payload = in.substr(1, n);
    in.remove_prefix(1 + n);
    if (auto direct = cs::DecodeWALPayloadDirect(payload)) {
      auto generic = cs::DecodeWALPayloadGeneric(payload, &arena);
      FUZZ_CHECK(generic);
      FUZZ_CHECK(direct->Time == generic->Time);
      FUZZ_CHECK(std::get<cs::msgInfo>(direct->Msg).PeerID == std::get<cs::msgInfo>(generic->Msg).PeerID);
      cs::WALEncoder ea(nullptr), eb(nullptr);
      auto ba = ea.EncodeToBuffer(*direct);
      auto bb = eb.EncodeToBuffer(*generic);
      FUZZ_CHECK(ba && bb && *ba == *bb);
    }
    const uint32_t crc = cs::crc32c::Value(payload), len = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (24 - 8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(len >> (24 - 8 * i)));
    out.append(payload);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) input = Frame(input);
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
