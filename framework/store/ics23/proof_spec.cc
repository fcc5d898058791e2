/*
 * Defines the two proof specs as constants and checks that a spec is well formed. Each spec is
 * built on the first call of its function, and later calls return a reference to the same object.
 */
#include "framework/store/ics23/proof_spec.h"

#include <vector>

namespace framework::store::ics23 {

const ProofSpec& VarnelSpec() {
  static const ProofSpec spec = [] {
    ProofSpec s;
    // The count form gives one real zero byte; a C string "\x00" would end at once and leave the
    // prefix empty.
    s.LeafSpec = LeafOp{HashOp::SHA256, HashOp::NO_HASH, HashOp::SHA256, LengthOp::VAR_PROTO, Bytes(1, '\x00')};
    s.InnerSpec.ChildOrder = {0, 1};
    s.InnerSpec.ChildSize = 33;
    s.InnerSpec.MinPrefixLength = 4;
    s.InnerSpec.MaxPrefixLength = 12;
    s.InnerSpec.Hash = HashOp::SHA256;
    return s;
  }();
  return spec;
}

const ProofSpec& OlvenarSpec() {
  static const ProofSpec spec = [] {
    ProofSpec s;
    s.LeafSpec = LeafOp{HashOp::SHA256, HashOp::NO_HASH, HashOp::SHA256, LengthOp::VAR_PROTO, Bytes(1, '\x00')};
    s.InnerSpec.ChildOrder = {0, 1};
    s.InnerSpec.ChildSize = 32;
    s.InnerSpec.MinPrefixLength = 1;
    s.InnerSpec.MaxPrefixLength = 1;
    s.InnerSpec.Hash = HashOp::SHA256;
    return s;
  }();
  return spec;
}

Error ValidateSpec(const ProofSpec& spec) {
  const InnerSpec& in = spec.InnerSpec;
  if (in.ChildOrder.empty()) return errors::New("invalid proof spec: empty child order");
  std::vector<bool> seen(in.ChildOrder.size(), false);
  for (int32_t b : in.ChildOrder) {
    // The range test must come before seen[b] is read. With n entries in range and none repeated,
    // every branch occurs once: {0, 2} fails on range, {0, 0} on repetition.
    if (b < 0 || static_cast<size_t>(b) >= seen.size() || seen[b]) {
      return errors::New("invalid proof spec: child order is not a permutation");
    }
    seen[b] = true;
  }
  if (in.ChildSize <= 0) return errors::New("invalid proof spec: child size must be positive");
  if (in.MinPrefixLength < 0 || in.MaxPrefixLength < in.MinPrefixLength) {
    return errors::New("invalid proof spec: bad prefix length bounds");
  }
  if (spec.MinDepth < 0 || spec.MaxDepth < 0) return errors::New("invalid proof spec: negative depth bound");
  return Error();
}

}  // namespace framework::store::ics23
