/*
 * Builds the one error that raw-store and collection paging share.
 */
#include "framework/types/query/collections_pagination.h"

namespace framework::types::query::detail {

errors::Error BothKeyAndOffset() {
  return errors::New("invalid request, either offset or key is expected, got both");
}

}  // namespace framework::types::query::detail
