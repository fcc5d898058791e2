// Decimal flags, delivered as the decimal's 18-digit scaled integer.
#ifndef FRAMEWORK_AUTOCLI_FLAG_DEC_H_
#define FRAMEWORK_AUTOCLI_FLAG_DEC_H_

#include <memory>

#include "framework/autocli/flag/types.h"

namespace framework::autocli::flag {

// Read with LegacyNewDecFromStr (at most 18 fractional digits; its error
// unchanged) and stored as the value times 10^18 in decimal text: 1.5 is
// "1500000000000000000".
std::shared_ptr<const Type> decType();

}  // namespace framework::autocli::flag

#endif  // FRAMEWORK_AUTOCLI_FLAG_DEC_H_
