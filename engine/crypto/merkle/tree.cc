#include "engine/crypto/merkle/tree.h"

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

template <typename T>
Bytes Root(Hasher& h, std::span<const T> items) {
  if (items.empty()) return emptyHash();
  Bytes out(kHashSize, '\0');
  RootTo(h, items, out.data());
  return out;
}

}  // namespace

Bytes HashFromByteSlices(std::span<const Bytes> items) {
  Hasher h;
  return Root(h, items);
}

Bytes HashFromByteSlices(std::span<const BytesView> items) {
  Hasher h;
  return Root(h, items);
}

}  // namespace engine::crypto::merkle
