// Change sets between consecutive saved versions, computed by walking both
// versions side by side in pre-order and skipping every subtree they share,
// so only nodes created by the newer version and the roots of shared
// subtrees are read. The records are the protobuf messages ChangeSet and
// KVPair (header "varnel/changeset.pb.h").
//
// Thread safety: reads only; the versions compared must not be deleted
// meanwhile.
#ifndef VARNEL_DIFF_H_
#define VARNEL_DIFF_H_

#include <functional>
#include <memory>

#include "varnel/immutable_tree.h"

namespace varnel {

class KVPair;  // varnel/changeset.pb.h

// Delivers, in ascending key order, the changes that turn the tree under
// prevRootKey (saved at prevVersion; absent: an empty tree) into the tree
// under rootKey. A receiver error stops the walk and is returned, as are
// node read errors.
Error extractStateChanges(const std::shared_ptr<NodeDB>& ndb, int64_t prevVersion, OptView prevRootKey,
                          OptView rootKey, const std::function<Error(const KVPair&)>& receiver);

// The change set of every version from max(startVersion, first) to
// min(endVersion, latest), in order; the version before the first one
// compared may be missing (then it counts as empty).
Error traverseStateChanges(const std::shared_ptr<NodeDB>& ndb, int64_t startVersion, int64_t endVersion,
                           const ChangeSetCallback& fn);

}  // namespace varnel

#endif  // VARNEL_DIFF_H_
