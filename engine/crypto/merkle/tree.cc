#include "engine/crypto/merkle/tree.h"

namespace engine::crypto::merkle {
namespace {

// Recursion depth is the tree height, at most 64 for any list that fits in
// memory.
template <typename T>
Bytes Root(Hasher& h, std::span<const T> items) {
  switch (items.size()) {
    case 0:
      return emptyHash();
    case 1:
      return h.Leaf(items[0]);
    default: {
      const auto k = static_cast<size_t>(getSplitPoint(static_cast<int64_t>(items.size())));
      const Bytes left = Root(h, items.first(k));
      const Bytes right = Root(h, items.subspan(k));
      return h.Inner(left, right);
    }
  }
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
