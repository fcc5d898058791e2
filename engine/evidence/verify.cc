#include "engine/evidence/verify.h"

namespace engine::evidence {

bool IsEvidenceExpired(int64_t height_now, framework::core::Time time_now, int64_t height_ev,
                       framework::core::Time time_ev, const types::EvidenceParams& params) {
  // The differences in 128 bits: times years apart overflow int64
  // nanoseconds, and heights come from outside.
  const __int128 age_ns =
      (static_cast<__int128>(time_now.UnixSeconds()) - time_ev.UnixSeconds()) * 1000000000 +
      (time_now.Nanosecond() - time_ev.Nanosecond());
  const __int128 age_blocks = static_cast<__int128>(height_now) - height_ev;
  return age_ns > params.MaxAgeDuration && age_blocks > params.MaxAgeNumBlocks;
}

}  // namespace engine::evidence
