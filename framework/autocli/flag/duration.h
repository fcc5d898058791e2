// Duration flags in the usual notation ("300ms", "-1.5h", "2h45m").
#ifndef FRAMEWORK_AUTOCLI_FLAG_DURATION_H_
#define FRAMEWORK_AUTOCLI_FLAG_DURATION_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace framework::autocli::flag {

// Sign, numbers with fractions and units ns, us, µs, ms, s, m, h (a bare 0
// allowed) into seconds and nanos of one sign; shown in the canonical form
// ("1h30m0s").
std::shared_ptr<const Type> durationType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_DURATION_H_
