// The save path against a plain reference save: for many mixed versions,
// every record in the database and every root hash must be exactly what a
// straightforward serial save computes. The reference encodes and hashes on
// its own (its own varints, OpenSSL's SHA-256); it only reads the working
// tree's shape.
#include <openssl/sha.h>

#include <map>
#include <optional>

#include "framework/store/dbadapter/prefixdb.h"
#include "varnel/testutil_test.h"

namespace varnel {
namespace {

using testing::TempDir;

std::string Uvarint(uint64_t u) {
  std::string out;
  while (u >= 0x80) {
    out.push_back(static_cast<char>((u & 0x7F) | 0x80));
    u >>= 7;
  }
  out.push_back(static_cast<char>(u));
  return out;
}
std::string Varint(int64_t i) { return Uvarint((static_cast<uint64_t>(i) << 1) ^ static_cast<uint64_t>(i >> 63)); }
std::string LenBytes(std::string_view b) { return Uvarint(b.size()) + std::string(b); }
std::string Sha(std::string_view b) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}
std::string BE(uint64_t v, int n) {
  std::string out(n, '\0');
  for (int i = 0; i < n; ++i) out[i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  return out;
}
std::string NodeKeyBytes(int64_t version, uint32_t nonce) { return BE(version, 8) + BE(nonce, 4); }

using Records = std::map<std::string, std::optional<std::string>>;  // nullopt: deleted

struct RefNode {
  std::string key;  // 12-byte node key
  std::string hash;
  int64_t version = 0;
  uint32_t nonce = 0;
};

// Pre-order nonces, children hashed before parents, one record per new node.
RefNode RefSave(const NodePtr& n, int64_t v, uint32_t* nonce, Records* out) {
  if (n->nodeKey) {
    EXPECT_FALSE(n->isLegacy);
    return RefNode{n->nodeKey->GetKey(), n->hash, n->nodeKey->version, n->nodeKey->nonce};
  }
  RefNode me;
  me.version = v;
  me.nonce = ++*nonce;
  me.key = NodeKeyBytes(v, me.nonce);
  std::string rec = Varint(n->subtreeHeight) + Varint(n->size) + LenBytes(n->key);
  std::string hin = Varint(n->subtreeHeight) + Varint(n->size) + Varint(v);
  if (n->subtreeHeight == 0) {
    rec += LenBytes(n->value.value());
    hin += LenBytes(n->key) + '\x20' + Sha(*n->value);
    me.hash = Sha(hin);
  } else {
    EXPECT_TRUE(n->leftNode && n->rightNode);
    RefNode l = RefSave(n->leftNode, v, nonce, out);
    RefNode r = RefSave(n->rightNode, v, nonce, out);
    hin += '\x20' + l.hash + '\x20' + r.hash;
    me.hash = Sha(hin);
    rec += LenBytes(me.hash) + Varint(0) + Varint(l.version) + Varint(l.nonce) + Varint(r.version) + Varint(r.nonce);
  }
  (*out)["s" + me.key] = rec;
  return me;
}

// The records the next save must write, and the root hash it must answer.
std::string RefVersion(MutableTree& t, Records* out) {
  const int64_t v = t.WorkingVersion();
  for (const auto& [k, fn] : t.unsavedFastNodeAdditions()) {
    (*out)["f" + k] = Varint(fn->GetVersionLastUpdatedAt()) + LenBytes(fn->GetValue());
  }
  for (const auto& k : t.unsavedFastNodeRemovals()) (*out)["f" + k] = std::nullopt;
  (*out)["mstorage_version"] = "1.1.0-" + std::to_string(v);
  const NodePtr& root = t.working().root();
  const std::string rootEntry = "s" + NodeKeyBytes(v, 1);
  if (!root) {
    (*out)[rootEntry] = "";
    return Sha("");
  }
  if (root->nodeKey) {
    (*out)[rootEntry] = "s" + root->nodeKey->GetKey();
    return root->hash;
  }
  uint32_t nonce = 0;
  return RefSave(root, v, &nonce, out).hash;
}

std::map<std::string, std::string> Dump(db::DB& d) {
  std::map<std::string, std::string> all;
  auto it = d.Iterator(std::nullopt, std::nullopt);
  EXPECT_TRUE(it);
  for (; (*it)->Valid(); (*it)->Next()) all.emplace((*it)->Key(), (*it)->Value());
  EXPECT_FALSE((*it)->Close());
  return all;
}

std::string Hex(std::string_view b) { return framework::core::HexLower(b); }

// 40 versions of mixed sizes: inserts, updates, removals, unchanged
// versions, a tree emptied and refilled, a change undone before its save.
void RunVersions(std::shared_ptr<db::DB> d) {
  // A small node cache so that most saved nodes are evicted during saves.
  auto made = MutableTree::NewMutableTree(d, 64, false, nullptr);
  ASSERT_TRUE(made) << made.error().Message();
  auto t = std::move(*made);
  ASSERT_TRUE(t->Load());
  std::mt19937_64 rng(1234);
  std::map<std::string, std::string> model;  // what the database must hold
  std::vector<std::string> live;
  uint64_t next = 0;
  const int sizes[] = {1, 700, 0, 3000, 50, 1, 200, 0, 2500, 10};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("version " + std::to_string(round + 1));
    int changes = sizes[round % 10];
    if (round == 17) {
      for (const auto& k : live) {
        auto r = t->Remove(k);
        ASSERT_TRUE(r && r->second);
      }
      live.clear();
    } else if (round == 25) {
      testing::MustSet(*t, "transient", "x");  // set and removed again before the save
      auto r = t->Remove("transient");
      ASSERT_TRUE(r && r->second);
    }
    for (int i = 0; i < changes; ++i) {
      uint64_t op = rng() % 10;
      if (op < 5 || live.empty()) {
        std::string k = "key" + std::to_string(rng() % 1000000) + "-" + std::to_string(next++);
        testing::MustSet(*t, k, "value-" + std::to_string(rng()));
        live.push_back(k);
      } else if (op < 8) {
        testing::MustSet(*t, live[rng() % live.size()], "update-" + std::to_string(rng()));
      } else {
        size_t at = rng() % live.size();
        auto r = t->Remove(live[at]);
        ASSERT_TRUE(r && r->second);
        live[at] = live.back();
        live.pop_back();
      }
    }
    if (round % 7 == 3) (void)t->WorkingHash();  // hashes cached before the save
    Records expect;
    std::string refHash = RefVersion(*t, &expect);
    auto [hash, version] = testing::MustSave(*t);
    ASSERT_EQ(version, round + 1);
    ASSERT_EQ(Hex(hash), Hex(refHash));
    for (auto& [k, v] : expect) {
      if (v) {
        model[k] = *v;
      } else {
        model.erase(k);
      }
    }
    auto got = Dump(*d);
    ASSERT_EQ(got.size(), model.size());
    for (auto g = got.begin(), m = model.begin(); g != got.end(); ++g, ++m) {
      ASSERT_EQ(Hex(g->first), Hex(m->first));
      ASSERT_EQ(Hex(g->second), Hex(m->second)) << "record " << Hex(g->first);
    }
  }
  ASSERT_FALSE(t->Close());
}

TEST(SaveReference, RecordsAndHashesMatchAPlainSave) {
  {
    SCOPED_TRACE("goleveldb");
    TempDir dir;
    auto d = db::NewDB("ref", std::string(db::GoLevelDBBackend), dir.path.string());
    ASSERT_TRUE(d) << d.error().Message();
    RunVersions(std::shared_ptr<db::DB>(std::move(*d)));
  }
  {
    SCOPED_TRACE("prefixed view of goleveldb");
    TempDir dir;
    auto d = db::NewDB("ref", std::string(db::GoLevelDBBackend), dir.path.string());
    ASSERT_TRUE(d) << d.error().Message();
    std::shared_ptr<db::DB> base(std::move(*d));
    RunVersions(framework::store::dbadapter::NewPrefixDB(base, "s/k:store/"));
    // Nothing outside the view's prefix.
    for (const auto& [k, v] : Dump(*base)) ASSERT_EQ(k.substr(0, 10), "s/k:store/");
  }
}

}  // namespace
}  // namespace varnel
