/*
 * Builds the unique index's conflict error, keeping ErrConflict as its cause so that errors::Is
 * matches it.
 */
#include "collections/indexes/unique.h"

namespace collections::indexes {

errors::Error UniquenessViolation(const std::string& refKeyText) {
  return errors::WithCause(
      fmt::format("{}: index uniqueness constraint violation: {}", ErrConflict.Message(), refKeyText), ErrConflict);
}

}  // namespace collections::indexes
