/*
 * Encodes, decodes, hashes and walks the nodes of a binary search tree whose leaves hold the
 * values and whose inner nodes hold a split key and two children. A child is reached through its
 * in-memory link when set, otherwise loaded from NodeDB by its stored key; a 12-byte key is a
 * version and nonce, a 32-byte key is the hash of a legacy node, and the length tells them apart.
 * Before a node is written, hashWithCount must have filled the hashes from the leaves up;
 * writeBytes then emits the record that MakeNode reads back. An empty hash means "not hashed yet",
 * and lookups descend in a loop that keeps just the current node alive.
 */
#include "varnel/node.h"

// The low-level digest calls skip the provider lookup that the one-shot and
// EVP paths of OpenSSL 3 pay on every call, which dominated saving a version.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "varnel/fastnode.h"
#include "varnel/nodedb.h"

namespace varnel {

namespace errors = framework::errors;
using framework::core::HexLower;

const Error ErrCloneLeafNode = errors::New("attempt to copy a leaf node");
const Error ErrEmptyChild = errors::New("found an empty child");
// This and the right-hand twin are also returned when the child key is present but has an unusable
// length, not just when it is empty.
const Error ErrLeftNodeKeyEmpty = errors::New("node.leftNodeKey was empty in writeBytes");
const Error ErrRightNodeKeyEmpty = errors::New("node.rightNodeKey was empty in writeBytes");

namespace {

// Most significant byte first, so that keys of non-negative versions sort bytewise in numeric
// order: 258 ends in the bytes 01 02 and sorts after 255, which ends in 00 FF.
void putBE64(char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}
void putBE32(char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}
// Reads n bytes, at most 8, starting at off. The caller must make sure they exist. The cast to
// uint8_t matters where char is signed: without it a byte such as 0x80 would be sign-extended and
// overwrite the higher bytes already gathered in v.
uint64_t getBE(BytesView b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}

// "context, cause" with the cause retrievable.
Error wrapField(std::string_view ctx, const Error& cause) {
  return errors::WithCause(fmt::format("{}, {}", ctx, cause.Message()), cause);
}

}  // namespace

// Always 12 bytes, version in the first 8 and nonce in the last 4. GetNodeKey is the inverse and
// depends on these offsets.
Bytes NodeKey::GetKey() const {
  Bytes b(12, '\0');
  putBE64(b.data(), static_cast<uint64_t>(version));
  putBE32(b.data() + 8, nonce);
  return b;
}

std::string NodeKey::String() const { return fmt::format("({}, {})", version, nonce); }

// Does not check the length: a key shorter than 12 bytes must be turned away by the caller, as
// MakeNode, writeBytes and encodedSize do.
NodeKey GetNodeKey(BytesView key) {
  return NodeKey{static_cast<int64_t>(getBE(key, 0, 8)), static_cast<uint32_t>(getBE(key, 8, 4))};
}

// The root of a version sits at nonce 1, so it can be found from the version number alone. Other
// nodes of that version must not take this nonce.
Bytes GetRootKey(int64_t version) { return NodeKey{version, 1}.GetKey(); }

namespace {
void sha256To(BytesView b, unsigned char* out) {
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, b.data(), b.size());
  SHA256_Final(out, &c);
}

// Scratch buffer for hash inputs: one per thread, so hashing allocates only
// the stored hash.
std::string& hashScratch() {
  thread_local std::string buf;
  buf.clear();
  return buf;
}

// The digest goes to the stack first and is copied last, so input may even be a view of dst.
void setSha256(Bytes* dst, BytesView input) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  sha256To(input, d);
  dst->assign(reinterpret_cast<const char*>(d), sizeof d);
}
}  // namespace

Bytes Sha256(BytesView b) {
  Bytes out;
  setSha256(&out, b);
  return out;
}

const Bytes& EmptyHash() {
  static const Bytes h = Sha256("");
  return h;
}

NodePtr Node::NewLeaf(BytesView key, BytesView value) {
  auto n = std::make_shared<Node>();
  n->key = Bytes(key);
  n->value = Bytes(value);
  n->size = 1;
  return n;
}

// A legacy node is stored under its hash, others under the 12-byte node key. An unsaved node has
// neither, and the result is empty.
Bytes Node::GetKey() const {
  if (isLegacy) return hash;
  return nodeKey ? nodeKey->GetKey() : Bytes();
}

// Must be kept in step with writeBytes, field by field. The 1 added for an inner node is the mode,
// whose values 0 to 3 take one byte; a 32-byte child key costs 33 with its length prefix. A child
// key of unusable length adds nothing here, and writeBytes reports it as an error.
int Node::encodedSize() const {
  int n = EncodeVarintSize(subtreeHeight) + EncodeVarintSize(size) + EncodeBytesSize(key);
  if (isLeaf()) {
    n += EncodeBytesSize(value ? BytesView(*value) : BytesView());
  } else {
    n += EncodeBytesSize(hash) + 1;
    for (const Bytes* k : {&leftNodeKey, &rightNodeKey}) {
      if (k->size() == 32) {
        n += 33;
      } else if (k->size() >= 12) {
        NodeKey nk = GetNodeKey(*k);
        n += EncodeVarintSize(nk.version) + EncodeVarintSize(static_cast<int64_t>(nk.nonce));
      }
    }
  }
  return n;
}

namespace {
void writeChild(std::string* out, const Bytes& k) {
  if (k.size() == 32) {
    EncodeBytes(out, k);
  } else {
    NodeKey nk = GetNodeKey(k);
    EncodeVarint(out, nk.version);
    EncodeVarint(out, static_cast<int64_t>(nk.nonce));
  }
}
}  // namespace

// The field order is the storage format and must match MakeNode. On an error out already holds the
// fields written so far, so the caller must discard it.
Error Node::writeBytes(std::string* out) const {
  EncodeVarint(out, subtreeHeight);
  EncodeVarint(out, size);
  EncodeBytes(out, key);
  if (isLeaf()) {
    EncodeBytes(out, value ? BytesView(*value) : BytesView());
    return Error();
  }
  // Copied as it stands, so the hash has to be computed beforehand. Leaves store none, because
  // MakeNode can recompute theirs from key, value and version.
  EncodeBytes(out, hash);
  // One bit per child says how its key is encoded: bit 0 for left, bit 1 for right, set when it is
  // a 32-byte hash. With a node key on the left and a hash on the right, mode is 2.
  int mode = 0;
  if (leftNodeKey.size() == 32) mode |= 1;
  if (rightNodeKey.size() == 32) mode |= 2;
  EncodeVarint(out, mode);
  // A child key that is neither a hash nor a node key would be misread.
  if (leftNodeKey.empty() || (leftNodeKey.size() != 32 && leftNodeKey.size() < 12)) return ErrLeftNodeKeyEmpty;
  writeChild(out, leftNodeKey);
  if (rightNodeKey.empty() || (rightNodeKey.size() != 32 && rightNodeKey.size() < 12)) return ErrRightNodeKeyEmpty;
  writeChild(out, rightNodeKey);
  return Error();
}

// Builds the hash input, which differs from the stored record: it includes the version, and an
// inner node contributes its children's hashes but not its split key. Changing any field or its
// order changes every root hash.
Error Node::writeHashBytes(std::string* out, int64_t version) const {
  EncodeVarint(out, subtreeHeight);
  EncodeVarint(out, size);
  EncodeVarint(out, version);
  if (isLeaf()) {
    EncodeBytes(out, key);
    unsigned char vh[SHA256_DIGEST_LENGTH];
    // The value enters as its own digest, so the input grows with the key but not with the value.
    sha256To(value ? BytesView(*value) : BytesView(), vh);
    Encode32BytesHash(out, BytesView(reinterpret_cast<const char*>(vh), sizeof vh));
    return Error();
  }
  // Works from the in-memory links and does not load children, whose hashes must already be set.
  if (!leftNode || !rightNode) return ErrEmptyChild;
  Encode32BytesHash(out, leftNode->hash);
  Encode32BytesHash(out, rightNode->hash);
  return Error();
}

// Hashes this node alone. On failure, such as an inner node whose children are not linked, the
// hash stays empty and the caller sees an empty result instead of an error.
const Bytes& Node::_hash(int64_t version) {
  if (!hash.empty()) return hash;
  std::string& buf = hashScratch();
  if (writeHashBytes(&buf, version)) return hash;  // left unset
  setSha256(&hash, buf);
  return hash;
}

const Bytes& Node::hashWithCount(int64_t version) {
  // A hash already present wins and version is ignored, so a node changed in place must have its
  // hash cleared first. This also ends the recursion at subtrees that are already hashed.
  if (!hash.empty()) return hash;
  if (leftNode && leftNode->hash.empty()) leftNode->hashWithCount(version);
  if (rightNode && rightNode->hash.empty()) rightNode->hashWithCount(version);
  // Taken only after both recursive calls: the scratch buffer is shared by the whole thread, and a
  // child's call would clear and overwrite anything placed in it earlier.
  std::string& buf = hashScratch();
  Error err = writeHashBytes(&buf, version);
  // Reached when a child link is missing, since an unloaded child cannot be hashed here.
  if (err) throw errors::Panic(err);
  setSha256(&hash, buf);
  return hash;
}

// Checks one node without looking at its children. The nodeKey must already be assigned, so a node
// fresh from NewLeaf or clone does not pass.
Error Node::validate() const {
  if (key.empty()) return errors::New("key cannot be nil");
  if (!nodeKey) return errors::New("nodeKey cannot be nil");
  if (nodeKey->version < 1) return errors::New("version must be greater than 0");
  if (subtreeHeight < 0) return errors::New("height cannot be less than 0");
  if (size < 1) return errors::New("size must be at least 1");
  if (subtreeHeight > 0) {
    if (value) return errors::New("value must be nil for non-leaf node");
    return Error();
  }
  if (!value) return errors::New("value cannot be nil for leaf node");
  if (!leftNodeKey.empty() || !rightNodeKey.empty() || leftNode || rightNode) {
    return errors::New("leaf node cannot have children");
  }
  if (size != 1) return errors::New("leaf nodes must have size 1");
  return Error();
}

// ---- decoding ------------------------------------------------------------

Result<NodePtr> MakeNode(BytesView nk, BytesView buf) {
  if (nk.size() < 12) return errors::Fail(errors::Newf("invalid node key length {}", nk.size()));
  auto node = std::make_shared<Node>();
  node->nodeKey = GetNodeKey(nk);

  auto h = DecodeVarint(buf);
  if (!h) return errors::Fail(wrapField("decoding node.height", h.error()));
  // Checked before the narrowing cast, which would turn 128 into -128.
  if (h->first < -128 || h->first > 127) return errors::Fail(errors::New("invalid height, out of int8 range"));
  node->subtreeHeight = static_cast<int8_t>(h->first);
  buf.remove_prefix(h->second);

  auto sz = DecodeVarint(buf);
  if (!sz) return errors::Fail(wrapField("decoding node.size", sz.error()));
  node->size = sz->first;
  buf.remove_prefix(sz->second);

  auto key = DecodeBytes(buf);
  if (!key) return errors::Fail(wrapField("decoding node.key", key.error()));
  node->key = Bytes(key->first);
  buf.remove_prefix(key->second);

  if (node->subtreeHeight == 0) {
    auto val = DecodeBytes(buf);
    if (!val) return errors::Fail(wrapField("decoding node.value", val.error()));
    node->value = Bytes(val->first);
    // The record of a leaf carries no hash. It has to be recomputed with the version from the node
    // key, because that version is part of the hash input.
    node->_hash(node->nodeKey->version);
    return node;
  }

  auto hash = DecodeBytes(buf);
  if (!hash) return errors::Fail(wrapField("decoding node.hash", hash.error()));
  node->hash = Bytes(hash->first);
  buf.remove_prefix(hash->second);

  auto mode = DecodeVarint(buf);
  if (!mode) return errors::Fail(wrapField("decoding mode", mode.error()));
  if (mode->first < 0 || mode->first > 3) return errors::Fail(errors::New("invalid mode"));
  buf.remove_prefix(mode->second);

  // Reads one child key and advances the shared buf past it, so the left call must come before the
  // right one. Either form ends up as bytes in out: 32 for a hash, 12 for a node key.
  auto child = [&](bool legacy, std::string_view side, Bytes* out) -> Error {
    if (legacy) {
      auto b = DecodeBytes(buf);
      if (!b) return wrapField(fmt::format("decoding legacy node.{}NodeKey", side), b.error());
      *out = Bytes(b->first);
      buf.remove_prefix(b->second);
      return Error();
    }
    auto v = DecodeVarint(buf);
    if (!v) return wrapField(fmt::format("decoding node.{}NodeKey.version", side), v.error());
    buf.remove_prefix(v->second);
    auto n = DecodeVarint(buf);
    if (!n) return wrapField(fmt::format("decoding node.{}NodeKey.nonce", side), n.error());
    // The nonce is stored as a signed varint but must fit uint32_t; a larger one would be
    // truncated by the cast below and point at another node.
    if (n->first < 0 || n->first > 4294967295LL) {
      return errors::Newf("invalid {}NodeKey.nonce, out of int32 range", side);
    }
    buf.remove_prefix(n->second);
    *out = NodeKey{v->first, static_cast<uint32_t>(n->first)}.GetKey();
    return Error();
  };
  if (Error e = child(mode->first & 1, "left", &node->leftNodeKey)) return errors::Fail(e);
  if (Error e = child(mode->first & 2, "right", &node->rightNodeKey)) return errors::Fail(e);
  return node;
}

// The legacy record has the version inline, no stored hash and no mode. The hash is the one the
// caller passes, not recomputed from the record, and both children are referenced by hash.
Result<NodePtr> MakeLegacyNode(BytesView hash, BytesView buf) {
  auto node = std::make_shared<Node>();
  auto h = DecodeVarint(buf);
  if (!h) return errors::Fail(wrapField("decoding node.height", h.error()));
  if (h->first < -128 || h->first > 127) return errors::Fail(errors::New("invalid height, must be int8"));
  node->subtreeHeight = static_cast<int8_t>(h->first);
  buf.remove_prefix(h->second);

  auto sz = DecodeVarint(buf);
  if (!sz) return errors::Fail(wrapField("decoding node.size", sz.error()));
  node->size = sz->first;
  buf.remove_prefix(sz->second);

  auto ver = DecodeVarint(buf);
  if (!ver) return errors::Fail(wrapField("decoding node.version", ver.error()));
  buf.remove_prefix(ver->second);

  auto key = DecodeBytes(buf);
  if (!key) return errors::Fail(wrapField("decoding node.key", key.error()));
  node->key = Bytes(key->first);
  buf.remove_prefix(key->second);

  if (node->subtreeHeight == 0) {
    auto val = DecodeBytes(buf);
    if (!val) return errors::Fail(wrapField("decoding node.value", val.error()));
    node->value = Bytes(val->first);
  } else {
    auto l = DecodeBytes(buf);
    if (!l) return errors::Fail(wrapField("decoding node.leftHash", l.error()));
    node->leftNodeKey = Bytes(l->first);
    buf.remove_prefix(l->second);
    auto r = DecodeBytes(buf);
    if (!r) return errors::Fail(wrapField("decoding node.rightHash", r.error()));
    node->rightNodeKey = Bytes(r->first);
  }
  node->isLegacy = true;
  node->hash = Bytes(hash);
  // The version is kept for hashing and display; nonce 0 is a filler, because GetKey returns the
  // hash for a node marked legacy.
  node->nodeKey = NodeKey{ver->first, 0};
  return node;
}

// ---- navigation ------------------------------------------------------------

Result<NodePtr> Node::getLeftNode(NodeDB& ndb) const {
  if (leftNode) return leftNode;
  return ndb.GetNode(leftNodeKey);
}

Result<NodePtr> Node::getRightNode(NodeDB& ndb) const {
  if (rightNode) return rightNode;
  return ndb.GetNode(rightNodeKey);
}

Result<bool> Node::has(NodeDB& ndb, BytesView k) const {
  const Node* n = this;
  NodePtr hold;
  for (;;) {
    // A match on an inner node answers at once without reaching the leaf. That is right only while
    // every split key is also the key of a leaf below it, which removal has to maintain.
    if (n->key == k) return true;
    if (n->isLeaf()) return false;
    auto c = k < BytesView(n->key) ? n->getLeftNode(ndb) : n->getRightNode(ndb);
    if (!c) return errors::Fail(c.error());
    // Replacing hold may free the node n points to, so the child is fetched first and n is reset
    // straight after.
    hold = std::move(*c);
    n = hold.get();
  }
}

// Also gives the key's position among the sorted leaves. For an absent key it is the position the
// key would take: with leaves a and c, looking up b yields 1 and no value.
Result<std::pair<int64_t, OptBytes>> Node::get(NodeDB& ndb, BytesView k) const {
  const Node* n = this;
  NodePtr hold;
  int64_t index = 0;
  for (;;) {
    if (n->isLeaf()) {
      int c = BytesView(n->key).compare(k);
      if (c < 0) return std::pair<int64_t, OptBytes>{index + 1, std::nullopt};
      if (c > 0) return std::pair<int64_t, OptBytes>{index, std::nullopt};
      return std::pair<int64_t, OptBytes>{index, n->value};
    }
    if (k < BytesView(n->key)) {
      auto c = n->getLeftNode(ndb);
      if (!c) return errors::Fail(c.error());
      hold = std::move(*c);
    } else {
      auto c = n->getRightNode(ndb);
      if (!c) return errors::Fail(c.error());
      // Going right skips all leaves on the left, whose number is the node's size less the right
      // child's: 5 - 2 adds 3. It must run before hold is replaced, as n may be freed then.
      index += n->size - (*c)->size;
      hold = std::move(*c);
    }
    n = hold.get();
  }
}

// Each right turn subtracts the left subtree's size: with 3 leaves on the left, index 4 becomes
// index 1 on the right. An index that is negative or past the end reaches a leaf with a nonzero
// remainder and yields an empty pair.
Result<std::pair<OptBytes, OptBytes>> Node::getByIndex(NodeDB& ndb, int64_t index) const {
  const Node* n = this;
  NodePtr hold;
  for (;;) {
    if (n->isLeaf()) {
      if (index == 0) return std::pair<OptBytes, OptBytes>{n->key, n->value};
      return std::pair<OptBytes, OptBytes>{};
    }
    auto l = n->getLeftNode(ndb);
    if (!l) return errors::Fail(l.error());
    if (index < (*l)->size) {
      hold = std::move(*l);
    } else {
      index -= (*l)->size;
      auto r = n->getRightNode(ndb);
      if (!r) return errors::Fail(r.error());
      hold = std::move(*r);
    }
    n = hold.get();
  }
}

// Makes an unsaved copy of an inner node with both children linked. The copy has no nodeKey and no
// hash, so it will be hashed and keyed anew. Both children are loaded before anything is changed,
// so a failed load leaves this node as it was.
Result<NodePtr> Node::clone(NodeDB& ndb) {
  if (isLeaf()) return errors::Fail(ErrCloneLeafNode);
  auto l = getLeftNode(ndb);
  if (!l) return errors::Fail(l.error());
  auto r = getRightNode(ndb);
  if (!r) return errors::Fail(r.error());
  // A saved node is shared with readers: only drop links that are set, so
  // that saved nodes without links (the usual case) are never written to.
  if (nodeKey) {
    if (leftNode) leftNode.reset();
    if (rightNode) rightNode.reset();
  }
  auto c = std::make_shared<Node>();
  c->key = key;
  c->subtreeHeight = subtreeHeight;
  c->size = size;
  c->leftNodeKey = leftNodeKey;
  c->rightNodeKey = rightNodeKey;
  c->leftNode = std::move(*l);
  c->rightNode = std::move(*r);
  return c;
}

// Must be called after a child is replaced, and from the bottom up, since it trusts the children's
// own height and size. Heights 2 and 1 give 3. It leaves the hash alone.
Error Node::calcHeightAndSize(NodeDB& ndb) {
  auto l = getLeftNode(ndb);
  if (!l) return l.error();
  auto r = getRightNode(ndb);
  if (!r) return r.error();
  subtreeHeight = static_cast<int8_t>(std::max((*l)->subtreeHeight, (*r)->subtreeHeight) + 1);
  size = (*l)->size + (*r)->size;
  return Error();
}

// Positive when the left side is taller: heights 3 and 1 give 2, heights 1 and 2 give -1.
Result<int> Node::calcBalance(NodeDB& ndb) const {
  auto l = getLeftNode(ndb);
  if (!l) return errors::Fail(l.error());
  auto r = getRightNode(ndb);
  if (!r) return errors::Fail(r.error());
  return static_cast<int>((*l)->subtreeHeight) - static_cast<int>((*r)->subtreeHeight);
}

// ---- debug text --------------------------------------------------------------

namespace {
std::string wrapColor(std::string_view code, std::string s) {
  // Text that already starts with an escape sequence is left as it is, so nested calls do not wrap
  // it twice.
  if (s.size() >= 3 && s[0] == '\x1b' && s[1] == '[') return s;
  return fmt::format("\x1b[{}m{}\x1b[0m", code, s);
}
}  // namespace

std::string Green(std::string s) { return wrapColor("32", std::move(s)); }
std::string Blue(std::string s) { return wrapColor("34", std::move(s)); }
std::string Cyan(std::string s) { return wrapColor("36", std::move(s)); }

std::string ColoredBytes(BytesView data, const std::function<std::string(std::string)>& textColor,
                         const std::function<std::string(std::string)>& bytesColor) {
  const char* env = std::getenv("OLVENAR_VARNEL_COLORS_ON");
  // Any non-empty setting turns colours on, even "0". Otherwise the result is plain upper-case
  // hex.
  if (env == nullptr || *env == '\0') return framework::core::HexUpper(data);
  std::string s;
  for (char ch : data) {
    auto b = static_cast<uint8_t>(ch);
    // Visible ASCII is shown as itself; the space and everything else become two hex digits, so
    // the bytes 61 20 print as a followed by 20.
    if (b >= 0x21 && b <= 0x7E) {
      s += textColor(std::string(1, ch));
    } else {
      s += bytesColor(fmt::format("{:02X}", b));
    }
  }
  return s;
}

// Shows children only when they are linked and saved; nothing is loaded from the database.
std::string Node::String() const {
  std::string suffix;
  if (leftNode && leftNode->nodeKey) suffix += fmt::format("{{left {}}}", leftNode->nodeKey->String());
  if (rightNode && rightNode->nodeKey) suffix += fmt::format("{{right {}}}", rightNode->nodeKey->String());
  return fmt::format("Node{{{}:{}@ {}:{}-{} {}-{} {}}}#{}\n", ColoredBytes(key, Green, Blue),
                     ColoredBytes(value ? BytesView(*value) : BytesView(), Cyan, Blue),
                     nodeKey ? nodeKey->String() : "<nil>", HexLower(leftNodeKey), HexLower(rightNodeKey), size,
                     subtreeHeight, HexLower(hash), suffix);
}

// ---- fast node ---------------------------------------------------------------

void FastNode::WriteBytes(std::string* out) const {
  // The key is not part of the record, so DeserializeNode has to be given it by the caller.
  // EncodedSize must count the same two fields.
  EncodeVarint(out, versionLastUpdatedAt_);
  EncodeBytes(out, value_);
}

int FastNode::EncodedSize() const { return EncodeVarintSize(versionLastUpdatedAt_) + EncodeBytesSize(value_); }

Result<FastNodePtr> DeserializeNode(BytesView key, BytesView buf) {
  auto v = DecodeVarint(buf);
  if (!v) return errors::Fail(wrapField("decoding fastnode.version", v.error()));
  buf.remove_prefix(v->second);
  auto val = DecodeBytes(buf);
  if (!val) return errors::Fail(wrapField("decoding fastnode.value", val.error()));
  return NewFastNode(Bytes(key), Bytes(val->first), v->first);
}

}  // namespace varnel
