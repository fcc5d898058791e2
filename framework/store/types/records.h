// Shared records of the store layers: store upgrades, streamed changes, the
// in-memory change listener, sorted key-value pairs and the store error codes.
#ifndef FRAMEWORK_STORE_TYPES_RECORDS_H_
#define FRAMEWORK_STORE_TYPES_RECORDS_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/store/types/store.h"

namespace framework::store::types {

struct StoreRename {
  std::string OldKey;
  std::string NewKey;
};

// How the set of mounted stores changes when a version is loaded.
struct StoreUpgrades {
  std::vector<std::string> Added;
  std::vector<StoreRename> Renamed;
  std::vector<std::string> Deleted;
};

// The upgrade operations accept an absent record (nullptr): false, false and "".
bool IsAdded(const StoreUpgrades* u, std::string_view name);
bool IsDeleted(const StoreUpgrades* u, std::string_view name);
// The old name of the first rename to `name`, or "".
std::string RenamedFrom(const StoreUpgrades* u, std::string_view name);

// One state change seen by a listener; Value is absent for a deletion.
struct StoreKVPair {
  std::string StoreKey;
  bool Delete = false;
  Bytes Key;
  OptBytes Value;
};

// The in-memory change list of one store, in write order. Not thread-safe:
// callers serialise the writes it records and PopStateCache.
class MemoryListener {
 public:
  void OnWrite(const types::StoreKey& key, Bytes k, OptBytes v, bool del);
  // The collected list; the listener is left empty.
  std::vector<StoreKVPair> PopStateCache();

 private:
  std::vector<StoreKVPair> stateCache_;
};

std::shared_ptr<MemoryListener> NewMemoryListener();

struct Pair {
  Bytes Key;
  Bytes Value;
};

// Sorts by key in byte order, then by value.
void SortPairs(std::vector<Pair>& pairs);

// The coded errors of the codespace "store".
inline constexpr std::string_view kStoreCodespace = "store";
extern const errors::Error ErrInvalidProof;     // 2 "invalid proof"
extern const errors::Error ErrTxDecode;         // 3 "tx parse error"
extern const errors::Error ErrUnknownRequest;   // 4 "unknown request"
extern const errors::Error ErrLogic;            // 5 "internal logic error"
extern const errors::Error ErrConflict;         // 6 "conflict"
extern const errors::Error ErrInvalidRequest;   // 7 "invalid request"

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_RECORDS_H_
