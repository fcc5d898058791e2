// cacheMergeIterator: iteration over a branch, merging the parent's iterator
// with the iterator of the branch's buffered writes.
//
// Where both sides hold a key, the key is taken from the parent and the value
// from the branch; keys deleted in the branch (absent values) are skipped.
// Key, Value and Next on an exhausted iterator panic with the error
// "invalid cacheMergeIterator". The iterator owns both sides and closes the
// branch's side first, then the parent's.
#ifndef FRAMEWORK_STORE_CACHEKV_MERGE_ITERATOR_H_
#define FRAMEWORK_STORE_CACHEKV_MERGE_ITERATOR_H_

#include <memory>
#include <utility>

#include "framework/errors/errors.h"
#include "framework/errors/panic.h"
#include "framework/store/cachekv/btree.h"
#include "framework/store/types/store.h"

namespace framework::store::cachekv {

namespace types = framework::store::types;

const errors::Error& ErrInvalidCacheMergeIterator();  // "invalid cacheMergeIterator"

template <typename V>
class cacheMergeIterator final : public types::GIterator<V> {
 public:
  using Traits = types::ValueTraits<V>;
  using View = typename Traits::View;

  // `cache` iterates the branch's own copy of its sorted buffer; its concrete
  // type lets the merge loop call it directly.
  cacheMergeIterator(std::unique_ptr<types::GIterator<V>> parent, std::unique_ptr<memIterator<V>> cache,
                     bool ascending)
      : parent_(std::move(parent)), cache_(std::move(cache)), ascending_(ascending) {
    valid_ = SkipUntilExistsOrInvalid();
  }

  errors::Error Close() override {
    errors::Error cacheErr = cache_->Close();
    errors::Error parentErr = parent_->Close();
    return parentErr ? parentErr : cacheErr;
  }
  std::pair<types::OptView, types::OptView> Domain() const override { return parent_->Domain(); }
  errors::Error Error() override { return valid_ ? errors::Error() : ErrInvalidCacheMergeIterator(); }
  bool Valid() override { return valid_; }

  types::BytesView Key() override {
    AssertValid();
    return current_ == Side::kCache ? cache_->Key() : parent_->Key();
  }

  View Value() override {
    AssertValid();
    return current_ == Side::kParent ? parent_->Value() : cache_->Value();
  }

  void Next() override {
    AssertValid();
    if (current_ != Side::kCache) parent_->Next();
    if (current_ != Side::kParent) cache_->Next();
    valid_ = SkipUntilExistsOrInvalid();
  }

 private:
  // -1 when a comes first in iteration order.
  int Compare(types::BytesView a, types::BytesView b) const {
    const int c = a.compare(b);
    const int s = (c > 0) - (c < 0);
    return ascending_ ? s : -s;
  }

  void AssertValid() const {
    if (!valid_) throw errors::Panic(ErrInvalidCacheMergeIterator());
  }

  // Steps the branch's side over deleted entries that come before `until`
  // (all of them when `until` is absent).
  void SkipCacheDeletes(types::OptView until) {
    while (cache_->Valid() && Traits::IsZero(cache_->Value()) && (!until || Compare(cache_->Key(), *until) < 0)) {
      cache_->Next();
    }
  }

  // Positions both sides on the next entry to show and records which side
  // holds it; false when both are exhausted.
  bool SkipUntilExistsOrInvalid() {
    while (parent_->Valid()) {
      current_ = Side::kParent;
      if (!cache_->Valid()) return true;
      const types::BytesView pk = parent_->Key();
      const int c = Compare(pk, cache_->Key());
      if (c < 0) return true;
      if (!Traits::IsZero(cache_->Value())) {
        current_ = c == 0 ? Side::kBoth : Side::kCache;
        return true;
      }
      if (c == 0) {
        // Deleted in the branch: hide the parent's entry.
        parent_->Next();
        cache_->Next();
      } else {
        SkipCacheDeletes(pk);
      }
    }
    SkipCacheDeletes(std::nullopt);
    current_ = Side::kCache;
    return cache_->Valid();
  }

  // Where the current entry is: only in the parent, only in the branch, or
  // in both (key from the parent, value from the branch).
  enum class Side { kParent, kCache, kBoth };

  std::unique_ptr<types::GIterator<V>> parent_;
  std::unique_ptr<memIterator<V>> cache_;
  bool ascending_;
  bool valid_ = false;
  Side current_ = Side::kParent;
};

// Builds the merge iterator of a branch.
template <typename V>
std::unique_ptr<types::GIterator<V>> NewCacheMergeIterator(std::unique_ptr<types::GIterator<V>> parent,
                                                           std::unique_ptr<memIterator<V>> cache,
                                                           bool ascending) {
  return std::make_unique<cacheMergeIterator<V>>(std::move(parent), std::move(cache), ascending);
}

}  // namespace framework::store::cachekv

#endif  // FRAMEWORK_STORE_CACHEKV_MERGE_ITERATOR_H_
