// A peer's message on the evidence channel: the bytes as an EvidenceList,
// converted and checked the way the reactor does, then every item through
// AddEvidence on a pool over an in-memory database and a small chain.
// Nothing may abort; what is stored must read back.
#include <memory>
#include <string>

#include "engine/evidence/pool.h"
#include "engine/evidence/pool_test_util.h"
#include "engine/evidence/reactor.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/evidence.pb.h"

namespace ev = engine::evidence;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* chain = new ev::testutil::Chain(10);
  olvenar::types::EvidenceList pb;
  if (!pb.ParseFromString(std::string(fuzz::AsView(data, size)))) return 0;
  auto list = ev::evidenceListFromProto(pb);
  if (!list) return 0;
  // A fresh database each time: one input cannot change the next.
  chain->db = engine::db::NewMemDB();
  auto pool = chain->NewPool();
  for (const auto& e : *list) (void)pool->AddEvidence(e);
  (void)pool->CheckEvidence(*list);
  auto [pending, bytes] = pool->PendingEvidence(-1);
  FUZZ_CHECK(pending.size() == pool->Size());
  FUZZ_CHECK(bytes >= 0);
  return 0;
}
