// Conversion between the stored snapshot record and the consensus engine's
// snapshot message, which carries the chunk hashes in its opaque metadata.
// Includes the generated protobuf header: include it only where the engine
// messages are handled.
#ifndef FRAMEWORK_STORE_SNAPSHOTS_TYPES_ACI_H_
#define FRAMEWORK_STORE_SNAPSHOTS_TYPES_ACI_H_

#include "framework/store/snapshots/types/snapshot.h"
#include "olvenar/aci/types.pb.h"

namespace framework::store::snapshots::types {

// Fails with "failed to unmarshal snapshot metadata: ..." when the metadata
// bytes are not a Metadata record.
Result<Snapshot> SnapshotFromACI(const olvenar::aci::Snapshot& in);
// Fails with "failed to marshal snapshot metadata: ..." when encoding fails.
Result<olvenar::aci::Snapshot> ToACI(const Snapshot& s);

}  // namespace framework::store::snapshots::types

#endif  // FRAMEWORK_STORE_SNAPSHOTS_TYPES_ACI_H_
