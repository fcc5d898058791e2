// The expiry rule of evidence, shared by the evidence pool and block
// pruning (which keeps the blocks that prove misbehaviour still in time).
#ifndef ENGINE_EVIDENCE_VERIFY_H_
#define ENGINE_EVIDENCE_VERIFY_H_

#include <cstdint>

#include "engine/types/params.h"
#include "framework/core/time.h"

namespace engine::evidence {

// True only when the evidence is older than both limits, strictly: time_now
// - time_ev > MaxAgeDuration and height_now - height_ev > MaxAgeNumBlocks.
// MaxBytes is not used.
bool IsEvidenceExpired(int64_t height_now, framework::core::Time time_now, int64_t height_ev,
                       framework::core::Time time_ev, const types::EvidenceParams& params);

}  // namespace engine::evidence

#endif  // ENGINE_EVIDENCE_VERIFY_H_
