#include "engine/crypto/merkle/tree.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "engine/crypto/merkle/parallel.h"

namespace engine::crypto::merkle {
namespace {

// Recursion depth is the tree height, at most 64 for any list that fits in
// memory.
// Node hashes live on the stack; only the root is copied out.
template <typename T>
void RootTo(Hasher& h, std::span<const T> items, char* out) {
  if (items.size() == 1) {
    h.LeafTo(items[0], out);
    return;
  }
  const auto k = static_cast<size_t>(getSplitPoint(static_cast<int64_t>(items.size())));
  char left[kHashSize], right[kHashSize];
  RootTo(h, items.first(k), left);
  RootTo(h, items.subspan(k), right);
  h.InnerTo(left, right, out);
}

// The same tree over nodes already hashed (`n` hashes of kHashSize bytes).
void CombineTo(Hasher& h, const char* nodes, size_t n, char* out) {
  if (n == 1) {
    std::memcpy(out, nodes, kHashSize);
    return;
  }
  const auto k = static_cast<size_t>(getSplitPoint(static_cast<int64_t>(n)));
  char left[kHashSize], right[kHashSize];
  CombineTo(h, nodes, k, left);
  CombineTo(h, nodes + k * kHashSize, n - k, right);
  h.InnerTo(left, right, out);
}

template <typename T>
size_t TotalSize(std::span<const T> items) {
  size_t n = 0;
  for (const auto& it : items) n += it.size();
  return n;
}

template <typename T>
Bytes Root(std::span<const T> items) {
  if (items.empty()) return emptyHash();
  Bytes out(kHashSize, '\0');
  const size_t n = items.size();
  if (n < 2 || HashWork(n, TotalSize(items)) < kParallelMinWork || ParallelWidth() < 2) {
    Hasher h;
    RootTo(h, items, out.data());
    return out;
  }
  // Every aligned run of `chunk` items (a power of two) is a subtree of the
  // whole, and so is the shorter run at the end: their roots, combined by
  // the same split rule, give the same root as the tree hashed in one go.
  const size_t tasks = ParallelWidth() * 4;
  const size_t chunk = std::bit_ceil((n + tasks - 1) / tasks);
  const size_t chunks = (n + chunk - 1) / chunk;
  std::string roots(chunks * kHashSize, '\0');
  ParallelFor(chunks, [&](size_t j) {
    Hasher h;
    const size_t begin = j * chunk;
    RootTo(h, items.subspan(begin, std::min(chunk, n - begin)), roots.data() + j * kHashSize);
  });
  Hasher h;
  CombineTo(h, roots.data(), chunks, out.data());
  return out;
}

}  // namespace

Bytes HashFromByteSlices(std::span<const Bytes> items) { return Root(items); }

Bytes HashFromByteSlices(std::span<const BytesView> items) { return Root(items); }

}  // namespace engine::crypto::merkle
