/*
 * Pages a store in one pass over its iterator: defaults are filled into a copy of the request, the
 * range is chosen, and one loop serves both modes. The counter differs between them: by key it
 * counts entries delivered, by offset it counts entries visited.
 */
#include "framework/types/query/pagination.h"

#include <memory>
#include <optional>

namespace framework::types::query {

errors::Result<PageResponse> Paginate(store::types::KVStore& prefixStore, const PageRequest* request,
                                      const OnResult& onResult) {
  PageRequest req;
  if (request) req = *request;
  if (req.limit() == 0) {
    req.set_limit(DefaultLimit);
    req.set_count_total(true);
  }
  const bool byKey = !req.key().empty();
  if (byKey && req.offset() > 0) return errors::Fail(detail::BothKeyAndOffset());

  std::unique_ptr<store::types::Iterator> it;
  if (req.reverse()) {
    std::optional<core::Bytes> end;
    // The end bound is exclusive, so the prefix end is used to keep the key itself in: "k05" gives
    // "k06", and the walk starts at "k05".
    if (byKey) end = collections::PrefixEnd(req.key());
    it = prefixStore.ReverseIterator(std::nullopt, core::View(end));
  } else {
    std::optional<core::Bytes> start;
    if (byKey) start = req.key();
    it = prefixStore.Iterator(core::View(start), std::nullopt);
  }
  struct Closer {
    store::types::Iterator& i;
    ~Closer() { (void)i.Close(); }
  } closer{*it};

  PageResponse resp;
  const uint64_t limit = req.limit();
  uint64_t count = 0;
  for (; it->Valid(); it->Next()) {
    if (byKey) {
      if (count == limit) {
        resp.set_next_key(core::Bytes(it->Key()));
        break;
      }
      if (auto err = onResult(it->Key(), it->Value().value_or(core::BytesView()))) return errors::Fail(err);
      ++count;
      continue;
    }
    ++count;
    if (count <= req.offset()) continue;
    if (count <= req.offset() + limit) {
      if (auto err = onResult(it->Key(), it->Value().value_or(core::BytesView()))) return errors::Fail(err);
      continue;
    }
    // This is the first entry after the page: offset 0 and limit 5 make it entry 6. When counting,
    // the loop runs on so that count ends as the store's size.
    if (count == req.offset() + limit + 1) {
      resp.set_next_key(core::Bytes(it->Key()));
      if (!req.count_total()) break;
    }
  }
  // No Error() check here: a prefix view's iterator reports one once it is
  // merely exhausted, and the stores below raise real read failures themselves.
  if (!byKey && req.count_total()) resp.set_total(count);
  return resp;
}

}  // namespace framework::types::query
