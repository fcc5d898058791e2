/*
 * Turns a map of store hashes into a merkle root and one proof per name. simpleMap hashes each
 * value on Set and Sort fixes the leaf order, then KVPair::Bytes encodes each pair for the
 * engine's tree. The tree returns its proofs by position, so Keys must be filled in the same order
 * as the leaves.
 */
#include "framework/store/commitinfo/maps.h"

#include <openssl/sha.h>

#include "engine/crypto/merkle/tree.h"
#include "framework/errors/panic.h"

namespace framework::store::commitinfo {
namespace {

void PutUvarint(core::Bytes& out, uint64_t n) {
  while (n >= 0x80) {
    // Low seven bits first, with 0x80 set while more follow: 300 gives ac 02.
    out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

}  // namespace

core::Bytes KVPair::Bytes() const {
  core::Bytes out;
  // A 64-bit varint takes at most 10 bytes, so 20 covers both lengths.
  out.reserve(Key.size() + Value.size() + 20);
  PutUvarint(out, Key.size());
  out += Key;
  PutUvarint(out, Value.size());
  out += Value;
  return out;
}

void simpleMap::Set(std::string_view key, BytesView value) {
  if (key.empty()) throw errors::Panic("key is nil");
  core::Bytes hash(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(value.data()), value.size(),
         reinterpret_cast<unsigned char*>(hash.data()));
  Kvs.push_back(types::Pair{core::Bytes(key), std::move(hash)});
  sorted = false;
}

void simpleMap::Sort() {
  if (sorted) return;
  types::SortPairs(Kvs);
  sorted = true;
}

std::vector<types::Pair> simpleMap::KVPairs() {
  Sort();
  return Kvs;
}

MapProofs ProofsFromMap(const std::map<std::string, Bytes>& m) {
  simpleMap sm;
  for (const auto& [name, value] : m) sm.Set(name, value);
  sm.Sort();

  std::vector<Bytes> leaves;
  leaves.reserve(sm.Kvs.size());
  MapProofs out;
  for (const auto& kv : sm.Kvs) {
    leaves.push_back(KVPair{kv.Key, kv.Value}.Bytes());
    out.Keys.push_back(kv.Key);
  }
  auto [root, proofs] = engine::crypto::merkle::ProofsFromByteSlices(std::span<const Bytes>(leaves));
  out.RootHash = std::move(root);
  for (size_t i = 0; i < out.Keys.size(); ++i) out.Proofs[out.Keys[i]] = std::move(proofs[i]);
  return out;
}

}  // namespace framework::store::commitinfo
