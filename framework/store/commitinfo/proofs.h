// Conversion of a simple merkle proof of the store-hash map into an ICS-23
// existence proof verifiable under OlvenarSpec.
#ifndef FRAMEWORK_STORE_COMMITINFO_PROOFS_H_
#define FRAMEWORK_STORE_COMMITINFO_PROOFS_H_

#include <cstdint>
#include <vector>

#include "engine/crypto/merkle/proof.h"
#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/store/ics23/proofs.h"

namespace framework::store::commitinfo {

using core::BytesView;
using errors::Result;

// The existence proof of `key` (a store name) holding `value` (its commit
// hash, not hashed): convertLeafOp and the path of convertInnerOps. Fails
// only when the proof's sibling count does not fit its index and total.
Result<ics23::ExistenceProof> ConvertExistenceProof(const engine::crypto::merkle::Proof& proof, BytesView key,
                                                    BytesView value);

// One SHA-256 inner operation per sibling, leaf upwards: a left child gives
// prefix 0x01 and the sibling as suffix, a right child prefix 0x01 ||
// sibling. Error: "calculated a path different length (<path>) than
// provided by SimpleProof (<aunts>)".
Result<std::vector<ics23::InnerOp>> convertInnerOps(const engine::crypto::merkle::Proof& proof);

// SHA-256 over 0x00, the key and SHA-256 of the value, VAR_PROTO lengths.
ics23::LeafOp convertLeafOp();

// From the leaf upwards, true where the node on the path is a left child.
std::vector<bool> buildPath(int64_t idx, int64_t total);

// The largest power of two strictly below total; 0 for a total below 2.
int64_t getSplitPoint(int64_t total);

}  // namespace framework::store::commitinfo

#endif  // FRAMEWORK_STORE_COMMITINFO_PROOFS_H_
