// Checks of the denomination metadata records (halvoro.bank.v1beta1.Metadata
// and DenomUnit). Both return plain errors (no registered code) and keep no
// state; genesis validation calls them.
#ifndef FRAMEWORK_X_BANK_TYPES_METADATA_H_
#define FRAMEWORK_X_BANK_TYPES_METADATA_H_

#include "framework/errors/errors.h"

namespace halvoro::bank::v1beta1 {
class Metadata;
class DenomUnit;
}  // namespace halvoro::bank::v1beta1

namespace framework::x::bank::types {

// In order: blank name, blank symbol, invalid base, invalid display; then the
// units in their order (first unit is the base with exponent 0, exponents
// strictly ascending, no repeated unit denomination, each unit valid); then
// a unit with the display denomination must exist.
errors::Error ValidateMetadata(const halvoro::bank::v1beta1::Metadata& m);
// A valid denomination; then each alias not seen before and not blank.
errors::Error ValidateDenomUnit(const halvoro::bank::v1beta1::DenomUnit& u);

}  // namespace framework::x::bank::types

#endif  // FRAMEWORK_X_BANK_TYPES_METADATA_H_
