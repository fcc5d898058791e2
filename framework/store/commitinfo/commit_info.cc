/*
 * Computes the root hash of a commit from its stores' hashes, proves a single store's hash under
 * that root, and converts commit records to and from protobuf. CommitInfo's Hash and ProofOp both
 * go through toMap and ProofsFromMap, so they describe the same tree. Marshal and
 * UnmarshalCommitInfo wrap the ToProto and FromProto conversions, and decoding can fail where
 * encoding reports nothing.
 */
#include "framework/store/commitinfo/commit_info.h"

#include <limits>

#include "engine/crypto/merkle/hash.h"
#include "framework/store/commitinfo/commit_info_proto.h"
#include "framework/store/commitinfo/maps.h"
#include "framework/store/commitinfo/proofs.h"

namespace framework::store::commitinfo {

// Just names and hashes enter the map, so the versions and the timestamp do not affect the root
// hash. The map sorts by name, which makes the order of StoreInfos irrelevant; a name listed twice
// keeps its last hash.
std::map<std::string, core::Bytes> CommitInfo::toMap() const {
  std::map<std::string, core::Bytes> m;
  for (const auto& si : StoreInfos) m[si.Name] = si.CommitId.Hash;
  return m;
}

core::Bytes CommitInfo::Hash() const {
  if (StoreInfos.empty()) return engine::crypto::merkle::emptyHash();
  core::Bytes root = ProofsFromMap(toMap()).RootHash;
  if (root.empty()) return engine::crypto::merkle::emptyHash();
  return root;
}

// Nothing is cached: each call rebuilds the tree, so the ID follows any change to StoreInfos.
types::CommitID CommitInfo::CommitID() const { return types::CommitID{Version, Hash()}; }

Result<ProofOp> CommitInfo::ProofOp(std::string_view storeName) const { return ProofOpFromMap(toMap(), storeName); }

Result<ProofOp> ProofOpFromMap(const std::map<std::string, core::Bytes>& cmap, std::string_view storeName) {
  MapProofs mp = ProofsFromMap(cmap);
  auto it = mp.Proofs.find(std::string(storeName));
  // An unknown name becomes an error here, ahead of cmap.at below, which throws for a missing key.
  if (it == mp.Proofs.end()) {
    return errors::Fail(errors::Newf("ProofOp for {} but not registered store name", storeName));
  }
  auto existence = ConvertExistenceProof(it->second, storeName, cmap.at(std::string(storeName)));
  if (!existence) {
    const errors::Error& cause = existence.error();
    return errors::Fail(
        errors::WithCause("could not convert simple proof to existence proof: " + cause.Message(), cause));
  }
  // The proof is moved out, so existence must not be read after this line.
  ics23::CommitmentProof proof{std::move(*existence)};
  return NewSimpleMerkleCommitmentOp(core::Bytes(storeName), std::move(proof)).ProofOp();
}

// ---- protobuf ----

halvoro::store::v1beta1::CommitID ToProto(const types::CommitID& id) {
  halvoro::store::v1beta1::CommitID pb;
  pb.set_version(id.Version);
  pb.set_hash(id.Hash);
  return pb;
}

halvoro::store::v1beta1::StoreInfo ToProto(const StoreInfo& si) {
  halvoro::store::v1beta1::StoreInfo pb;
  pb.set_name(si.Name);
  *pb.mutable_commit_id() = ToProto(si.CommitId);
  return pb;
}

halvoro::store::v1beta1::CommitInfo ToProto(const CommitInfo& ci) {
  halvoro::store::v1beta1::CommitInfo pb;
  pb.set_version(ci.Version);
  for (const auto& si : ci.StoreInfos) *pb.add_store_infos() = ToProto(si);
  // mutable_timestamp marks the field as present even when both numbers are zero, so a zero
  // timestamp still adds bytes to the encoding.
  auto* ts = pb.mutable_timestamp();
  ts->set_seconds(ci.Timestamp.Seconds);
  ts->set_nanos(ci.Timestamp.Nanos);
  return pb;
}

olvenar::crypto::ProofOp ToProto(const ProofOp& op) {
  olvenar::crypto::ProofOp pb;
  pb.set_type(op.Type);
  pb.set_key(op.Key);
  pb.set_data(op.Data);
  return pb;
}

types::CommitID FromProto(const halvoro::store::v1beta1::CommitID& pb) {
  return types::CommitID{pb.version(), pb.hash()};
}

ProofOp FromProto(const olvenar::crypto::ProofOp& pb) { return ProofOp{pb.type(), pb.key(), pb.data()}; }

Result<CommitInfo> FromProto(const halvoro::store::v1beta1::CommitInfo& pb) {
  // The range of the protobuf timestamp: 0001-01-01 to 9999-12-31.
  constexpr int64_t kMinSeconds = -62135596800;
  constexpr int64_t kMaxSeconds = 253402300799;
  const auto& ts = pb.timestamp();
  // Nanos count forward from the second even before 1970: half a second before the epoch is
  // seconds -1, nanos 500000000, and a negative nanos value is refused. A message without a
  // timestamp reads as 0 and 0 and passes.
  if (ts.seconds() < kMinSeconds || ts.seconds() > kMaxSeconds || ts.nanos() < 0 || ts.nanos() >= 1000000000) {
    return errors::Fail(errors::New("invalid commit info timestamp"));
  }
  CommitInfo ci;
  ci.Version = pb.version();
  ci.StoreInfos.reserve(pb.store_infos_size());
  // Order and repeated names are kept as received; repeats collapse later, in toMap.
  for (const auto& si : pb.store_infos()) ci.StoreInfos.push_back(StoreInfo{si.name(), FromProto(si.commit_id())});
  ci.Timestamp = Timestamp{ts.seconds(), ts.nanos()};
  return ci;
}

core::Bytes Marshal(const CommitInfo& ci) {
  core::Bytes out;
  ToProto(ci).SerializeToString(&out);
  return out;
}

Result<CommitInfo> UnmarshalCommitInfo(core::BytesView data) {
  halvoro::store::v1beta1::CommitInfo pb;
  // ParseFromArray takes an int length, so the size is checked before the cast; the short-circuit
  // keeps a larger size from being narrowed to a wrong or negative length.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !pb.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return errors::Fail(errors::New("failed to decode commit info"));
  }
  return FromProto(pb);
}

}  // namespace framework::store::commitinfo
