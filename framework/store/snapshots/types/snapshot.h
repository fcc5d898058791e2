// The records of state snapshots: the description of one snapshot, the items
// of its stream and the snapshot options, with their protobuf encodings
// (halvoro.store.snapshots.v1).
//
// Records are plain values; the encode and decode functions are pure and
// safe to call from any thread. Decoding accepts any bytes: malformed input
// gives an error, never a crash.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOT_H_
#define FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOT_H_

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace framework::store::snapshots::types {

using core::Bytes;
using core::BytesView;
using errors::Error;
using errors::Result;

// The only stream format this system writes and restores.
inline constexpr uint32_t CurrentFormat = 3;

// Chunk hashes of a snapshot, in chunk order (SHA-256 each).
struct Metadata {
  std::vector<Bytes> ChunkHashes;

  bool operator==(const Metadata&) const = default;
};

// The description of one stored snapshot.
struct Snapshot {
  uint64_t Height = 0;
  uint32_t Format = 0;
  uint32_t Chunks = 0;
  Bytes Hash;  // SHA-256 over all chunks in order
  types::Metadata Metadata;

  bool operator==(const Snapshot&) const = default;
};

Bytes MarshalSnapshot(const Snapshot& s);
// Fails with "failed to decode snapshot record" on malformed bytes.
Result<Snapshot> UnmarshalSnapshot(BytesView b);
Bytes MarshalMetadata(const Metadata& m);
Result<Metadata> UnmarshalMetadata(BytesView b);

// The stream items.
struct SnapshotStoreItem {
  std::string Name;
  bool operator==(const SnapshotStoreItem&) const = default;
};
// One exported tree node; Value is empty for inner nodes, Height 0 for leaves.
struct SnapshotVARNELItem {
  Bytes Key;
  Bytes Value;
  int64_t Version = 0;
  int32_t Height = 0;
  bool operator==(const SnapshotVARNELItem&) const = default;
};
struct SnapshotExtensionMeta {
  std::string Name;
  uint32_t Format = 0;
  bool operator==(const SnapshotExtensionMeta&) const = default;
};
struct SnapshotExtensionPayload {
  Bytes Payload;
  bool operator==(const SnapshotExtensionPayload&) const = default;
};

// Exactly one member, or none (std::monostate: an empty item, which is also
// how the end of a stream is handed on).
struct SnapshotItem {
  std::variant<std::monostate, SnapshotStoreItem, SnapshotVARNELItem, SnapshotExtensionMeta, SnapshotExtensionPayload>
      Item;

  bool Empty() const { return Item.index() == 0; }
  const SnapshotStoreItem* Store() const { return std::get_if<SnapshotStoreItem>(&Item); }
  const SnapshotVARNELItem* VARNEL() const { return std::get_if<SnapshotVARNELItem>(&Item); }
  const SnapshotExtensionMeta* Extension() const { return std::get_if<SnapshotExtensionMeta>(&Item); }
  const SnapshotExtensionPayload* ExtensionPayload() const { return std::get_if<SnapshotExtensionPayload>(&Item); }
  // The member's type name ("SnapshotStoreItem", ...; "none" when empty).
  std::string MemberTypeName() const;

  bool operator==(const SnapshotItem&) const = default;
};

// Appends the item's protobuf encoding to `out`. The chosen member is
// written even when its message is empty.
void AppendSnapshotItem(const SnapshotItem& item, Bytes& out);
// Replaces `item` with the decoded bytes; fails with
// "failed to decode snapshot item" on malformed bytes.
Error UnmarshalSnapshotItem(BytesView b, SnapshotItem& item);

// Interval 0 turns snapshots off; KeepRecent 0 keeps every snapshot.
struct SnapshotOptions {
  uint64_t Interval = 0;
  uint32_t KeepRecent = 0;
};

inline SnapshotOptions NewSnapshotOptions(uint64_t interval, uint32_t keep_recent) {
  return SnapshotOptions{interval, keep_recent};
}

}  // namespace framework::store::snapshots::types

#endif  // FRAMEWORK_STORE_SNAPSHOTS_TYPES_SNAPSHOT_H_
