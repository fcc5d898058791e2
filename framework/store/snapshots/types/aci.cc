#include "framework/store/snapshots/types/aci.h"

namespace framework::store::snapshots::types {

Result<Snapshot> SnapshotFromACI(const olvenar::aci::Snapshot& in) {
  auto md = UnmarshalMetadata(in.metadata());
  if (!md) return errors::Fail(errors::Wrap(md.error(), "failed to unmarshal snapshot metadata"));
  Snapshot s;
  s.Height = in.height();
  s.Format = in.format();
  s.Chunks = in.chunks();
  s.Hash = in.hash();
  s.Metadata = std::move(*md);
  return s;
}

Result<olvenar::aci::Snapshot> ToACI(const Snapshot& s) {
  olvenar::aci::Snapshot out;
  out.set_height(s.Height);
  out.set_format(s.Format);
  out.set_chunks(s.Chunks);
  out.set_hash(s.Hash);
  // Encoding a list of byte strings cannot fail short of memory exhaustion,
  // which throws; the error result exists for the caller's uniform handling.
  out.set_metadata(MarshalMetadata(s.Metadata));
  return out;
}

}  // namespace framework::store::snapshots::types
