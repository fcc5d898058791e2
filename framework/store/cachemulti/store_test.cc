/*
 * Runs the cache multistore over a byte store on an in-memory database and a transient object
 * store. The tests follow writes up through the levels, checking that each Write changes just the
 * next one, that a lazy level branches a key once, and that misuse gives the exact panic texts.
 */
#include "framework/store/cachemulti/store.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/transient/store.h"

namespace framework::store::cachemulti {
namespace {

std::string panicText(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  // A marker instead of an empty string, so a missing panic shows in the failure message as such.
  return "<no panic>";
}

struct Fixture {
  std::shared_ptr<types::KVStoreKey> bankKey = types::NewKVStoreKey("bank");
  std::shared_ptr<types::ObjectStoreKey> objKey = types::NewObjectStoreKey("obj");
  std::shared_ptr<dbadapter::Store> bank = dbadapter::NewStore(db::NewMemDB());
  std::shared_ptr<transient::ObjStore> obj = transient::NewObjStore();
  // Must stay the last member: members are initialized in declaration order, and this one uses the
  // keys and stores above.
  std::shared_ptr<Store> root = NewStore(StoreMap{{bankKey, bank}, {objKey, obj}});
};

TEST(CacheMulti, WritesStayInTheBranchUntilWrite) {
  Fixture f;
  EXPECT_EQ(f.root->GetStoreType(), types::StoreType::StoreTypeMulti);
  auto kv = f.root->GetKVStore(f.bankKey);
  kv->Set("a", "1");
  EXPECT_FALSE(f.bank->Has("a"));

  auto child = f.root->CacheMultiStore();
  child->GetKVStore(f.bankKey)->Set("b", "2");
  EXPECT_EQ(child->GetKVStore(f.bankKey)->Get("a"), "1");  // sees the parent branch
  child->Write();
  // kv was fetched before the child existed and still sees the new key, because the child writes
  // into this same branch object.
  EXPECT_EQ(kv->Get("b"), "2");
  EXPECT_FALSE(f.bank->Has("b"));
  f.root->Write();
  EXPECT_EQ(f.bank->Get("a"), "1");
  EXPECT_EQ(f.bank->Get("b"), "2");

  // A dropped branch changes nothing; a branch can be written again.
  f.root->CacheMultiStore()->GetKVStore(f.bankKey)->Set("c", "3");
  // Reuses the handle taken before the first root Write, which is still the branch that root holds
  // for the key.
  kv->Set("d", "4");
  f.root->Write();
  EXPECT_FALSE(f.bank->Has("c"));
  EXPECT_EQ(f.bank->Get("d"), "4");
}

TEST(CacheMulti, LazyBranchesAreMadeOncePerLevel) {
  Fixture f;
  auto child = f.root->CacheMultiStore();
  auto grand = std::dynamic_pointer_cast<Store>(child->CacheWrap());
  ASSERT_TRUE(grand);
  // child has not used this key yet, so this one call makes its branch first and then the one in
  // grand.
  auto s1 = grand->GetKVStore(f.bankKey);
  auto s2 = grand->GetKVStore(f.bankKey);
  // Compares pointers: writes through one of two separate branches would not show in the other.
  EXPECT_EQ(s1, s2);
  s1->Set("x", "y");
  grand->Write();
  EXPECT_EQ(child->GetKVStore(f.bankKey)->Get("x"), "y");
  EXPECT_FALSE(f.root->GetKVStore(f.bankKey)->Has("x"));

  auto o = std::make_shared<int>(7);
  grand->GetObjKVStore(f.objKey)->Set("o", o);
  grand->Write();
  child->Write();
  f.root->Write();
  // Pointer equality again: the very object set in grand has to arrive after three writes,
  // innermost first, not a copy of it.
  EXPECT_EQ(f.obj->Get("o"), o);
}

TEST(CacheMulti, MisuseTexts) {
  Fixture f;
  auto other = types::NewKVStoreKey("other");
  auto child = f.root->CacheMultiStore();
  // root was built from a list and child is lazy, so each text is checked with and without a
  // parent function.
  for (auto* ms : {static_cast<types::MultiStore*>(f.root.get()), static_cast<types::MultiStore*>(child.get())}) {
    EXPECT_EQ(panicText([&] { ms->GetKVStore(other); }),
              "kv store with key " + other->String() + " has not been registered in stores");
    EXPECT_EQ(panicText([&] { ms->GetKVStore(nullptr); }), "kv store with key <nil> has not been registered in stores");
    EXPECT_EQ(panicText([&] { ms->GetKVStore(f.objKey); }), "store with key " + f.objKey->String() + " is not KVStore");
    EXPECT_EQ(panicText([&] { ms->GetObjKVStore(f.bankKey); }),
              "store with key " + f.bankKey->String() + " is not ObjKVStore");
    EXPECT_EQ(panicText([&] { ms->LatestVersion(); }), "cannot get latest version from branch cached multi-store");
    EXPECT_EQ(panicText([&] { (void)ms->CacheMultiStoreWithVersion(1); }),
              "cannot branch cached multi-store with a version");
    // The same key has just failed the ObjKVStore cast, so this also shows that a failed cast
    // leaves the branch usable.
    EXPECT_TRUE(ms->GetStore(f.bankKey));
  }
}

}  // namespace
}  // namespace framework::store::cachemulti
