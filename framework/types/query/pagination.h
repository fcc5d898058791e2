// Paging a prefixed key-value store for queries, and page numbers for
// services that count in pages.
//
// The request defaults are those of collection paging (collections_pagination.h):
// no request is an empty one, an empty key is none, a limit of 0 becomes 100
// and turns count_total on, and an offset with a key is refused before any
// read. By key the walk starts at the key (reverse: downwards from it) and
// gives the next entry's key; no total. By offset the first `offset` entries
// are passed over unread, `limit` go to the callback, the next gives
// next_key, and with count_total the walk runs to the end to count.
//
// `limit` has no upper bound: a caller asking for everything reads
// everything.
#ifndef FRAMEWORK_TYPES_QUERY_PAGINATION_H_
#define FRAMEWORK_TYPES_QUERY_PAGINATION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "framework/errors/result.h"
#include "framework/store/types/store.h"
#include "framework/types/query/collections_pagination.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::codec {
class ProtoCodec;
}  // namespace framework::codec

namespace framework::types::query {

using KVStore = framework::store::types::KVStore;
using BytesView = framework::store::types::BytesView;

// Callback of Paginate: key and value of one entry of the page.
using PaginateFn = std::function<errors::Error(BytesView key, BytesView value)>;
// Callback of FilteredPaginate: whether the entry is a hit; `accumulate`
// says whether a hit belongs to the page.
using FilteredPaginateFn = std::function<errors::Result<bool>(BytesView key, BytesView value, bool accumulate)>;
// Callback of GenericFilteredPaginate: a result message, whose empty
// encoding means no hit.
using GenericPaginateFn = std::function<errors::Result<std::shared_ptr<google::protobuf::Message>>(
    BytesView key, const google::protobuf::Message& value)>;
using MessageCtor = std::function<std::unique_ptr<google::protobuf::Message>()>;

errors::Result<PageResponse> Paginate(KVStore& store, const PageRequest* request, const PaginateFn& onResult);

errors::Result<PageResponse> FilteredPaginate(KVStore& store, const PageRequest* request,
                                              const FilteredPaginateFn& onResult);

// Each value is decoded with `cdc` into a fresh message from `ctor`.
errors::Result<std::pair<std::vector<std::shared_ptr<google::protobuf::Message>>, PageResponse>>
GenericFilteredPaginate(const framework::codec::ProtoCodec& cdc, KVStore& store, const PageRequest* request,
                        const GenericPaginateFn& onResult, const MessageCtor& ctor);

struct PageNumber {
  uint64_t Page = 1;
  uint64_t Limit = 0;
};

// Page (offset / limit + 1) and limit of the request; offset and limit read
// as signed, a negative one is an InvalidArgument status. On error the page
// is 1 and the limit 0.
errors::Result<PageNumber> ParsePagination(const PageRequest* request);

}  // namespace framework::types::query

#endif  // FRAMEWORK_TYPES_QUERY_PAGINATION_H_
