#include "varnel/import.h"

#include "varnel/mutable_tree.h"

namespace varnel {

namespace errors = framework::errors;

const Error ErrNoImport = errors::New("no import in progress");

namespace {
constexpr uint32_t kMaxBatchSize = 10000;
// In a valid export (post-order) the nodes waiting for a parent are the
// current node and one left sibling per level above it: at most the tree's
// height + 1, and heights are at most 127. A longer stack is a broken or
// hostile stream (a flood of leaves), refused before it can grow.
constexpr size_t kMaxStack = 128;
}  // namespace

Result<std::unique_ptr<Importer>> MutableTree::Import(int64_t version) {
  if (version < 0) return errors::Fail(errors::New("imported version cannot be negative"));
  if (int64_t v = ndb_->getCachedLatestVersion(); v > 0) {
    return errors::Fail(errors::Newf("found database at version {}, must be 0", v));
  }
  if (tree_.root_ && tree_.root_->size != 0) return errors::Fail(errors::New("tree must be empty"));
  return std::unique_ptr<Importer>(new Importer(this, version));
}

Importer::Importer(MutableTree* tree, int64_t version)
    : tree_(tree), version_(version), batch_(tree->ndb().database()->NewBatch()) {
  stack_.reserve(8);
}

Error Importer::waitInflight() {
  if (!inflightCommit_) return Error();
  Error e = inflightCommit_->get();
  inflightCommit_.reset();
  return e;
}

Error Importer::writeNode(const NodePtr& node) {
  node->_hash(node->nodeKey->version);
  if (Error e = node->validate()) return e;
  thread_local std::string buf;
  buf.clear();
  if (Error e = node->writeBytes(&buf)) return e;
  if (Error e = batch_->Set(nodeDBKey(node->nodeKey->GetKey()), BytesView(buf))) return e;
  if (++batchSize_ < kMaxBatchSize) return Error();
  if (Error e = waitInflight()) return e;
  // The full batch is written in the background while the next one fills.
  std::shared_ptr<db::Batch> full(batch_.release());
  inflightCommit_ = std::async(std::launch::async, [full] {
    Error e = full->Write();
    (void)full->Close();
    return e;
  });
  batch_ = tree_->ndb().database()->NewBatch();
  batchSize_ = 0;
  return Error();
}

Error Importer::Add(const ExportNode* exported) {
  if (!tree_) return ErrNoImport;
  if (exported == nullptr) return errors::New("node cannot be nil");
  if (exported->Version > version_) {
    return errors::Newf("node version {} can't be greater than import version {}", exported->Version, version_);
  }
  if (exported->Version < 0) return errors::Newf("node version {} cannot be negative", exported->Version);
  if (exported->Height < 0) return errors::Newf("node height {} cannot be negative", exported->Height);

  auto node = std::make_shared<Node>();
  node->key = exported->Key;
  node->value = exported->Value;
  node->subtreeHeight = exported->Height;
  if (node->subtreeHeight == 0) {
    node->size = 1;
  } else if (stack_.size() >= 2 && stack_[stack_.size() - 1]->subtreeHeight < node->subtreeHeight &&
             stack_[stack_.size() - 2]->subtreeHeight < node->subtreeHeight) {
    NodePtr left = stack_[stack_.size() - 2];
    NodePtr right = stack_[stack_.size() - 1];
    node->leftNode = left;
    node->rightNode = right;
    node->leftNodeKey = left->nodeKey->GetKey();
    node->rightNodeKey = right->nodeKey->GetKey();
    node->size = left->size + right->size;
    if (Error e = writeNode(left)) return e;
    if (Error e = writeNode(right)) return e;
    stack_.resize(stack_.size() - 2);
    // The children are on disk; their own links are no longer needed.
    left->leftNode.reset();
    left->rightNode.reset();
    right->leftNode.reset();
    right->rightNode.reset();
  }
  if (stack_.size() >= kMaxStack) {
    return errors::Newf("invalid node structure, more than {} nodes wait for a parent", kMaxStack);
  }
  uint32_t& counter = nonces_[exported->Version];
  ++counter;
  // Nonce 1 is kept for the root.
  node->nodeKey = NodeKey{exported->Version, counter + 1};
  stack_.push_back(std::move(node));
  return Error();
}

Error Importer::Commit() {
  if (!tree_) return ErrNoImport;
  switch (stack_.size()) {
    case 0:
      if (Error e = batch_->Set(nodeDBKey(GetRootKey(version_)), BytesView())) return e;
      break;
    case 1: {
      NodePtr& root = stack_[0];
      // A root older than the imported version is stored as pruning leaves
      // the root of a deleted version that a later one still uses: under
      // nonce 0, with the imported version's root entry referring to it. At
      // nonce 1 it would be the root entry of its own version, which this
      // database does not hold.
      const bool older = root->nodeKey->version < version_;
      root->nodeKey->nonce = older ? 0 : 1;
      if (Error e = writeNode(root)) return e;
      if (older) {
        if (Error e = batch_->Set(nodeDBKey(GetRootKey(version_)), nodeDBKey(root->nodeKey->GetKey()))) return e;
      }
      break;
    }
    default:
      return errors::Newf("invalid node structure, found stack size {} when committing", stack_.size());
  }
  if (Error e = waitInflight()) return e;
  if (Error e = batch_->WriteSync()) return e;
  tree_->ndb().resetLatestVersion(version_);
  auto loaded = tree_->LoadVersion(version_);
  if (!loaded) return loaded.error();
  Close();
  return Error();
}

void Importer::Close() {
  (void)waitInflight();
  if (batch_) {
    (void)batch_->Close();
    batch_.reset();
  }
  tree_ = nullptr;
}

}  // namespace varnel
