/*
 * Looks up store names in an upgrade record, collects state changes in memory, orders key-value
 * pairs and registers the store error codes. The lookups are linear scans that only read the
 * record. A listener gathers changes through OnWrite until PopStateCache hands them over and
 * starts a new list.
 */
#include "framework/store/types/records.h"

#include <algorithm>

namespace framework::store::types {

bool IsAdded(const StoreUpgrades* u, std::string_view name) {
  return u != nullptr && std::find(u->Added.begin(), u->Added.end(), name) != u->Added.end();
}

bool IsDeleted(const StoreUpgrades* u, std::string_view name) {
  return u != nullptr && std::find(u->Deleted.begin(), u->Deleted.end(), name) != u->Deleted.end();
}

std::string RenamedFrom(const StoreUpgrades* u, std::string_view name) {
  if (u == nullptr) return "";
  for (const auto& r : u->Renamed) {
    // The first match wins, so a later rename to the same new name is ignored.
    if (r.NewKey == name) return r.OldKey;
  }
  return "";
}

void MemoryListener::OnWrite(const types::StoreKey& key, Bytes k, OptBytes v, bool del) {
  // The key's name is copied into the record, so the entry does not depend on the StoreKey's
  // lifetime; k and v are moved in.
  stateCache_.push_back(StoreKVPair{key.Name(), del, std::move(k), std::move(v)});
}

std::vector<StoreKVPair> MemoryListener::PopStateCache() {
  std::vector<StoreKVPair> out;
  // Swapping with an empty list hands over the entries without copying them and empties the
  // listener in the same step.
  out.swap(stateCache_);
  return out;
}

std::shared_ptr<MemoryListener> NewMemoryListener() { return std::make_shared<MemoryListener>(); }

void SortPairs(std::vector<Pair>& pairs) {
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    // The value breaks ties because std::sort does not keep the order of equal keys; without it,
    // pairs sharing a key could come out in varying order.
    if (a.Key != b.Key) return a.Key < b.Key;
    return a.Value < b.Value;
  });
}

// These are set up during static initialisation, so initialisers in other source files cannot rely
// on them being ready.
const errors::Error ErrInvalidProof = errors::Register(kStoreCodespace, 2, "invalid proof");
const errors::Error ErrTxDecode = errors::Register(kStoreCodespace, 3, "tx parse error");
const errors::Error ErrUnknownRequest = errors::Register(kStoreCodespace, 4, "unknown request");
const errors::Error ErrLogic = errors::Register(kStoreCodespace, 5, "internal logic error");
const errors::Error ErrConflict = errors::Register(kStoreCodespace, 6, "conflict");
const errors::Error ErrInvalidRequest = errors::Register(kStoreCodespace, 7, "invalid request");

}  // namespace framework::store::types
