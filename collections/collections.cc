/*
 * Builds store accessors, computes the end of a prefix range, decodes the empty keys and values of
 * items and key sets, and checks and opens raw iterators. Bad input comes back as an error, while
 * using an item key inside a composite key throws a Panic. Checking bounds is a separate step:
 * OpenIterator does not compare start and end itself.
 */
#include "collections/collections.h"

#include "collections/range.h"

namespace collections {

StoreAccessor AccessorOf(std::shared_ptr<const core::store::KVStoreService> service) {
  return ServiceAccessor{std::move(service)};
}

// An FF byte cannot be raised, so trailing ones are dropped and the last byte left goes up by one:
// 61 FF becomes 62. The loop keeps one byte so that back() stays valid; FF FF shrinks to FF and
// yields no end.
OptBytes PrefixEnd(BytesView b) {
  if (b.empty()) return std::nullopt;
  Bytes end(b);
  while (end.size() > 1 && static_cast<unsigned char>(end.back()) == 0xFF) end.pop_back();
  if (static_cast<unsigned char>(end.back()) == 0xFF) return std::nullopt;
  end.back() = static_cast<char>(static_cast<unsigned char>(end.back()) + 1);
  return end;
}

errors::Result<NoKey> NoKeyCodec::DecodeJSON(std::string_view json) const {
  if (json != "\"item\"") return errors::Fail(codec::EncodingErrorf("invalid item json key bytes"));
  return NoKey{};
}

// An Item key never stands inside a composite key.
errors::Result<std::pair<size_t, NoKey>> NoKeyCodec::DecodeNonTerminal(BytesView) const {
  throw errors::Panic(std::string("must not be called"));
}
errors::Result<size_t> NoKeyCodec::EncodeNonTerminal(std::span<char>, const NoKey&) const {
  throw errors::Panic(std::string("must not be called"));
}
size_t NoKeyCodec::SizeNonTerminal(const NoKey&) const { throw errors::Panic(std::string("must not be called")); }

errors::Result<NoValue> NoValueCodec::Decode(BytesView b) const {
  if (!b.empty()) {
    return errors::Fail(codec::EncodingErrorf("invalid value, wanted an empty non-nil byte slice, got: {}",
                                              framework::core::HexLower(b)));
  }
  return NoValue{};
}

errors::Result<NoValue> NoValueCodec::DecodeJSON(std::string_view json) const {
  if (!json.empty()) {
    return errors::Fail(codec::EncodingErrorf("expected nil json bytes, got: {}", framework::core::HexLower(json)));
  }
  return NoValue{};
}

namespace detail {

errors::Error CheckBounds(const Bytes& start, const OptBytes& end) {
  // Equal bounds pass, and an absent end leaves nothing to compare.
  if (end && start > *end) return ErrInvalidIterator;
  return {};
}

errors::Result<std::unique_ptr<core::store::Iterator>> OpenIterator(core::store::KVStore& store,
                                                                    const StoreRange& r) {
  switch (r.order) {
    case Order::OrderAscending:
      return store.Iterator(r.start, framework::core::View(r.end));
    case Order::OrderDescending:
      return store.ReverseIterator(r.start, framework::core::View(r.end));
  }
  // Reached when order holds a value outside the two enumerators, which a cast can produce.
  return errors::Fail(errOrder);
}

}  // namespace detail

}  // namespace collections
