/*
 * Converts proof records to and from the generated protobuf classes and does the wire encoding.
 * Encode picks the message field from the variant's type, fills it through the nested ToPb
 * overloads and serializes; DecodeCommitmentProof parses first and then rebuilds the records
 * through FromPb. The conversions copy what they find and judge nothing: operation numbers, path
 * indexes and missing leaves pass through for the verifying code to reject.
 */
#include "framework/store/ics23/proofs.h"

#include <limits>

#include "ics23/proofs.pb.h"

namespace framework::store::ics23 {
namespace {

namespace pb = ::ics23;

// ---- to protobuf ----

void ToPb(const LeafOp& in, pb::LeafOp* out) {
  // The casts keep the number as it is, so a value without a named constant survives the trip in
  // both directions.
  out->set_hash(static_cast<pb::HashOp>(in.Hash));
  out->set_prehash_key(static_cast<pb::HashOp>(in.PrehashKey));
  out->set_prehash_value(static_cast<pb::HashOp>(in.PrehashValue));
  out->set_length(static_cast<pb::LengthOp>(in.Length));
  out->set_prefix(in.Prefix);
}

void ToPb(const InnerOp& in, pb::InnerOp* out) {
  out->set_hash(static_cast<pb::HashOp>(in.Hash));
  out->set_prefix(in.Prefix);
  out->set_suffix(in.Suffix);
}

void ToPb(const ExistenceProof& in, pb::ExistenceProof* out) {
  out->set_key(in.Key);
  out->set_value(in.Value);
  // Calling mutable_leaf() marks the field as present even if nothing is set in it, so it must run
  // only when the record has a leaf. Otherwise a missing leaf would come back as one with default
  // values.
  if (in.Leaf) ToPb(*in.Leaf, out->mutable_leaf());
  for (const auto& op : in.Path) ToPb(op, out->add_path());
}

void ToPb(const NonExistenceProof& in, pb::NonExistenceProof* out) {
  out->set_key(in.Key);
  if (in.Left) ToPb(*in.Left, out->mutable_left());
  if (in.Right) ToPb(*in.Right, out->mutable_right());
}

void ToPb(const CompressedExistenceProof& in, pb::CompressedExistenceProof* out) {
  out->set_key(in.Key);
  out->set_value(in.Value);
  if (in.Leaf) ToPb(*in.Leaf, out->mutable_leaf());
  // These are plain indexes into the batch's LookupInners, written without a range check; Expand
  // in verify.cc checks them before use.
  for (int32_t i : in.Path) out->add_path(i);
}

void ToPb(const CompressedNonExistenceProof& in, pb::CompressedNonExistenceProof* out) {
  out->set_key(in.Key);
  if (in.Left) ToPb(*in.Left, out->mutable_left());
  if (in.Right) ToPb(*in.Right, out->mutable_right());
}

void ToPb(const BatchProof& in, pb::BatchProof* out) {
  for (const auto& e : in.Entries) {
    // The entry is added before its content is known, so a monostate entry is still written, as an
    // empty one, and the count and order of entries stay the same.
    auto* entry = out->add_entries();
    if (auto* ex = std::get_if<ExistenceProof>(&e.Proof)) ToPb(*ex, entry->mutable_exist());
    if (auto* ne = std::get_if<NonExistenceProof>(&e.Proof)) ToPb(*ne, entry->mutable_nonexist());
  }
}

void ToPb(const CompressedBatchProof& in, pb::CompressedBatchProof* out) {
  for (const auto& e : in.Entries) {
    auto* entry = out->add_entries();
    if (auto* ex = std::get_if<CompressedExistenceProof>(&e.Proof)) ToPb(*ex, entry->mutable_exist());
    if (auto* ne = std::get_if<CompressedNonExistenceProof>(&e.Proof)) ToPb(*ne, entry->mutable_nonexist());
  }
  for (const auto& op : in.LookupInners) ToPb(op, out->add_lookup_inners());
}

// ---- from protobuf ----

LeafOp FromPb(const pb::LeafOp& in) {
  // The values are matched to the LeafOp fields by position. The first three have the same type,
  // so a swap would compile and silently change which hash applies to key, value or leaf.
  return LeafOp{static_cast<HashOp>(in.hash()), static_cast<HashOp>(in.prehash_key()),
                static_cast<HashOp>(in.prehash_value()), static_cast<LengthOp>(in.length()), in.prefix()};
}

InnerOp FromPb(const pb::InnerOp& in) { return InnerOp{static_cast<HashOp>(in.hash()), in.prefix(), in.suffix()}; }

ExistenceProof FromPb(const pb::ExistenceProof& in) {
  ExistenceProof out;
  out.Key = in.key();
  out.Value = in.value();
  // Leaf stays empty when the message has none, which CalculateRoot and CheckAgainstSpec report as
  // an error.
  if (in.has_leaf()) out.Leaf = FromPb(in.leaf());
  out.Path.reserve(in.path_size());
  for (const auto& op : in.path()) out.Path.push_back(FromPb(op));
  return out;
}

NonExistenceProof FromPb(const pb::NonExistenceProof& in) {
  NonExistenceProof out;
  out.Key = in.key();
  if (in.has_left()) out.Left = FromPb(in.left());
  if (in.has_right()) out.Right = FromPb(in.right());
  return out;
}

CompressedExistenceProof FromPb(const pb::CompressedExistenceProof& in) {
  CompressedExistenceProof out;
  out.Key = in.key();
  out.Value = in.value();
  if (in.has_leaf()) out.Leaf = FromPb(in.leaf());
  out.Path.assign(in.path().begin(), in.path().end());
  return out;
}

CompressedNonExistenceProof FromPb(const pb::CompressedNonExistenceProof& in) {
  CompressedNonExistenceProof out;
  out.Key = in.key();
  if (in.has_left()) out.Left = FromPb(in.left());
  if (in.has_right()) out.Right = FromPb(in.right());
  return out;
}

BatchProof FromPb(const pb::BatchProof& in) {
  BatchProof out;
  for (const auto& e : in.entries()) {
    BatchEntry entry;
    // The two fields belong to one protobuf oneof, so at most one test succeeds; if neither does,
    // the entry stays monostate.
    if (e.has_exist()) entry.Proof = FromPb(e.exist());
    if (e.has_nonexist()) entry.Proof = FromPb(e.nonexist());
    out.Entries.push_back(std::move(entry));
  }
  return out;
}

CompressedBatchProof FromPb(const pb::CompressedBatchProof& in) {
  CompressedBatchProof out;
  for (const auto& e : in.entries()) {
    CompressedBatchEntry entry;
    if (e.has_exist()) entry.Proof = FromPb(e.exist());
    if (e.has_nonexist()) entry.Proof = FromPb(e.nonexist());
    out.Entries.push_back(std::move(entry));
  }
  // The shared steps are stored once here, in wire order, because the entries refer to them by
  // index.
  for (const auto& op : in.lookup_inners()) out.LookupInners.push_back(FromPb(op));
  return out;
}

}  // namespace

Result<Bytes> Encode(const CommitmentProof& proof) {
  pb::CommitmentProof msg;
  // The tests are constexpr because no ToPb overload fits the other pairs of types. A monostate
  // matches none of them, so the message stays empty and encodes to zero bytes.
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, ExistenceProof>) ToPb(p, msg.mutable_exist());
        if constexpr (std::is_same_v<T, NonExistenceProof>) ToPb(p, msg.mutable_nonexist());
        if constexpr (std::is_same_v<T, BatchProof>) ToPb(p, msg.mutable_batch());
        if constexpr (std::is_same_v<T, CompressedBatchProof>) ToPb(p, msg.mutable_compressed());
      },
      proof.Proof);
  // Protobuf limits a serialized message to the int range, so the size is tested before
  // serializing.
  if (msg.ByteSizeLong() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return errors::Fail(errors::New("commitment proof too large to encode"));
  }
  Bytes out;
  if (!msg.SerializeToString(&out)) return errors::Fail(errors::New("failed to encode commitment proof"));
  return out;
}

Result<CommitmentProof> DecodeCommitmentProof(BytesView data) {
  pb::CommitmentProof msg;
  // ParseFromArray takes an int length. The size test comes first and short-circuits, so the cast
  // never sees a value it would change.
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !msg.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return errors::Fail(errors::New("failed to decode commitment proof"));
  }
  CommitmentProof out;
  switch (msg.proof_case()) {
    case pb::CommitmentProof::kExist:
      out.Proof = FromPb(msg.exist());
      break;
    case pb::CommitmentProof::kNonexist:
      out.Proof = FromPb(msg.nonexist());
      break;
    case pb::CommitmentProof::kBatch:
      out.Proof = FromPb(msg.batch());
      break;
    case pb::CommitmentProof::kCompressed:
      out.Proof = FromPb(msg.compressed());
      break;
    // Reached when no proof field is set, as with zero bytes of input: decoding succeeds and gives
    // a monostate proof.
    default:
      break;
  }
  return out;
}

}  // namespace framework::store::ics23
