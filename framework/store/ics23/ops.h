// The hashing steps of ICS-23 proofs: hash operations, length prefixes and
// the application of leaf and inner operations. Every input may come from an
// untrusted proof; failures are errors, never exceptions.
#ifndef FRAMEWORK_STORE_ICS23_OPS_H_
#define FRAMEWORK_STORE_ICS23_OPS_H_

#include "framework/store/ics23/proofs.h"

namespace framework::store::ics23 {

// NO_HASH returns the data unchanged; SHA256 and SHA512 are supported; any
// other operation fails with "unsupported hash op <n>".
Result<Bytes> DoHash(HashOp op, BytesView data);

// Prefixes the data with its length as `op` says. REQUIRE_32_BYTES and
// REQUIRE_64_BYTES fail with "data was not 32 bytes" / "data was not 64
// bytes"; VAR_RLP and unknown operations fail with "unsupported lengthop <n>".
Result<Bytes> DoLengthOp(LengthOp op, BytesView data);

// The leaf hash of key and value. Errors: "leaf op needs key", "leaf op
// needs value", and those of the hash and length operations.
Result<Bytes> ApplyLeaf(const LeafOp& op, BytesView key, BytesView value);

// The hash of a node whose proven child hashes to `child`. Errors: "inner op
// needs child value" and those of the hash operation.
Result<Bytes> ApplyInner(const InnerOp& op, BytesView child);

// The unsigned protobuf varint of n.
Bytes EncodeVarint(uint64_t n);

}  // namespace framework::store::ics23

#endif  // FRAMEWORK_STORE_ICS23_OPS_H_
