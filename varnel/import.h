// Import of an exported version into an empty tree.
//
// Calling order: MutableTree::Import(version), Add for every exported node
// in stream order, Commit. Close abandons an import (the destructor closes
// too); after Commit or Close, Add and Commit answer ErrNoImport. A failed
// Add or Commit leaves the importer open: the caller closes it and discards
// the database, since nodes already written stay there.
// Nodes are written in batches of 10000 straight to the tree's database; one
// batch at a time is written by a background thread while the next fills.
// One caller at a time.
#ifndef VARNEL_IMPORT_H_
#define VARNEL_IMPORT_H_

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "varnel/export.h"

namespace varnel {

class MutableTree;

extern const Error ErrNoImport;  // "no import in progress"

class Importer {
 public:
  ~Importer() { Close(); }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;

  // Adds the next node of the stream; null: "node cannot be nil". A node
  // that cannot be linked into the tree fails here or at Commit with the
  // node validity check's message.
  Error Add(const ExportNode* node);
  Error Add(const ExportNode& node) { return Add(&node); }
  // Writes the last batch synchronously and loads the imported version as
  // the tree's latest.
  Error Commit();
  void Close();

 private:
  friend class MutableTree;
  Importer(MutableTree* tree, int64_t version);
  Error writeNode(const NodePtr& node);
  Error waitInflight();

  MutableTree* tree_;  // null once committed or closed
  int64_t version_;
  std::unique_ptr<db::Batch> batch_;
  uint32_t batchSize_ = 0;
  std::vector<NodePtr> stack_;
  // Per-version nonce counters (a map, so that a high version does not cost
  // one counter per lower version).
  std::map<int64_t, uint32_t> nonces_;
  std::optional<std::future<Error>> inflightCommit_;
};

}  // namespace varnel

#endif  // VARNEL_IMPORT_H_
