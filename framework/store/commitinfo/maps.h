// The merkle map of store hashes: the app hash and one proof per store.
//
// Each store contributes the leaf varint(len(name)) || name || 0x20 ||
// SHA-256(store hash); leaves are sorted by name and hashed with the engine's
// simple merkle tree.
#ifndef FRAMEWORK_STORE_COMMITINFO_MAPS_H_
#define FRAMEWORK_STORE_COMMITINFO_MAPS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/crypto/merkle/proof.h"
#include "framework/core/bytes.h"
#include "framework/store/types/records.h"

namespace framework::store::commitinfo {

using core::Bytes;
using core::BytesView;

// One leaf of the map.
struct KVPair {
  core::Bytes Key;
  core::Bytes Value;

  // varint(len(Key)) || Key || varint(len(Value)) || Value, unsigned varints.
  core::Bytes Bytes() const;
};

// The pairs of the map before hashing; values are stored hashed.
struct simpleMap {
  std::vector<types::Pair> Kvs;
  bool sorted = false;

  // Appends (key, SHA-256(value)). Panics with "key is nil" for an empty key.
  void Set(std::string_view key, BytesView value);
  // Sorts the pairs by key, then value (once until the next Set).
  void Sort();
  // The pairs in sorted order.
  std::vector<types::Pair> KVPairs();
};

struct MapProofs {
  Bytes RootHash;
  std::map<std::string, engine::crypto::merkle::Proof> Proofs;
  std::vector<std::string> Keys;  // names in leaf order
};

// The root over the map's leaves, the proof of each name and the names in
// leaf order. Panics with "key is nil" for an empty name.
MapProofs ProofsFromMap(const std::map<std::string, Bytes>& m);

}  // namespace framework::store::commitinfo

#endif  // FRAMEWORK_STORE_COMMITINFO_MAPS_H_
