// Commitment proofs from the wire (light clients, relayers and queries hand
// them in), decoded and verified under both proof specs. Nothing a proof
// holds may crash the verifier.
#include <string>
#include <variant>

#include "framework/store/ics23/proof_spec.h"
#include "framework/store/ics23/proofs.h"
#include "framework/store/ics23/verify.h"
#include "fuzz/fuzz_check.h"

namespace ics23 = framework::store::ics23;

namespace {

// A fixed root (SHA-256 of "root") and key/value, for proofs that do not
// carry their own.
const std::string kRoot = std::string(
    "\x4c\xb2\x3d\x4a\x9a\x12\x3e\x4c\x7f\x96\x55\x0b\xb3\xd4\x0a\x8e"
    "\x4f\x8f\x37\x9a\xc6\x8d\x1a\x56\x3d\x61\x39\x0f\x45\x12\x7c\x8a",
    32);

void VerifyUnder(const ics23::ProofSpec& spec, const ics23::CommitmentProof& p, ics23::BytesView root,
                 ics23::BytesView key, ics23::BytesView value) {
  (void)ics23::VerifyMembership(spec, root, p, key, value);
  (void)ics23::VerifyNonMembership(spec, root, p, key);
}

void VerifyExistence(const ics23::ExistenceProof& e, const ics23::CommitmentProof& p) {
  // Against the root the proof itself leads to, so that the checks behind
  // the root comparison are reached too.
  auto root = ics23::CalculateRoot(e);
  for (const auto* spec : {&ics23::VarnelSpec(), &ics23::OlvenarSpec()}) {
    (void)ics23::CheckAgainstSpec(e, *spec);
    (void)ics23::VerifyExistence(e, *spec, kRoot, e.Key, e.Value);
    if (root.has_value()) {
      (void)ics23::VerifyExistence(e, *spec, *root, e.Key, e.Value);
      VerifyUnder(*spec, p, *root, e.Key, e.Value);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = fuzz::AsView(data, size);
  auto proof = ics23::DecodeCommitmentProof(in);
  if (!proof.has_value()) {
    FUZZ_CHECK(static_cast<bool>(proof.error()));
    return 0;
  }

  // A decoded proof encodes to bytes that decode to the same proof.
  auto enc = ics23::Encode(*proof);
  if (enc.has_value()) {
    auto again = ics23::DecodeCommitmentProof(*enc);
    FUZZ_CHECK(again.has_value() && *again == *proof);
  }

  for (const auto* spec : {&ics23::VarnelSpec(), &ics23::OlvenarSpec()}) {
    VerifyUnder(*spec, *proof, kRoot, "key", "value");
  }

  (void)ics23::Decompress(*proof);

  if (const auto* e = std::get_if<ics23::ExistenceProof>(&proof->Proof)) {
    VerifyExistence(*e, *proof);
  } else if (const auto* n = std::get_if<ics23::NonExistenceProof>(&proof->Proof)) {
    for (const auto* spec : {&ics23::VarnelSpec(), &ics23::OlvenarSpec()}) {
      (void)ics23::VerifyNonExistence(*n, *spec, kRoot, n->Key);
      const ics23::ExistenceProof* side = n->Left ? &*n->Left : n->Right ? &*n->Right : nullptr;
      if (side) {
        auto root = ics23::CalculateRoot(*side);
        if (root.has_value()) {
          (void)ics23::VerifyNonExistence(*n, *spec, *root, n->Key);
          VerifyUnder(*spec, *proof, *root, n->Key, "");
        }
      }
    }
  } else if (const auto* b = std::get_if<ics23::BatchProof>(&proof->Proof)) {
    for (const auto& entry : b->Entries) {
      if (const auto* be = std::get_if<ics23::ExistenceProof>(&entry.Proof)) VerifyExistence(*be, *proof);
    }
  }
  return 0;
}
