#include "framework/types/query/pagination.h"

#include <google/protobuf/message.h>

#include <limits>

#include "framework/codec/proto_codec.h"
#include "framework/errors/status.h"

namespace framework::types::query {

namespace {

using framework::store::types::Bytes;
using framework::store::types::Iterator;
using framework::store::types::OptBytes;
using framework::store::types::OptView;

struct Defaults {
  PageRequest req;
  bool byKey = false;
};

errors::Result<Defaults> initPageRequestDefaults(const PageRequest* request) {
  Defaults d;
  if (request) d.req = *request;
  if (d.req.limit() == 0) {
    d.req.set_limit(DefaultLimit);
    d.req.set_count_total(true);
  }
  d.byKey = !d.req.key().empty();
  if (d.byKey && d.req.offset() > 0) return errors::Fail(detail::BothKeyAndOffset());
  return d;
}

// Closes the iterator on every way out.
struct IterCloser {
  std::unique_ptr<Iterator> it;
  ~IterCloser() {
    if (it) (void)it->Close();
  }
  Iterator* operator->() const { return it.get(); }
};

// Reverse with a key: the upper bound is the entry after the key, so that
// the walk starts at the key itself.
IterCloser getIterator(KVStore& store, const PageRequest& req) {
  const bool hasKey = !req.key().empty();
  if (!req.reverse()) {
    OptView start;
    if (hasKey) start = BytesView(req.key());
    return {store.Iterator(start, std::nullopt)};
  }
  OptBytes end;
  if (hasKey) {
    auto it = store.Iterator(BytesView(req.key()), std::nullopt);
    if (it->Valid()) {
      it->Next();
      if (it->Valid()) end = Bytes(it->Key());
    }
    (void)it->Close();
  }
  OptView endView;
  if (end) endView = BytesView(*end);
  return {store.ReverseIterator(std::nullopt, endView)};
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

errors::Result<PageResponse> Paginate(KVStore& store, const PageRequest* request, const PaginateFn& onResult) {
  auto d = initPageRequestDefaults(request);
  if (!d) return errors::Fail(d.error());
  const PageRequest& req = d->req;
  auto it = getIterator(store, req);
  PageResponse resp;
  if (d->byKey) {
    uint64_t count = 0;
    for (; it->Valid(); it->Next()) {
      if (count == req.limit()) {
        resp.set_next_key(Bytes(it->Key()));
        break;
      }
      if (auto err = it->Error()) return errors::Fail(err);
      if (auto err = onResult(it->Key(), it->Value().value_or(BytesView()))) return errors::Fail(err);
      ++count;
    }
    return resp;
  }
  const uint64_t end = saturatingAdd(req.offset(), req.limit());
  uint64_t count = 0;
  for (; it->Valid(); it->Next()) {
    ++count;
    if (count <= req.offset()) continue;
    if (count <= end) {
      if (auto err = onResult(it->Key(), it->Value().value_or(BytesView()))) return errors::Fail(err);
    } else if (count == end + 1) {
      resp.set_next_key(Bytes(it->Key()));
      if (!req.count_total()) break;
    }
    if (auto err = it->Error()) return errors::Fail(err);
  }
  if (req.count_total()) resp.set_total(count);
  return resp;
}

errors::Result<PageResponse> FilteredPaginate(KVStore& store, const PageRequest* request,
                                              const FilteredPaginateFn& onResult) {
  auto d = initPageRequestDefaults(request);
  if (!d) return errors::Fail(d.error());
  const PageRequest& req = d->req;
  auto it = getIterator(store, req);
  PageResponse resp;
  uint64_t hits = 0;
  if (d->byKey) {
    for (; it->Valid(); it->Next()) {
      if (auto err = it->Error()) return errors::Fail(err);
      if (hits == req.limit()) {
        resp.set_next_key(Bytes(it->Key()));
        break;
      }
      auto hit = onResult(it->Key(), it->Value().value_or(BytesView()), true);
      if (!hit) return errors::Fail(hit.error());
      if (*hit) ++hits;
    }
    return resp;
  }
  const uint64_t end = saturatingAdd(req.offset(), req.limit());
  for (; it->Valid(); it->Next()) {
    if (auto err = it->Error()) return errors::Fail(err);
    const bool accumulate = hits >= req.offset() && hits < end;
    auto hit = onResult(it->Key(), it->Value().value_or(BytesView()), accumulate);
    if (!hit) return errors::Fail(hit.error());
    if (!*hit) continue;
    ++hits;
    if (hits == end + 1) {
      resp.set_next_key(Bytes(it->Key()));
      if (!req.count_total()) break;
    }
  }
  if (req.count_total()) resp.set_total(hits);
  return resp;
}

errors::Result<std::pair<std::vector<std::shared_ptr<google::protobuf::Message>>, PageResponse>>
GenericFilteredPaginate(const framework::codec::ProtoCodec& cdc, KVStore& store, const PageRequest* request,
                        const GenericPaginateFn& onResult, const MessageCtor& ctor) {
  std::vector<std::shared_ptr<google::protobuf::Message>> results;
  auto visit = [&](BytesView key, BytesView value, bool accumulate) -> errors::Result<bool> {
    auto msg = ctor();
    if (auto err = cdc.Unmarshal(value, *msg)) return errors::Fail(err);
    auto r = onResult(key, *msg);
    if (!r) return errors::Fail(r.error());
    if (!*r || (*r)->ByteSizeLong() == 0) return false;
    if (accumulate) results.push_back(std::move(*r));
    return true;
  };
  auto resp = FilteredPaginate(store, request, visit);
  if (!resp) return errors::Fail(resp.error());
  return std::pair(std::move(results), std::move(*resp));
}

errors::Result<PageNumber> ParsePagination(const PageRequest* request) {
  if (!request) return PageNumber{1, DefaultLimit};
  const auto offset = static_cast<int64_t>(request->offset());
  auto limit = static_cast<int64_t>(request->limit());
  if (offset < 0) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "offset must greater than 0"));
  if (limit < 0) return errors::Fail(errors::Status(errors::kGrpcInvalidArgument, "limit must greater than 0"));
  if (limit == 0) limit = static_cast<int64_t>(DefaultLimit);
  return PageNumber{static_cast<uint64_t>(offset / limit) + 1, static_cast<uint64_t>(limit)};
}

}  // namespace framework::types::query
