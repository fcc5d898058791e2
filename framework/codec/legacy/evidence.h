// The Lodex forms of the engine's duplicate-vote evidence and of the records
// inside it (votes, block IDs, part-set headers). The engine records know
// nothing of Lodex, so these adapters visit their fields: a record is its
// fields in declaration order under the engine JSON names, 64-bit integers
// as decimal strings, hashes and addresses as upper-case hex, times as
// RFC 3339 text in UTC.
#ifndef FRAMEWORK_CODEC_LEGACY_EVIDENCE_H_
#define FRAMEWORK_CODEC_LEGACY_EVIDENCE_H_

#include <memory>

#include "engine/types/evidence.h"
#include "framework/codec/legacy_lodex.h"

namespace framework::codec::legacy {

// Registered under "olvenar/DuplicateVoteEvidence". Holds the engine record
// it encodes or decodes into; never null (a fresh value holds an empty one).
class LodexDuplicateVoteEvidence final : public lodex::Object {
 public:
  LodexDuplicateVoteEvidence() : Evidence(std::make_shared<engine::types::DuplicateVoteEvidence>()) {}
  explicit LodexDuplicateVoteEvidence(engine::types::DuplicateVoteEvidencePtr ev) : Evidence(std::move(ev)) {}

  engine::types::DuplicateVoteEvidencePtr Evidence;

  void LodexFields(lodex::Visitor& v) override;
};

// The engine's evidence interface, without options, then the duplicate-vote
// evidence under "olvenar/DuplicateVoteEvidence". A value decoded behind
// the interface is a LodexDuplicateVoteEvidence.
void RegisterEvidences(LegacyLodex& cdc);

}  // namespace framework::codec::legacy

#endif  // FRAMEWORK_CODEC_LEGACY_EVIDENCE_H_
