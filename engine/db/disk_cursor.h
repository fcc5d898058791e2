// The bounded cursor both disk engines' iterators are built on, shared by
// the engine's backends and the framework's adapter: it positions an engine
// iterator on the first entry of [start, end) in its direction and decides,
// once per move, whether it still stands inside its bounds without error.
// Once it has left them it never comes back. The engine iterator type
// (leveldb::Iterator or rocksdb::Iterator) is a template parameter, so the
// engines' headers stay with the .cc files that include this one.
#ifndef ENGINE_DB_DISK_CURSOR_H_
#define ENGINE_DB_DISK_CURSOR_H_

#include <memory>
#include <utility>

#include "framework/core/bytes.h"

namespace engine::db::disk {

using framework::core::Bytes;
using framework::core::BytesView;
using framework::core::OptBytes;
using framework::core::OptView;

template <typename EngineIterator>
class Cursor {
 public:
  // The bounds are copied first, so that an engine's iterator options may
  // point into them (start() and end() keep their addresses).
  Cursor(OptView start, OptView end, bool reverse)
      : start_(start ? OptBytes(Bytes(*start)) : std::nullopt),
        end_(end ? OptBytes(Bytes(*end)) : std::nullopt),
        reverse_(reverse) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;

  // Takes the engine iterator over and stands on the first entry.
  template <typename MakeSlice>
  void Attach(std::unique_ptr<EngineIterator> it, MakeSlice slice) {
    it_ = std::move(it);
    if (!reverse_) {
      if (start_) {
        it_->Seek(slice(*start_));
      } else {
        it_->SeekToFirst();
      }
    } else if (!end_) {
      it_->SeekToLast();
    } else {
      it_->Seek(slice(*end_));
      if (it_->Valid()) {
        // Stand below end: step back from the first key at or after it.
        if (View(it_->key()) >= BytesView(*end_)) it_->Prev();
      } else {
        it_->SeekToLast();
      }
    }
    Settle();
  }

  bool Valid() const { return !invalid_; }
  // Only on a valid cursor.
  void Next() {
    if (reverse_) {
      it_->Prev();
    } else {
      it_->Next();
    }
    Settle();
  }
  BytesView Key() const { return View(it_->key()); }
  BytesView Value() const { return View(it_->value()); }
  // The engine iterator, for its status; null once released.
  EngineIterator* engine() const { return it_.get(); }
  void Release() {
    invalid_ = true;
    it_.reset();
  }

  const OptBytes& start() const { return start_; }
  const OptBytes& end() const { return end_; }
  std::pair<OptView, OptView> Domain() const { return {framework::core::View(start_), framework::core::View(end_)}; }

 private:
  template <typename Slice>
  static BytesView View(const Slice& s) {
    return BytesView(s.data(), s.size());
  }
  void Settle() {
    if (invalid_) return;
    bool ok = it_->Valid() && it_->status().ok();
    if (ok) {
      const BytesView k = View(it_->key());
      if (reverse_ && start_ && k < BytesView(*start_)) ok = false;
      if (!reverse_ && end_ && k >= BytesView(*end_)) ok = false;
    }
    if (!ok) invalid_ = true;
  }

  const OptBytes start_, end_;
  const bool reverse_;
  std::unique_ptr<EngineIterator> it_;
  bool invalid_ = false;
};

}  // namespace engine::db::disk

#endif  // ENGINE_DB_DISK_CURSOR_H_
