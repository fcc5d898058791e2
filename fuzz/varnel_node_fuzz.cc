// Tree node records as read from the node database: the current form under
// a 12-byte node key (MakeNode) and the legacy form under a 32-byte hash
// (MakeLegacyNode). The database is outside input once it is on disk.
#include <string>

#include "fuzz/fuzz_check.h"
#include "varnel/node.h"

namespace {

// A child reference the writer can reproduce: a node key or a legacy hash.
bool Writable(const varnel::Bytes& k) { return k.size() == 12 || k.size() == 32; }

void Exercise(varnel::Node& n) {
  (void)n.String();
  (void)n.validate();
  (void)n.encodedSize();
  (void)n.GetKey();
  std::string hb;
  (void)n.writeHashBytes(&hb, n.nodeKey ? n.nodeKey->version : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto in = fuzz::AsView(data, size).substr(1);

  if ((data[0] & 1) == 0) {
    // node key (12 bytes, shorter keys are refused), then the record
    const size_t nk = in.size() < 12 ? in.size() : 12;
    auto node = varnel::MakeNode(in.substr(0, nk), in.substr(nk));
    if (!node.has_value()) {
      FUZZ_CHECK(static_cast<bool>(node.error()));
      return 0;
    }
    varnel::Node& n = **node;
    Exercise(n);
    // What the writer produces reads back as the same node.
    std::string out;
    if (n.writeBytes(&out) || (!n.isLeaf() && (!Writable(n.leftNodeKey) || !Writable(n.rightNodeKey)))) {
      return 0;
    }
    auto back = varnel::MakeNode(in.substr(0, nk), out);
    FUZZ_CHECK(back.has_value());
    const varnel::Node& b = **back;
    FUZZ_CHECK(b.subtreeHeight == n.subtreeHeight && b.size == n.size && b.key == n.key);
    FUZZ_CHECK(b.value == n.value && b.hash == n.hash);
    FUZZ_CHECK(b.leftNodeKey == n.leftNodeKey && b.rightNodeKey == n.rightNodeKey);
    return 0;
  }

  // hash (32 bytes), then the legacy record
  const size_t hl = in.size() < 32 ? in.size() : 32;
  auto node = varnel::MakeLegacyNode(in.substr(0, hl), in.substr(hl));
  if (!node.has_value()) {
    FUZZ_CHECK(static_cast<bool>(node.error()));
    return 0;
  }
  FUZZ_CHECK((*node)->isLegacy);
  Exercise(**node);
  return 0;
}
