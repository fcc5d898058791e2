// Paging a typed collection for queries: one page of entries, selected by a
// start key (the next_key of the previous page) or by an offset, never both.
//
// Request defaults: no request is an empty one; an empty key is none; a
// limit of 0 becomes 100 and turns count_total on; an offset with a key is
// "invalid request, either offset or key is expected, got both" before any
// read. Keys in `key` and `next_key` are the collection's key encodings
// (without its store prefix); with the Prefix option they are relative to
// the encoded prefix and only entries under it are paged.
//
// By offset, `offset` passing entries are skipped, `limit` taken, the next
// entry's key is next_key, and with count_total the walk goes on: total is
// the number of passing entries there are (an offset past the end counts
// only the entries that exist). By key, the walk starts at the key
// (descending with reverse: at the largest key not above it), takes `limit`
// passing entries and gives the next passing entry's key; no total.
//
// Errors of the predicate, the transform, decoding and key encoding end the
// call with no page; "collections: invalid iterator" gives an empty page
// and no error.
#ifndef FRAMEWORK_TYPES_QUERY_COLLECTIONS_PAGINATION_H_
#define FRAMEWORK_TYPES_QUERY_COLLECTIONS_PAGINATION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "collections/collections.h"
#include "collections/errors.h"
#include "collections/pair.h"
#include "collections/range.h"
#include "framework/errors/result.h"
#include "halvoro/base/query/v1beta1/pagination.pb.h"

namespace framework::types::query {

using PageRequest = ::halvoro::base::query::v1beta1::PageRequest;
using PageResponse = ::halvoro::base::query::v1beta1::PageResponse;

inline constexpr uint64_t DefaultLimit = 100;

template <typename K>
struct CollectionsPaginateOptions {
  std::optional<K> Prefix;
};

// The option restricting a pair-keyed collection to one first part.
template <typename K1, typename K2>
CollectionsPaginateOptions<collections::Pair<K1, K2>> WithCollectionPaginationPairPrefix(K1 prefix) {
  return {collections::PairPrefix<K1, K2>(std::move(prefix))};
}

namespace detail {

// "invalid request, either offset or key is expected, got both"
errors::Error BothKeyAndOffset();

}  // namespace detail

// C offers IterateRaw(ctx, start, end, order) and KeyCodec(); the predicate
// may be empty (every entry passes).
template <typename R, typename C, typename K = typename std::remove_cvref_t<
                                      decltype(std::declval<const C&>().KeyCodec())>::Key,
          typename V = typename std::remove_cvref_t<decltype(std::declval<const C&>().ValueCodec())>::Value>
errors::Result<std::pair<std::vector<R>, PageResponse>> CollectionFilteredPaginate(
    const collections::Context& ctx, const C& coll, const PageRequest* request,
    const std::function<errors::Result<bool>(const K&, const V&)>& predicate,
    const std::function<errors::Result<R>(const K&, const V&)>& transform,
    const CollectionsPaginateOptions<K>& opts = {}) {
  PageRequest req;
  if (request) req = *request;
  if (req.limit() == 0) {
    req.set_limit(DefaultLimit);
    req.set_count_total(true);
  }
  const bool byKey = !req.key().empty();
  if (byKey && req.offset() > 0) return errors::Fail(detail::BothKeyAndOffset());

  std::optional<framework::core::Bytes> prefix;
  if (opts.Prefix) {
    auto p = collections::codec::EncodeKey(coll.KeyCodec(), *opts.Prefix);
    if (!p) return errors::Fail(p.error());
    prefix = std::move(*p);
  }

  // The range: ascending from prefix+key to the prefix's end; descending
  // from the prefix to the prefix end of prefix+key.
  std::optional<framework::core::Bytes> start, end;
  collections::Order order = collections::Order::OrderAscending;
  if (req.reverse()) {
    order = collections::Order::OrderDescending;
    framework::core::Bytes top = prefix.value_or(framework::core::Bytes());
    top.append(req.key());
    if (!top.empty()) end = collections::PrefixEnd(top);
    start = prefix;
  } else if (prefix) {
    start = *prefix + req.key();
    end = collections::PrefixEnd(*prefix);
  } else if (byKey) {
    start = req.key();
  }
  auto it = coll.IterateRaw(ctx, framework::core::View(start), framework::core::View(end), order);
  if (!it) {
    if (errors::Is(it.error(), collections::ErrInvalidIterator)) {
      return std::pair<std::vector<R>, PageResponse>();
    }
    return errors::Fail(it.error());
  }
  struct Closer {
    decltype(*it)& i;
    ~Closer() { (void)i.Close(); }
  } closer{*it};

  auto passes = [&](const K& k, const V& v) -> errors::Result<bool> {
    if (!predicate) return true;
    return predicate(k, v);
  };
  auto encodeNext = [&](const K& k) -> errors::Result<std::string> {
    auto b = collections::codec::EncodeKey(coll.KeyCodec(), k);
    if (!b) return b;
    if (prefix) return b->substr(std::min(prefix->size(), b->size()));
    return b;
  };

  std::vector<R> results;
  PageResponse resp;
  const uint64_t limit = req.limit();
  uint64_t count = 0;
  uint64_t skipped = 0;
  bool haveNext = false;
  for (; it->Valid(); it->Next()) {
    auto kv = it->KeyValue();
    if (!kv) return errors::Fail(kv.error());
    if (byKey) {
      auto ok = passes(kv->Key, kv->Value);
      if (!ok) return errors::Fail(ok.error());
      if (!*ok) continue;
      auto r = transform(kv->Key, kv->Value);
      if (!r) return errors::Fail(r.error());
      if (count == limit) {
        auto nk = encodeNext(kv->Key);
        if (!nk) return errors::Fail(nk.error());
        resp.set_next_key(std::move(*nk));
        break;
      }
      results.push_back(std::move(*r));
      ++count;
      continue;
    }
    if (count < limit) {
      auto ok = passes(kv->Key, kv->Value);
      if (!ok) return errors::Fail(ok.error());
      if (!*ok) continue;
      if (skipped < req.offset()) {
        ++skipped;
        continue;
      }
      auto r = transform(kv->Key, kv->Value);
      if (!r) return errors::Fail(r.error());
      results.push_back(std::move(*r));
      ++count;
      continue;
    }
    if (!haveNext) {
      haveNext = true;
      auto nk = encodeNext(kv->Key);
      if (!nk) return errors::Fail(nk.error());
      resp.set_next_key(std::move(*nk));
      if (!req.count_total()) return std::pair<std::vector<R>, PageResponse>(std::move(results), std::move(resp));
    }
    auto ok = passes(kv->Key, kv->Value);
    if (!ok) return errors::Fail(ok.error());
    if (*ok) ++count;
  }
  if (!byKey && req.count_total()) resp.set_total(skipped + count);
  return std::pair<std::vector<R>, PageResponse>(std::move(results), std::move(resp));
}

template <typename R, typename C, typename K = typename std::remove_cvref_t<
                                      decltype(std::declval<const C&>().KeyCodec())>::Key,
          typename V = typename std::remove_cvref_t<decltype(std::declval<const C&>().ValueCodec())>::Value>
errors::Result<std::pair<std::vector<R>, PageResponse>> CollectionPaginate(
    const collections::Context& ctx, const C& coll, const PageRequest* request,
    const std::function<errors::Result<R>(const K&, const V&)>& transform,
    const CollectionsPaginateOptions<K>& opts = {}) {
  return CollectionFilteredPaginate<R, C, K, V>(ctx, coll, request, {}, transform, opts);
}

}  // namespace framework::types::query

#endif  // FRAMEWORK_TYPES_QUERY_COLLECTIONS_PAGINATION_H_
