/*
 * Presents the part of a parent store whose keys start with a given prefix as a store of its own.
 * Reads and writes put the prefix in front of the caller's key and go to the parent; iterators
 * take the way back and strip it from the keys they hand out. Iteration first turns the caller's
 * bounds into parent bounds, then wraps the parent's iterator in one that also stops at the first
 * key outside the prefix.
 */
#include "framework/store/prefix/prefix.h"

#include <string>
#include <utility>

#include "framework/errors/panic.h"
#include "framework/store/cachekv/cachekv.h"
#include "framework/store/types/validate.h"

namespace framework::store::prefix {

namespace {

// substr cuts the count to the key's length, so a key shorter than the prefix compares unequal
// instead of throwing.
bool HasPrefix(BytesView key, BytesView prefix) { return key.substr(0, prefix.size()) == prefix; }

[[noreturn]] void Fail(const char* text) { throw errors::Panic(std::string(text)); }

// The parent's iterator over the prefixed range, handing out keys without the
// prefix. Error reports "invalid prefixIterator" once the iterator is
// exhausted, as callers of this store expect.
template <typename V>
class prefixIterator final : public types::GIterator<V> {
 public:
  using View = typename types::ValueTraits<V>::View;

  prefixIterator(Bytes prefix, OptView start, OptView end, std::unique_ptr<types::GIterator<V>> iter)
      : prefix_(std::move(prefix)), start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt), iter_(std::move(iter)) {
    valid_ = iter_->Valid() && HasPrefix(iter_->Key(), prefix_);
  }

  errors::Error Close() override { return iter_->Close(); }
  std::pair<OptView, OptView> Domain() const override { return {core::View(start_), core::View(end_)}; }
  errors::Error Error() override {
    if (!Valid()) return errors::New("invalid prefixIterator");
    return errors::Error();
  }
  BytesView Key() override {
    if (!valid_) Fail("prefixIterator invalid, cannot call Key()");
    const BytesView k = iter_->Key();
    if (!HasPrefix(k, prefix_)) Fail("should not happen");
    // A view into the parent's key, not a copy: with prefix "p/", the key "p/a" yields "a".
    return k.substr(prefix_.size());
  }
  void Next() override {
    if (!valid_) Fail("prefixIterator invalid, cannot call Next()");
    iter_->Next();
    // The parent's Valid is tested before its Key, so no key is read from an exhausted iterator.
    // Once false, valid_ stays false.
    if (!iter_->Valid() || !HasPrefix(iter_->Key(), prefix_)) valid_ = false;
  }
  bool Valid() override { return valid_ && iter_->Valid(); }
  View Value() override {
    if (!valid_) Fail("prefixIterator invalid, cannot call Value()");
    return iter_->Value();
  }

 private:
  Bytes prefix_;
  // Owned copies of the caller's bounds, without the prefix, so that Domain does not depend on the
  // caller's buffers.
  OptBytes start_, end_;
  std::unique_ptr<types::GIterator<V>> iter_;
  bool valid_ = false;
};

}  // namespace

template <typename V>
Bytes GStore<V>::key(BytesView k) const {
  Bytes out;
  out.reserve(prefix_.size() + k.size());
  out.append(prefix_);
  out.append(k);
  return out;
}

template <typename V>
std::shared_ptr<types::CacheWrapStore> GStore<V>::CacheWrap() {
  return cachekv::NewGStore<V>(this->shared_from_this());
}

template <typename V>
void GStore<V>::Delete(BytesView k) {
  parent_->Delete(key(k));
}

template <typename V>
typename GStore<V>::Stored GStore<V>::Get(BytesView k) {
  return parent_->Get(key(k));
}

template <typename V>
bool GStore<V>::Has(BytesView k) {
  return parent_->Has(key(k));
}

template <typename V>
void GStore<V>::Set(BytesView k, View value) {
  // The key is checked before the prefix goes on: with a non-empty prefix, an empty key would
  // otherwise reach the parent as a non-empty one.
  types::AssertValidKey(k);
  types::AssertValidValueGeneric<V>(value);
  parent_->Set(key(k), value);
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::newIterator(OptView start, OptView end, bool reverse) {
  // With prefix "p/", bounds "a" and "c" become "p/a" and "p/c"; with no bounds the range runs
  // from "p/" to "p0", as '/' is 0x2F and '0' is 0x30.
  const Bytes pstart = start ? key(*start) : prefix_;
  // The open end of the prefix range: the prefix without its trailing 0xFF
  // bytes, last byte increased; open for an empty or all-0xFF prefix.
  const OptBytes pend = end ? OptBytes(key(*end)) : types::PrefixEndBytes(prefix_);
  auto parent = reverse ? parent_->ReverseIterator(pstart, core::View(pend))
                        : parent_->Iterator(pstart, core::View(pend));
  return std::make_unique<prefixIterator<V>>(prefix_, start, end, std::move(parent));
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::Iterator(OptView start, OptView end) {
  return newIterator(start, end, false);
}

template <typename V>
std::unique_ptr<types::GIterator<V>> GStore<V>::ReverseIterator(OptView start, OptView end) {
  return newIterator(start, end, true);
}

std::shared_ptr<GStore<Bytes>> NewStore(std::shared_ptr<types::KVStore> parent, Bytes prefix) {
  return NewGStore<Bytes>(std::move(parent), std::move(prefix));
}

// The member templates are defined in this .cc, so other code can link only against the value
// types instantiated here.
template class GStore<types::Bytes>;
template class GStore<types::Object>;

}  // namespace framework::store::prefix
