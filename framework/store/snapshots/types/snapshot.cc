/*
 * Turns snapshot records and stream items into protobuf bytes and back by copying between the
 * plain structs and the generated messages. A snapshot record builds its metadata with the same
 * two helpers that serve metadata on its own, so both forms carry the hashes alike. Parse failures
 * come back as errors, and the two item functions each keep one message per thread, so threads do
 * not share state.
 */
#include "framework/store/snapshots/types/snapshot.h"

#include <cstdint>

#include "halvoro/store/snapshots/v1/snapshot.pb.h"

namespace framework::store::snapshots::types {

namespace v1 = ::halvoro::store::snapshots::v1;

namespace {

void ToProto(const Metadata& m, v1::Metadata& out) {
  // Adding a hash appends, so without the Clear any hashes already in `out` would stay in front of
  // the new ones.
  out.Clear();
  for (const auto& h : m.ChunkHashes) out.add_chunk_hashes(h);
}

Metadata FromProto(const v1::Metadata& m) {
  Metadata out;
  out.ChunkHashes.assign(m.chunk_hashes().begin(), m.chunk_hashes().end());
  return out;
}

}  // namespace

Bytes MarshalSnapshot(const Snapshot& s) {
  v1::Snapshot pb;
  pb.set_height(s.Height);
  pb.set_format(s.Format);
  pb.set_chunks(s.Chunks);
  pb.set_hash(s.Hash);
  ToProto(s.Metadata, *pb.mutable_metadata());  // present even when empty
  return pb.SerializeAsString();
}

Result<Snapshot> UnmarshalSnapshot(BytesView b) {
  v1::Snapshot pb;
  // The parser takes its length as an int, so a longer view is refused before the cast could
  // change its size.
  if (b.size() > INT32_MAX || !pb.ParseFromArray(b.data(), static_cast<int>(b.size()))) {
    return errors::Fail(errors::New("failed to decode snapshot record"));
  }
  Snapshot s;
  s.Height = pb.height();
  s.Format = pb.format();
  s.Chunks = pb.chunks();
  s.Hash = pb.hash();
  // A record without metadata is accepted: the getter then returns the default message, which
  // gives an empty hash list.
  s.Metadata = FromProto(pb.metadata());
  return s;
}

Bytes MarshalMetadata(const Metadata& m) {
  v1::Metadata pb;
  ToProto(m, pb);
  return pb.SerializeAsString();
}

Result<Metadata> UnmarshalMetadata(BytesView b) {
  v1::Metadata pb;
  if (b.size() > INT32_MAX || !pb.ParseFromArray(b.data(), static_cast<int>(b.size()))) {
    return errors::Fail(errors::New("failed to decode snapshot metadata record"));
  }
  return FromProto(pb);
}

std::string SnapshotItem::MemberTypeName() const {
  // The numbers are positions in the variant declared in the header, where 0 is std::monostate;
  // reordering its members means changing these cases too.
  switch (Item.index()) {
    case 1: return "SnapshotStoreItem";
    case 2: return "SnapshotVARNELItem";
    case 3: return "SnapshotExtensionMeta";
    case 4: return "SnapshotExtensionPayload";
    default: return "none";
  }
}

void AppendSnapshotItem(const SnapshotItem& item, Bytes& out) {
  // One message per thread, reused: switching to the member already chosen
  // keeps its allocations, which matters for streams of millions of nodes.
  thread_local v1::SnapshotItem pb;
  // Because the message is reused, each branch has to set every field of its member. A field left
  // out would carry the value of the previous item of the same kind.
  if (const auto* s = item.Store()) {
    pb.mutable_store()->set_name(s->Name);
  } else if (const auto* n = item.VARNEL()) {
    auto* v = pb.mutable_varnel();
    v->set_key(n->Key);
    v->set_value(n->Value);
    v->set_version(n->Version);
    v->set_height(n->Height);
  } else if (const auto* e = item.Extension()) {
    auto* m = pb.mutable_extension();
    m->set_name(e->Name);
    m->set_format(e->Format);
  } else if (const auto* p = item.ExtensionPayload()) {
    pb.mutable_extension_payload()->set_payload(p->Payload);
  } else {
    // An empty item adds no bytes; without this the member of the previous item would be written
    // again.
    pb.clear_item();
  }
  // This call also stores the sizes that the serializer below relies on, so the message must not
  // change in between. With 3 bytes in `out` and an item of 2, `out` grows to 5 and the item fills
  // positions 3 and 4.
  const size_t size = pb.ByteSizeLong();
  const size_t at = out.size();
  out.resize(at + size);
  pb.SerializeWithCachedSizesToArray(reinterpret_cast<uint8_t*>(out.data() + at));
}

Error UnmarshalSnapshotItem(BytesView b, SnapshotItem& item) {
  thread_local v1::SnapshotItem pb;
  // Parsing clears the reused message first, so nothing of an earlier item remains. On failure
  // `item` keeps its old value.
  if (b.size() > INT32_MAX || !pb.ParseFromArray(b.data(), static_cast<int>(b.size()))) {
    return errors::New("failed to decode snapshot item");
  }
  switch (pb.item_case()) {
    case v1::SnapshotItem::kStore:
      item.Item = SnapshotStoreItem{pb.store().name()};
      break;
    case v1::SnapshotItem::kVarnel: {
      const auto& v = pb.varnel();
      item.Item = SnapshotVARNELItem{v.key(), v.value(), v.version(), v.height()};
      break;
    }
    case v1::SnapshotItem::kExtension:
      item.Item = SnapshotExtensionMeta{pb.extension().name(), pb.extension().format()};
      break;
    case v1::SnapshotItem::kExtensionPayload:
      item.Item = SnapshotExtensionPayload{pb.extension_payload().payload()};
      break;
    // Zero bytes parse well and choose no member, so `item` is emptied rather than left with its
    // old content.
    default:
      item.Item = std::monostate{};
  }
  return Error();
}

}  // namespace framework::store::snapshots::types
