// Tree nodes: identity, the stored byte forms, hashing and the small
// navigation steps the trees build on.
//
// Nodes are shared through std::shared_ptr between versions, the node cache
// and readers. A node that has a node key (a saved node) must not change
// again: the trees only ever modify nodes created since the last save, and
// readers on other threads rely on that. Decoders check every field of a
// stored record and answer bad input with an error.
#ifndef VARNEL_NODE_H_
#define VARNEL_NODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "varnel/encoding.h"

namespace varnel {

class NodeDB;
class ImmutableTree;
struct PathToLeaf;

extern const Error ErrCloneLeafNode;      // "attempt to copy a leaf node"
extern const Error ErrEmptyChild;         // "found an empty child"
extern const Error ErrLeftNodeKeyEmpty;   // "node.leftNodeKey was empty in writeBytes"
extern const Error ErrRightNodeKeyEmpty;  // "node.rightNodeKey was empty in writeBytes"

// A node's identity in storage: the version that created it and its ordinal
// among that version's new nodes.
struct NodeKey {
  int64_t version = 0;
  uint32_t nonce = 0;

  // 8 bytes big-endian version, 4 bytes big-endian nonce.
  Bytes GetKey() const;
  std::string String() const;  // "(version, nonce)"
  bool operator==(const NodeKey&) const = default;
};

// Reads a NodeKey from the first 12 bytes (the caller checks the length).
NodeKey GetNodeKey(BytesView key);
// The 12-byte key (version, 1) of a version's root entry.
Bytes GetRootKey(int64_t version);

class Node;
using NodePtr = std::shared_ptr<Node>;

class Node {
 public:
  Bytes key;
  OptBytes value;  // leaves only
  Bytes hash;      // empty until computed
  std::optional<NodeKey> nodeKey;
  Bytes leftNodeKey;   // 12-byte node key, or 32-byte legacy hash
  Bytes rightNodeKey;
  int64_t size = 0;
  NodePtr leftNode;
  NodePtr rightNode;
  int8_t subtreeHeight = 0;
  bool isLegacy = false;

  static NodePtr NewLeaf(BytesView key, BytesView value);

  bool isLeaf() const { return subtreeHeight == 0; }

  // The identity in the node cache: the 12-byte node key, or the hash of a
  // legacy node.
  Bytes GetKey() const;

  // Appends the current stored form. Fails with ErrLeftNodeKeyEmpty or
  // ErrRightNodeKeyEmpty for an inner node whose child keys are not set.
  Error writeBytes(std::string* out) const;
  // The expected length of the stored form (a size hint).
  int encodedSize() const;

  // Appends the hash input for version v; ErrEmptyChild when an inner node's
  // children are not in memory.
  Error writeHashBytes(std::string* out, int64_t version) const;
  // The cached hash, or the hash computed with version v (children must
  // already carry theirs). Empty when the hash input cannot be written.
  const Bytes& _hash(int64_t version);
  // As _hash, computing missing hashes of in-memory children first. A
  // failure is a broken invariant and throws errors::Panic.
  const Bytes& hashWithCount(int64_t version);

  // Checks a node about to be imported; the first failed check.
  Error validate() const;

  // Navigation through the node database (children not in memory are read
  // there; its errors are passed on).
  Result<NodePtr> getLeftNode(NodeDB& ndb) const;
  Result<NodePtr> getRightNode(NodeDB& ndb) const;
  Result<bool> has(NodeDB& ndb, BytesView key) const;
  // (number of keys below key, value when present).
  Result<std::pair<int64_t, OptBytes>> get(NodeDB& ndb, BytesView key) const;
  Result<std::pair<OptBytes, OptBytes>> getByIndex(NodeDB& ndb, int64_t index) const;
  // The writable copy of an inner node (ErrCloneLeafNode for a leaf).
  Result<NodePtr> clone(NodeDB& ndb);
  Error calcHeightAndSize(NodeDB& ndb);
  Result<int> calcBalance(NodeDB& ndb) const;

  // (proof.cc) Fills *path with the steps from this node down to the leaf
  // where key belongs and *leaf with that leaf (null when this node is the
  // leaf); `version` stands for nodes not saved yet. "key does not exist"
  // when the leaf holds another key.
  Error PathToLeaf(const ImmutableTree& t, BytesView key, int64_t version, varnel::PathToLeaf* path,
                   NodePtr* leaf) const;

  std::string String() const;
};

// Hash of an empty tree: SHA-256 of no bytes.
const Bytes& EmptyHash();
// SHA-256 of the bytes.
Bytes Sha256(BytesView b);

// Decodes a current-form record found under a 12-byte node key.
Result<NodePtr> MakeNode(BytesView nodeKey, BytesView buf);
// Decodes a legacy record found under its 32-byte hash.
Result<NodePtr> MakeLegacyNode(BytesView hash, BytesView buf);

// Debug rendering of bytes (coloured when OLVENAR_VARNEL_COLORS_ON is set).
std::string ColoredBytes(BytesView data, const std::function<std::string(std::string)>& textColor,
                         const std::function<std::string(std::string)>& bytesColor);
std::string Green(std::string s);
std::string Blue(std::string s);
std::string Cyan(std::string s);

}  // namespace varnel

#endif  // VARNEL_NODE_H_
