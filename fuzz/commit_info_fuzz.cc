// Commit records read back from the store (halvoro.store.v1beta1.CommitInfo):
// decoding, the application hash, and the store proofs built from them.
#include <string>

#include "framework/store/commitinfo/commit_info.h"
#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/verify.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"

namespace commitinfo = framework::store::commitinfo;
namespace ics23 = framework::store::ics23;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto ci = commitinfo::UnmarshalCommitInfo(fuzz::AsView(data, size));
  if (!ci.has_value()) {
    FUZZ_CHECK(static_cast<bool>(ci.error()));
    return 0;
  }

  // What was read is written back to bytes that read as the same record.
  auto again = commitinfo::UnmarshalCommitInfo(commitinfo::Marshal(*ci));
  FUZZ_CHECK(again.has_value() && *again == *ci);

  // An empty store name is a broken invariant (Hash panics by contract);
  // a record holding one never reaches the hash.
  for (const auto& si : ci->StoreInfos) {
    if (si.Name.empty()) return 0;
  }
  const auto root = ci->Hash();
  FUZZ_CHECK(root.size() == 32);
  FUZZ_CHECK(ci->CommitID().Hash == root);

  // Every listed store proves its (winning) hash under the root.
  int checked = 0;
  for (const auto& [name, hash] : ci->toMap()) {
    if (++checked > 8) break;
    auto op = ci->ProofOp(name);
    FUZZ_CHECK(op.has_value());
    auto proof = ics23::DecodeCommitmentProof(op->Data);
    FUZZ_CHECK(proof.has_value());
    if (!hash.empty()) {
      FUZZ_CHECK(!ics23::VerifyMembership(ics23::OlvenarSpec(), root, *proof, name, hash));
    }
  }
  (void)ci->ProofOp("no such store");
  return 0;
}
