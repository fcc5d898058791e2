// Paging the raw entries of a (prefix) KV store for queries, by the same
// request rules as CollectionPaginate: no request is an empty one, a limit
// of 0 becomes 100 with count_total on, an offset with a key is refused.
// With a key the walk starts at that raw key and next_key is the raw key of
// the entry after the page, with no total; without one `offset` entries are
// skipped and, with count_total, total is the number of entries in the
// store. The callback's error ends the call with no page.
#ifndef FRAMEWORK_TYPES_QUERY_PAGINATION_H_
#define FRAMEWORK_TYPES_QUERY_PAGINATION_H_

#include <functional>
#include <utility>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/store/types/store.h"
#include "framework/types/query/collections_pagination.h"

namespace framework::types::query {

using OnResult = std::function<errors::Error(core::BytesView key, core::BytesView value)>;

errors::Result<PageResponse> Paginate(store::types::KVStore& prefixStore, const PageRequest* request,
                                      const OnResult& onResult);

}  // namespace framework::types::query

#endif  // FRAMEWORK_TYPES_QUERY_PAGINATION_H_
