/*
 * Pins the stored byte forms of varints, nodes, fast nodes and node keys to fixed hex strings, and
 * the hashes to fixed digests. A typical test builds a value, encodes it into a string, compares
 * the hex, then decodes the bytes and compares the fields. The error tests match exact message
 * text, so rewording a decoder's message breaks them. Nothing here opens a database: nodes are
 * built and decoded in memory.
 */
#include "varnel/node.h"

#include <gtest/gtest.h>

#include "framework/core/bytes.h"
#include "varnel/fastnode.h"

namespace varnel {
namespace {

using framework::core::HexDecode;
using framework::core::HexLower;

// Dereferences the decode result without testing it, so it is meant for well-formed literals with
// an even number of digits.
Bytes hex(std::string_view h) { return *HexDecode(h); }
std::string enc(const std::function<void(std::string*)>& f) {
  std::string s;
  f(&s);
  return HexLower(s);
}

// Expected bytes and hashes below were computed with Python's hashlib and an
// independent varint encoder.
constexpr std::string_view kLeafRecord = "0002036162630378797a";
// Both digests belong to the same leaf and differ just in the version hashed with it, 5 or 6.
constexpr std::string_view kLeafHashV5 = "a9b01c46f51b97375a3b4cab0b17cdbf97f9caa0db93464301c569d7c22cf0dc";
constexpr std::string_view kLeafHashV6 = "ef5324b17bfd87cb7814c5795a45a0fd89700f67d35abf54999f66d5fef2c94d";
// The record InnerRecordRoundTrip builds: 02 is height 1 and 04 size 2 in zig-zag form, 0162 the
// key "b", 20 the hash length 32 with its bytes, 00 the mode, then 0a04 and 0a06 for the children
// (5, 2) and (5, 3).
constexpr std::string_view kInnerRecord =
    "0204016220000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f000a040a06";

// Zig-zag maps v >= 0 to 2v and v < 0 to -2v - 1, so 127 becomes 254 (fe01) and -128 becomes 255
// (ff01). Each case checks encoding, decoding, the consumed length and the size function against
// the same hex.
TEST(EncodingTest, Varints) {
  struct Case {
    int64_t v;
    std::string_view hex;
  } cases[] = {{-1, "01"}, {5, "0a"}, {127, "fe01"}, {-128, "ff01"}, {0, "00"}};
  for (const auto& c : cases) {
    EXPECT_EQ(enc([&](std::string* s) { EncodeVarint(s, c.v); }), c.hex) << c.v;
    auto d = DecodeVarint(hex(c.hex));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, c.v);
    EXPECT_EQ(d->second, static_cast<int>(c.hex.size() / 2));
    EXPECT_EQ(EncodeVarintSize(c.v), static_cast<int>(c.hex.size() / 2));
  }
  EXPECT_EQ(DecodeUvarint("").error().Message(), "buffer too small");
  EXPECT_EQ(DecodeUvarint(hex("80")).error().Message(), "buffer too small");
  // Nine bytes carry 63 bits, so the tenth may add a single bit; 02 there overflows 64 bits.
  EXPECT_EQ(DecodeUvarint(hex("ffffffffffffffffff02")).error().Message(), "EOF decoding uvarint");
  EXPECT_EQ(DecodeVarint(hex("ffffffffffffffffffff01")).error().Message(), "EOF decoding varint");
  EXPECT_EQ(DecodeBytes(hex("05616263")).error().Message(), "insufficient bytes decoding []byte of length 5");
  // Eight ff bytes and 7f give 2^63 - 1, which is refused for its range and not as a short buffer.
  EXPECT_EQ(DecodeBytes(hex("ffffffffffffffff7f")).error().Message(),
            "invalid out of range length 9223372036854775807 decoding []byte");
}

// The leaf record holds height 0, size 1 (zig-zag 02), then key and value with their lengths. It
// has no version field, which is why the decoder needs the node key to rebuild the hash.
TEST(NodeTest, LeafRecordAndHash) {
  auto leaf = Node::NewLeaf("abc", "xyz");
  std::string buf;
  ASSERT_FALSE(leaf->writeBytes(&buf));
  EXPECT_EQ(HexLower(buf), kLeafRecord);
  EXPECT_EQ(HexLower(leaf->_hash(5)), kLeafHashV5);

  // Read back, the hash is recomputed with the node key's version.
  auto n5 = MakeNode(NodeKey{5, 1}.GetKey(), hex(kLeafRecord));
  ASSERT_TRUE(n5) << n5.error().Message();
  EXPECT_EQ(HexLower((*n5)->hash), kLeafHashV5);
  EXPECT_EQ((*n5)->key, "abc");
  EXPECT_EQ(*(*n5)->value, "xyz");
  auto n6 = MakeNode(NodeKey{6, 1}.GetKey(), hex(std::string(kLeafRecord) + "ffff"));  // trailing bytes ignored
  ASSERT_TRUE(n6);
  EXPECT_EQ(HexLower((*n6)->hash), kLeafHashV6);
}

TEST(NodeTest, InnerRecordRoundTrip) {
  Node n;
  n.subtreeHeight = 1;
  n.size = 2;
  n.key = "b";
  n.hash = hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  n.leftNodeKey = NodeKey{5, 2}.GetKey();
  n.rightNodeKey = NodeKey{5, 3}.GetKey();
  std::string buf;
  ASSERT_FALSE(n.writeBytes(&buf));
  EXPECT_EQ(HexLower(buf), kInnerRecord);
  // Here the size hint is exact: 1 height + 1 size + 2 key + 33 hash + 1 mode + 2 + 2 children =
  // 42 bytes.
  EXPECT_EQ(static_cast<int>(buf.size()), n.encodedSize());

  auto d = MakeNode(NodeKey{7, 1}.GetKey(), buf);
  ASSERT_TRUE(d);
  // The hash 00 to 1f was set by hand, so getting it back shows that an inner node's hash is read
  // from the record, unlike a leaf's.
  EXPECT_EQ((*d)->hash, n.hash);
  EXPECT_EQ((*d)->leftNodeKey, n.leftNodeKey);
  EXPECT_EQ((*d)->rightNodeKey, n.rightNodeKey);
  EXPECT_EQ(((*d)->nodeKey), (NodeKey{7, 1}));

  // One legacy child: mode 1 or 2; both: mode 3.
  for (int mode = 1; mode <= 3; ++mode) {
    Node m = n;
    // Bit 0 of the mode marks a legacy left child and bit 1 a legacy right child; a 32-byte child
    // key is what makes it legacy.
    if (mode & 1) m.leftNodeKey = Bytes(32, 'L');
    if (mode & 2) m.rightNodeKey = Bytes(32, 'R');
    std::string b;
    ASSERT_FALSE(m.writeBytes(&b));
    // Offset 37 is 1 height + 1 size + 2 key + 33 hash bytes.
    EXPECT_EQ(static_cast<int>(b[37]), mode * 2);  // zig-zag mode after the 32-byte hash
    auto back = MakeNode(NodeKey{7, 1}.GetKey(), b);
    ASSERT_TRUE(back) << back.error().Message();
    EXPECT_EQ((*back)->leftNodeKey, m.leftNodeKey);
    EXPECT_EQ((*back)->rightNodeKey, m.rightNodeKey);
  }

  Node noLeft = n;
  noLeft.leftNodeKey.clear();
  std::string b;
  EXPECT_EQ(noLeft.writeBytes(&b), ErrLeftNodeKeyEmpty);
  Node noRight = n;
  noRight.rightNodeKey.clear();
  b.clear();
  EXPECT_EQ(noRight.writeBytes(&b), ErrRightNodeKeyEmpty);
}

TEST(NodeTest, DecodeErrors) {
  // A length byte 20 (32) and 32 zero bytes: a well-formed hash field that lets the cases reach
  // the fields after it.
  const std::string h32 = "20" + std::string(64, '0');
  // Most records stop one field later than the one before, so each message names the first field
  // that cannot be read. 8002 is unsigned 256, zig-zag 128, one above the int8 maximum. Modes 08
  // and 01 decode to 4 and -1, outside 0 to 3.
  struct Case {
    std::string record;
    std::string message;
  } cases[] = {
      {"", "decoding node.height, buffer too small"},
      {"8002", "invalid height, out of int8 range"},
      {"00", "decoding node.size, buffer too small"},
      {"0002", "decoding node.key, buffer too small"},
      {"00020361", "decoding node.key, insufficient bytes decoding []byte of length 3"},
      {"0002036162", "decoding node.key, insufficient bytes decoding []byte of length 3"},
      {"000203616263", "decoding node.value, buffer too small"},
      {"0204016210", "decoding node.hash, insufficient bytes decoding []byte of length 16"},
      {"02040162" + h32, "decoding mode, buffer too small"},
      {"02040162" + h32 + "08", "invalid mode"},
      {"02040162" + h32 + "01", "invalid mode"},
      {"02040162" + h32 + "00", "decoding node.leftNodeKey.version, buffer too small"},
      {"02040162" + h32 + "000a", "decoding node.leftNodeKey.nonce, buffer too small"},
      {"02040162" + h32 + "000a04", "decoding node.rightNodeKey.version, buffer too small"},
      {"02040162" + h32 + "000a040a", "decoding node.rightNodeKey.nonce, buffer too small"},
      {"02040162" + h32 + "02", "decoding legacy node.leftNodeKey, buffer too small"},
      {"02040162" + h32 + "04" + "0a04", "decoding legacy node.rightNodeKey, buffer too small"},
      // nonce 4294967296 (zig-zag 8589934592)
      {"02040162" + h32 + "000a8080808020", "invalid leftNodeKey.nonce, out of int32 range"},
      {"02040162" + h32 + "000a040a8080808020", "invalid rightNodeKey.nonce, out of int32 range"},
  };
  for (const auto& c : cases) {
    auto r = MakeNode(NodeKey{1, 1}.GetKey(), hex(c.record));
    ASSERT_FALSE(r) << c.record;
    EXPECT_EQ(r.error().Message(), c.message) << c.record;
  }
  // The largest nonce decodes (zig-zag 8589934590).
  auto ok = MakeNode(NodeKey{1, 1}.GetKey(), hex("02040162" + h32 + "000a04" + "0afeffffff1f"));
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(GetNodeKey((*ok)->rightNodeKey).nonce, 4294967295u);

  // The cause stays retrievable.
  auto r = MakeNode(NodeKey{1, 1}.GetKey(), hex("00"));
  EXPECT_TRUE(r.error()->HasCause());
  EXPECT_EQ(r.error()->Cause().Message(), "buffer too small");

  // Legacy form: its own height message; version (5) becomes the node key.
  EXPECT_EQ(MakeLegacyNode(Bytes(32, 'h'), hex("8002")).error().Message(), "invalid height, must be int8");
  EXPECT_EQ(MakeLegacyNode(Bytes(32, 'h'), hex("0002")).error().Message(), "decoding node.version, buffer too small");
  // Unlike the current form, a legacy record carries its version (0a is 5) between size and key.
  // It has no nonce, so the node key gets 0.
  auto legacy = MakeLegacyNode(Bytes(32, 'h'), hex("00020a036162630378797a"));
  ASSERT_TRUE(legacy);
  EXPECT_TRUE((*legacy)->isLegacy);
  EXPECT_EQ((*legacy)->nodeKey, (NodeKey{5, 0}));
  // The cache identity stays the hash although nodeKey is set.
  EXPECT_EQ((*legacy)->GetKey(), Bytes(32, 'h'));
}

// The record is the version and the length-prefixed value. The key is not in it, so the reader
// must supply the key it looked up.
TEST(NodeTest, FastNodeRecord) {
  FastNode fn("abc", "xyz", 5);
  std::string b;
  fn.WriteBytes(&b);
  EXPECT_EQ(HexLower(b), "0a0378797a");
  EXPECT_EQ(fn.EncodedSize(), 5);
  auto d = DeserializeNode("abc", b);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->GetVersionLastUpdatedAt(), 5);
  EXPECT_EQ((*d)->GetValue(), "xyz");
  EXPECT_EQ(DeserializeNode("k", "").error().Message(), "decoding fastnode.version, buffer too small");
  EXPECT_EQ(DeserializeNode("k", hex("0a05")).error().Message(),
            "decoding fastnode.value, insufficient bytes decoding []byte of length 5");
}

TEST(NodeTest, NodeKeyAndHashRules) {
  EXPECT_EQ(HexLower(NodeKey{5, 2}.GetKey()), "000000000000000500000002");
  EXPECT_EQ((NodeKey{5, 2}).String(), "(5, 2)");
  EXPECT_EQ(HexLower(GetRootKey(3)), "000000000000000300000001");
  EXPECT_EQ(HexLower(EmptyHash()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Node inner;
  inner.subtreeHeight = 1;
  inner.size = 2;
  inner.leftNodeKey = NodeKey{1, 2}.GetKey();
  std::string b;
  EXPECT_EQ(inner.writeHashBytes(&b, 1), ErrEmptyChild);
  // The left child's key is set but no child is in memory, and hashing needs the child nodes
  // themselves.
  EXPECT_TRUE(inner._hash(1).empty());

  Node leaf = *Node::NewLeaf("k", "v");
  leaf.nodeKey = NodeKey{1, 1};
  EXPECT_FALSE(leaf.validate());
  // The faults pile up on one leaf without being undone, so the messages also fix the order of the
  // checks: version, then children, then size.
  leaf.size = 2;
  EXPECT_EQ(leaf.validate().Message(), "leaf nodes must have size 1");
  leaf.leftNodeKey = "x";
  EXPECT_EQ(leaf.validate().Message(), "leaf node cannot have children");
  leaf.nodeKey = NodeKey{0, 1};
  EXPECT_EQ(leaf.validate().Message(), "version must be greater than 0");
}

}  // namespace
}  // namespace varnel
