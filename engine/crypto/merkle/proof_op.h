// Chained proofs: operators that each turn their inputs into the root of the
// next layer, checked against a trusted root and a key path.
//
// A chain runs innermost layer first; each operator with a key consumes the
// last remaining key of the path. A ProofRuntime decodes operators from
// their wire records by type; it is filled before it is shared and only read
// afterwards. Decoding and verification report every failure as an error;
// only a duplicate registration throws.
#ifndef ENGINE_CRYPTO_MERKLE_PROOF_OP_H_
#define ENGINE_CRYPTO_MERKLE_PROOF_OP_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace olvenar::crypto {
class ProofOp;
class ProofOps;
}  // namespace olvenar::crypto

namespace engine::crypto::merkle {

using framework::core::Bytes;
using framework::errors::Error;
using framework::errors::Result;

// One serialised operator: its kind, the key it proves and its own data.
struct ProofOp {
  std::string type;
  Bytes key;
  Bytes data;
  bool operator==(const ProofOp&) const = default;
};

struct ProofOps {
  std::vector<ProofOp> ops;
};

ProofOp ProofOpFromProto(const olvenar::crypto::ProofOp& pb);
ProofOps ProofOpsFromProto(const olvenar::crypto::ProofOps& pb);
olvenar::crypto::ProofOp ToProto(const ProofOp& op);
olvenar::crypto::ProofOps ToProto(const ProofOps& ops);

class ProofOperator {
 public:
  virtual ~ProofOperator() = default;
  // The key this operator proves; may be empty.
  virtual Bytes GetKey() const = 0;
  // The operator's wire record.
  virtual ProofOp GetProofOp() const = 0;
  virtual Result<std::vector<Bytes>> Run(const std::vector<Bytes>& args) const = 0;
};

using ProofOperatorPtr = std::shared_ptr<const ProofOperator>;

class ProofOperators {
 public:
  ProofOperators() = default;
  explicit ProofOperators(std::vector<ProofOperatorPtr> ops) : ops(std::move(ops)) {}

  // Runs the chain on `args` and checks the key path and the final root.
  Error Verify(framework::core::BytesView root, std::string_view keypath, std::vector<Bytes> args) const;
  Error VerifyValue(framework::core::BytesView root, std::string_view keypath, framework::core::BytesView value) const;

  std::vector<ProofOperatorPtr> ops;
};

using OpDecoder = std::function<Result<ProofOperatorPtr>(const ProofOp&)>;

class ProofRuntime {
 public:
  // Throws Panic "already registered for type <type>" on a second
  // registration of one type.
  void RegisterOpDecoder(const std::string& type, OpDecoder decoder);

  // "unrecognized proof type <type>", or the decoder's own result.
  Result<ProofOperatorPtr> Decode(const ProofOp& op) const;
  // The first failure wrapped as "decoding a proof operator: <cause>".
  Result<ProofOperators> DecodeProof(const ProofOps& ops) const;

  // Decoding failures are wrapped as "decoding proof: <cause>".
  Error Verify(const ProofOps& ops, framework::core::BytesView root, std::string_view keypath,
               std::vector<Bytes> args) const;
  Error VerifyValue(const ProofOps& ops, framework::core::BytesView root, std::string_view keypath,
                    framework::core::BytesView value) const;
  // Verify with no arguments.
  Error VerifyAbsence(const ProofOps& ops, framework::core::BytesView root, std::string_view keypath) const;

 private:
  std::map<std::string, OpDecoder> decoders_;
};

ProofRuntime NewProofRuntime();
// A runtime that knows the value operator ("simple:v").
ProofRuntime DefaultProofRuntime();

}  // namespace engine::crypto::merkle

#endif  // ENGINE_CRYPTO_MERKLE_PROOF_OP_H_
