// Export of one saved tree version as a stream of nodes in post-order
// (children before parents, leaves ascending, root last), for snapshots.
//
// Calling order: ImmutableTree::Export, Next until ErrorExportDone, Close
// (always; also after an early stop; the destructor closes too). A
// background thread walks the tree into a queue of 32 nodes; while the
// exporter is open the version is registered as read and cannot be deleted.
// A node read failure of the walk is answered by Next (never passed off as
// the end of the stream). One caller at a time.
#ifndef VARNEL_EXPORT_H_
#define VARNEL_EXPORT_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "varnel/immutable_tree.h"

namespace varnel {

extern const Error ErrorExportDone;       // "export is complete"
extern const Error ErrNotInitalizedTree;  // "varnel/export newExporter failed to create"

// One exported node. Value is absent for an inner node, whose Key is the
// smallest key of its right subtree. Version is that of the node key.
struct ExportNode {
  Bytes Key;
  OptBytes Value;
  int64_t Version = 0;
  int8_t Height = 0;
  bool operator==(const ExportNode&) const = default;
};

class Exporter {
 public:
  ~Exporter() { Close(); }
  Exporter(const Exporter&) = delete;
  Exporter& operator=(const Exporter&) = delete;

  // The next node; ErrorExportDone after the last one; the walk's error
  // when it failed (then every later call answers it again).
  Result<ExportNode> Next();
  // Stops the walk and releases the version. Idempotent.
  void Close();

 private:
  friend Result<std::unique_ptr<Exporter>> newExporter(const ImmutableTree* tree);
  explicit Exporter(const ImmutableTree& tree);
  void walk();
  // Waits for room or cancellation; false when cancelled.
  bool push(ExportNode node);

  std::unique_ptr<ImmutableTree> tree_;  // absent after Close
  std::mutex mtx_;
  std::condition_variable cv_;
  std::deque<ExportNode> ch_;  // at most kQueueSize nodes
  bool chClosed_ = false;
  bool cancelled_ = false;
  bool producerWaiting_ = false;
  bool consumerWaiting_ = false;
  Error walkErr_;
  std::thread worker_;
};

// Errors: "tree is nil: %w" for a null tree and "tree.ndb is nil: %w" for a
// tree without a node database, both wrapping ErrNotInitalizedTree.
Result<std::unique_ptr<Exporter>> newExporter(const ImmutableTree* tree);

}  // namespace varnel

#endif  // VARNEL_EXPORT_H_
