/*
 * Converts proof operators to and from their protobuf records and checks a chain of them against a
 * root and a key path. ProofRuntime finds a decoder by type, decodes the whole chain and hands it
 * to ProofOperators::Verify, where each operator's output is the next one's input. A type's
 * decoder has to be registered before a proof using it is decoded.
 */
#include "engine/crypto/merkle/proof_op.h"

#include "engine/crypto/merkle/key_path.h"
#include "engine/crypto/merkle/proof_value.h"
#include "framework/errors/panic.h"
#include "olvenar/crypto/proof.pb.h"

namespace engine::crypto::merkle {

namespace errors = framework::errors;
using framework::core::BytesView;

ProofOp ProofOpFromProto(const olvenar::crypto::ProofOp& pb) { return ProofOp{pb.type(), pb.key(), pb.data()}; }

ProofOps ProofOpsFromProto(const olvenar::crypto::ProofOps& pb) {
  ProofOps out;
  out.ops.reserve(pb.ops_size());
  for (const auto& op : pb.ops()) out.ops.push_back(ProofOpFromProto(op));
  return out;
}

olvenar::crypto::ProofOp ToProto(const ProofOp& op) {
  olvenar::crypto::ProofOp pb;
  pb.set_type(op.type);
  pb.set_key(op.key);
  pb.set_data(op.data);
  return pb;
}

olvenar::crypto::ProofOps ToProto(const ProofOps& ops) {
  olvenar::crypto::ProofOps pb;
  for (const auto& op : ops.ops) *pb.add_ops() = ToProto(op);
  return pb;
}

// The path is outermost first and the operators innermost first, so keys are taken from the back.
// For "/k1/k2" and operators k2, k1, the first takes k2, the second k1, and nothing is left.
Error ProofOperators::Verify(BytesView root, std::string_view keypath, std::vector<Bytes> args) const {
  auto keys = KeyPathToKeys(keypath);
  if (!keys) return keys.error();
  for (size_t i = 0; i < ops.size(); ++i) {
    Bytes key = ops[i]->GetKey();
    // An operator without a key consumes nothing, so an empty key in the path, such as the one in
    // "/", is never used up.
    if (!key.empty()) {
      if (keys->empty()) {
        return errors::Newf("key path has insufficient # of parts: expected no more keys but got {}", key);
      }
      if (keys->back() != key) {
        return errors::Newf("key mismatch on operation #{}: expected {} but got {}", i, keys->back(), key);
      }
      keys->pop_back();
    }
    auto out = ops[i]->Run(args);
    if (!out) return out.error();
    args = std::move(*out);
  }
  // A chain with no output has no root to compare; it never proves anything.
  if (args.empty()) {
    return errors::Newf("calculated root hash is invalid: expected {} but got no output",
                        framework::core::HexUpper(root));
  }
  if (args[0] != root) {
    return errors::Newf("calculated root hash is invalid: expected {} but got {}", framework::core::HexUpper(root),
                        framework::core::HexUpper(args[0]));
  }
  // A matching root is not enough: leftover keys mean the proof covers a shorter path than the one
  // asked for.
  if (!keys->empty()) return errors::New("keypath not consumed all");
  return Error();
}

Error ProofOperators::VerifyValue(BytesView root, std::string_view keypath, BytesView value) const {
  return Verify(root, keypath, {Bytes(value)});
}

void ProofRuntime::RegisterOpDecoder(const std::string& type, OpDecoder decoder) {
  // Checked first because emplace would silently keep the earlier decoder.
  if (decoders_.contains(type)) throw errors::Panic("already registered for type " + type);
  decoders_.emplace(type, std::move(decoder));
}

Result<ProofOperatorPtr> ProofRuntime::Decode(const ProofOp& op) const {
  auto it = decoders_.find(op.type);
  if (it == decoders_.end()) return errors::Fail(errors::Newf("unrecognized proof type {}", op.type));
  return it->second(op);
}

Result<ProofOperators> ProofRuntime::DecodeProof(const ProofOps& ops) const {
  ProofOperators out;
  out.ops.reserve(ops.ops.size());
  // One operator that fails to decode rejects the whole chain before any operator has run.
  for (const auto& op : ops.ops) {
    auto d = Decode(op);
    if (!d) {
      return errors::Fail(errors::WithCause("decoding a proof operator: " + d.error().Message(), d.error()));
    }
    out.ops.push_back(std::move(*d));
  }
  return out;
}

Error ProofRuntime::Verify(const ProofOps& ops, BytesView root, std::string_view keypath,
                           std::vector<Bytes> args) const {
  auto decoded = DecodeProof(ops);
  if (!decoded) return errors::WithCause("decoding proof: " + decoded.error().Message(), decoded.error());
  // Errors from running the chain are returned as they are, without the decoding prefix.
  return decoded->Verify(root, keypath, std::move(args));
}

Error ProofRuntime::VerifyValue(const ProofOps& ops, BytesView root, std::string_view keypath,
                                BytesView value) const {
  return Verify(ops, root, keypath, {Bytes(value)});
}

Error ProofRuntime::VerifyAbsence(const ProofOps& ops, BytesView root, std::string_view keypath) const {
  // The empty list reaches the first operator's Run, so that operator must accept no arguments; a
  // value operator answers "expected 1 arg, got 0".
  return Verify(ops, root, keypath, {});
}

ProofRuntime NewProofRuntime() { return ProofRuntime(); }

ProofRuntime DefaultProofRuntime() {
  ProofRuntime rt;
  rt.RegisterOpDecoder(std::string(ProofOpValue), ValueOpDecoder);
  return rt;
}

}  // namespace engine::crypto::merkle
