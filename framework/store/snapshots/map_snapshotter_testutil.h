// A Snapshotter over ordered maps, for the tests and benchmarks of the
// snapshot layers: named stores of key/value pairs, written as one store
// item per store and node-like items (one leaf item per pair and an inner
// item, without value, after every second leaf). Restore stages what it
// reads; CompleteRestore installs it and AbandonRestore drops it, so that a
// failed restore leaves the target untouched.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_MAP_SNAPSHOTTER_TESTUTIL_H_
#define FRAMEWORK_STORE_SNAPSHOTS_MAP_SNAPSHOTTER_TESTUTIL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/store/snapshots/types/errors.h"
#include "framework/store/snapshots/types/snapshotter.h"
#include "framework/store/types/records.h"

namespace framework::store::snapshots::testutil {

using Stores = std::map<std::string, std::map<core::Bytes, core::Bytes>>;

// One mutex guards all the state, as the manager calls in from its own tasks while the test reads
// the counters and lists. The maps are shared and constant: writers replace the pointer and never
// change a map in place.
class MapSnapshotter final : public types::Snapshotter, public types::SnapshotAnnouncer {
 public:
  MapSnapshotter() = default;
  MapSnapshotter(Stores stores, uint64_t latest)
      : stores_(std::make_shared<const Stores>(std::move(stores))), latest_(latest) {}

  void PruneSnapshotHeight(int64_t height) override {
    std::lock_guard lk(mu_);
    pruned_.push_back(height);
  }
  void AnnounceSnapshotHeight(int64_t height) override {
    std::lock_guard lk(mu_);
    announced_.push_back(height);
  }
  void SetSnapshotInterval(uint64_t) override {}

  // Writes the current pairs for whatever height up to latest_ is asked, since no older versions
  // are kept. Five pairs in one store give eight items: the store, five leaves, and inner items
  // after the second and fourth leaf.
  errors::Error Snapshot(uint64_t height, types::ItemWriter& w) override {
    if (height == 0) return errors::Wrap(store::types::ErrLogic, "cannot snapshot height 0");
    std::shared_ptr<const Stores> stores;  // immutable: a restore swaps in a new one
    {
      std::lock_guard lk(mu_);
      if (height > latest_) return errors::Wrapf(store::types::ErrLogic, "cannot snapshot future height {}", height);
      if (failSnapshot_) return failSnapshot_;
      // Copying the pointer under the lock lets the slow writing below run without it, even if a
      // restore installs new maps meanwhile.
      stores = stores_;
    }
    const auto version = static_cast<int64_t>(height);
    types::SnapshotItem leaf{types::SnapshotVARNELItem{}}, inner{types::SnapshotVARNELItem{}};
    auto& l = std::get<types::SnapshotVARNELItem>(leaf.Item);
    auto& in = std::get<types::SnapshotVARNELItem>(inner.Item);
    l.Version = in.Version = version;
    // Height is what tells the two apart on restore: items at 0 are kept as pairs, higher ones are
    // dropped.
    in.Height = 1;
    for (const auto& [name, kv] : *stores) {
      if (auto err = w.WriteMsg({types::SnapshotStoreItem{name}})) return err;
      size_t n = 0;
      for (const auto& [k, v] : kv) {
        l.Key = k;
        l.Value = v;
        if (auto err = w.WriteMsg(leaf)) return err;
        // The count starts again with each store.
        if (++n % 2 == 0) {
          in.Key = k;
          if (auto err = w.WriteMsg(inner)) return err;
        }
      }
    }
    return errors::Error();
  }

  // Returns the first item that is neither a store nor a node, so that the caller can go on from
  // it, or an empty item at the end of the stream. Errors leave before anything is staged.
  errors::Result<types::SnapshotItem> Restore(uint64_t height, uint32_t, types::ItemReader& r) override {
    Stores staged;
    std::map<core::Bytes, core::Bytes>* current = nullptr;
    types::SnapshotItem item;
    for (;;) {
      // A fresh item per read, because the fields of the previous one may have been moved from.
      item = types::SnapshotItem{};
      auto err = r.ReadMsg(item);
      if (errors::Is(err, types::ErrEOF)) {
        item = types::SnapshotItem{};
        break;
      }
      if (err) return errors::Fail(errors::Wrap(err, "invalid protobuf message"));
      if (const auto* s = item.Store()) {
        // Creates the entry even if no pairs follow, so empty stores survive the round trip. The
        // pointer stays valid as more stores are added, since std::map does not move its elements.
        current = &staged[s->Name];
      } else if (auto* n = std::get_if<types::SnapshotVARNELItem>(&item.Item)) {
        if (!current) return errors::Fail(errors::Wrap(store::types::ErrLogic, "received VARNEL node item before store item"));
        if (n->Height > 127) return errors::Fail(errors::Wrapf(store::types::ErrLogic, "node height {} cannot exceed {}", n->Height, 127));
        // Leaves arrive in ascending key order.
        if (n->Height == 0) current->emplace_hint(current->end(), std::move(n->Key), std::move(n->Value));
      } else {
        break;
      }
    }
    std::lock_guard lk(mu_);
    staged_ = std::make_shared<const Stores>(std::move(staged));
    stagedHeight_ = height;
    return item;
  }

  errors::Error CompleteRestore(uint64_t height) override {
    std::lock_guard lk(mu_);
    // A wrong height leaves the staged maps in place for a later call or AbandonRestore.
    if (!staged_ || stagedHeight_ != height) return errors::New("no restore pending");
    // The move empties staged_, so completing twice fails.
    stores_ = std::move(staged_);
    latest_ = height;
    ++restores_;
    return errors::Error();
  }
  void AbandonRestore() override {
    std::lock_guard lk(mu_);
    staged_.reset();
    // Counts calls, including those with nothing staged.
    ++abandoned_;
  }
  int abandoned() const {
    std::lock_guard lk(mu_);
    return abandoned_;
  }

  // Returns a full copy, which later restores cannot change.
  Stores stores() const {
    std::lock_guard lk(mu_);
    return *stores_;
  }
  uint64_t latest() const {
    std::lock_guard lk(mu_);
    return latest_;
  }
  int restores() const {
    std::lock_guard lk(mu_);
    return restores_;
  }
  std::vector<int64_t> announced() const {
    std::lock_guard lk(mu_);
    return announced_;
  }
  std::vector<int64_t> pruned() const {
    std::lock_guard lk(mu_);
    return pruned_;
  }
  void setLatest(uint64_t h) {
    std::lock_guard lk(mu_);
    latest_ = h;
  }
  // Stays in force for later snapshots until replaced; an empty Error turns it off.
  void failSnapshotWith(errors::Error err) {
    std::lock_guard lk(mu_);
    failSnapshot_ = std::move(err);
  }

 private:
  mutable std::mutex mu_;
  // Never null, so stores() and Snapshot can dereference it without a check.
  std::shared_ptr<const Stores> stores_ = std::make_shared<const Stores>();
  uint64_t latest_ = 0;
  int restores_ = 0;
  int abandoned_ = 0;
  std::shared_ptr<const Stores> staged_;
  uint64_t stagedHeight_ = 0;
  errors::Error failSnapshot_;
  std::vector<int64_t> announced_, pruned_;
};

// `n` pairs spread over the stores "acc", "bank" and "gov", with values of
// varying length and some repetition (so that they compress like state).
inline Stores MakeStores(size_t n) {
  Stores s;
  const char* names[] = {"acc", "bank", "gov"};
  for (size_t i = 0; i < n; ++i) {
    // The step scatters keys instead of producing them in order, and they stay distinct up to
    // 1000003 pairs because the two factors share no divisor. For i = 40 the key is "key/316760"
    // in "bank" (40 % 3 is 1), and the value is "value-40ooo": 40 % 37 gives three copies of
    // letter 14 after 'a'. The same n always gives the same data.
    std::string key = "key/" + std::to_string(i * 7919 % 1000003);
    std::string value = "value-" + std::to_string(i) + std::string(i % 37, static_cast<char>('a' + i % 26));
    s[names[i % 3]][std::move(key)] = std::move(value);
  }
  return s;
}

}  // namespace framework::store::snapshots::testutil

#endif  // FRAMEWORK_STORE_SNAPSHOTS_MAP_SNAPSHOTTER_TESTUTIL_H_
