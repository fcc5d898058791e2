/*
 * Runs the store, event, header and block services against a real Context over in-memory stores.
 * The Fixture gives each test its own multistore and the same Context in two forms, bare and
 * wrapped in a request context, and the tests check that both lead to the same state.
 * KVStoreAdapter is also run over a store that always fails, to see errors turn into panics.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/errors/panic.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/info.h"
#include "framework/runtime/services/store.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/store/mem/store.h"
#include "framework/store/transient/store.h"
#include "halvoro/bank/v1beta1/bank.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::runtime::services {
namespace {

// Members are initialised in the order declared, and that order matters: root is built from the
// three keys, ctx from root, and wrapped from ctx.
struct Fixture {
  std::shared_ptr<store::types::KVStoreKey> kv = store::types::NewKVStoreKey("acc");
  std::shared_ptr<store::types::MemoryStoreKey> mem = store::types::NewMemoryStoreKey("mem_capability");
  std::shared_ptr<store::types::TransientStoreKey> tkey = store::types::NewTransientStoreKey("transient_params");
  std::shared_ptr<store::cachemulti::Store> root = store::cachemulti::NewStore(store::cachemulti::StoreMap{
      {kv, store::dbadapter::NewStore(store::db::NewMemDB())},
      {mem, store::mem::NewStore()},
      {tkey, store::transient::NewStore()}});
  types::Context ctx = types::NewContext(root, olvenar::types::Header(), false, core::NewNopLogger());
  // Holds a copy of ctx, not a reference. The tests still see writes and events made through it on
  // ctx, because the copies share the multistore and the event manager.
  core::RequestContextRef wrapped = core::WithValue(core::Background(), types::SdkContextKey, std::any(ctx));
};

// Each kind of service opens the store of its own key, charging the KV cost
// table, and a request context holding the Context under "sdk-context"
// reaches the same store.
TEST(RuntimeServices, StoreServicesOpenTheirKeysStore) {
  Fixture f;
  struct Case {
    std::string name;
    store::types::StoreKeyRef key;
    std::function<std::shared_ptr<::core::store::KVStore>(const core::RequestContext&)> open;
  };
  auto kvs = NewKVStoreService(f.kv);
  auto mems = NewMemoryStoreService(f.mem);
  auto ts = NewTransientStoreService(f.tkey);
  std::vector<Case> cases = {
      {"kv", f.kv, [&](const core::RequestContext& c) { return kvs->OpenKVStore(c); }},
      {"memory", f.mem, [&](const core::RequestContext& c) { return mems->OpenMemoryStore(c); }},
      {"transient", f.tkey, [&](const core::RequestContext& c) { return ts->OpenTransientStore(c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One gas meter serves all three cases, so the cost is taken as a difference and not as a
    // total.
    auto before = f.ctx.GasMeter()->GasConsumed();
    // The key is "k-" plus the case name and the value is one byte. For "kv" that is 4 + 1 = 5
    // bytes, so 2000 + 30 * 5 = 2150 gas; for "transient" it is 11 + 1 = 12 bytes, so 2360.
    ASSERT_FALSE(c.open(f.ctx)->Set("k-" + c.name, "v"));
    // KV table: 2000 flat, 30 per byte of key and value.
    EXPECT_EQ(f.ctx.GasMeter()->GasConsumed() - before, 2000u + 30u * (2 + c.name.size() + 1));
    // Read from the multistore by key, past the service, so a service that opened another key's
    // store would be caught.
    EXPECT_EQ(f.root->GetKVStore(c.key)->Get("k-" + c.name), core::OptBytes("v"));
    auto got = c.open(*f.wrapped)->Get("k-" + c.name);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, core::OptBytes("v"));
    // A bare background context holds no Context, so the panic comes from opening, before any
    // operation on a store.
    EXPECT_THROW((void)c.open(*core::Background()), errors::Panic);
  }
}

// A core store that fails every operation with one error.
class FailingStore final : public ::core::store::KVStore {
 public:
  explicit FailingStore(errors::Error e) : e_(std::move(e)) {}
  errors::Result<core::OptBytes> Get(core::BytesView) override { return errors::Fail(e_); }
  errors::Result<bool> Has(core::BytesView) override { return errors::Fail(e_); }
  errors::Error Set(core::BytesView, core::BytesView) override { return e_; }
  errors::Error Delete(core::BytesView) override { return e_; }
  errors::Result<std::unique_ptr<store::types::Iterator>> Iterator(core::OptView, core::OptView) override {
    return errors::Fail(e_);
  }
  errors::Result<std::unique_ptr<store::types::Iterator>> ReverseIterator(core::OptView, core::OptView) override {
    return errors::Fail(e_);
  }

 private:
  errors::Error e_;
};

// Runs f and gives the text of its panic. A call that does not panic yields a marker text, so the
// comparison fails with a readable difference; other exception types are not caught here.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(RuntimeServices, KVStoreAdapterForwardsAndPanicsOnStoreErrors) {
  Fixture f;
  // Two layers are in play: the adapter gives the framework interface over the core store that the
  // service opened.
  KVStoreAdapter a(NewKVStoreService(f.kv)->OpenKVStore(f.ctx));
  a.Set("b", core::OptView("2"));
  a.Set("a", core::OptView("1"));
  EXPECT_TRUE(a.Has("a"));
  EXPECT_EQ(a.Get("b"), core::OptBytes("2"));
  a.Delete("b");
  EXPECT_FALSE(a.Has("b"));
  EXPECT_EQ(a.Get("b"), std::nullopt);
  a.Set("c", core::OptView("3"));
  // With both bounds absent the walk covers the whole store. Keys were written as b, a, c and b
  // was deleted, so a and c remain, and they come in key order, not in order of writing.
  std::vector<std::string> fwd, rev;
  for (auto it = a.Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) fwd.emplace_back(it->Key());
  for (auto it = a.ReverseIterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) rev.emplace_back(it->Key());
  EXPECT_EQ(fwd, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(rev, (std::vector<std::string>{"c", "a"}));
  // Set refuses the absent value before it reaches the core store, whose Set takes a plain view
  // and cannot express absence.
  EXPECT_EQ(PanicText([&] { a.Set("d", std::nullopt); }), "value is nil");

  KVStoreAdapter bad(std::make_shared<FailingStore>(errors::New("disk on fire")));
  std::vector<std::pair<std::string, std::function<void()>>> ops = {
      {"Get", [&] { (void)bad.Get("k"); }},
      {"Has", [&] { (void)bad.Has("k"); }},
      {"Set", [&] { bad.Set("k", core::OptView("v")); }},
      {"Delete", [&] { bad.Delete("k"); }},
      {"Iterator", [&] { (void)bad.Iterator(std::nullopt, std::nullopt); }},
      {"ReverseIterator", [&] { (void)bad.ReverseIterator(std::nullopt, std::nullopt); }},
      {"CacheWrap", [&] { (void)bad.CacheWrap(); }},
      {"GetStoreType", [&] { (void)bad.GetStoreType(); }},
  };
  for (const auto& [name, op] : ops) {
    SCOPED_TRACE(name);
    // CacheWrap and GetStoreType throw without asking the store below, so its error text does not
    // appear for them.
    EXPECT_EQ(PanicText(op), (name == "CacheWrap" || name == "GetStoreType") ? "unimplemented" : "disk on fire");
  }
}

TEST(RuntimeServices, EventServiceAddsToTheContextsEvents) {
  Fixture f;
  EventService svc;
  // The manager is taken through the wrapped context, yet the events are looked for on f.ctx at
  // the end.
  auto em = svc.EventManager(*f.wrapped);
  ASSERT_FALSE(em->EmitKV(f.ctx, "only_type", {}));
  // "z" comes before "a" so that any sorting of the attributes would show.
  std::vector<::core::event::Attribute> attrs = {{"z", "1"}, {"a", "2"}};
  ASSERT_FALSE(em->EmitKV(f.ctx, "pair", attrs));
  halvoro::bank::v1beta1::SendEnabled se;
  se.set_denom("stake");
  se.set_enabled(true);
  ASSERT_FALSE(em->Emit(f.ctx, se));
  ASSERT_FALSE(svc.EventManager(f.ctx)->EmitNonConsensus(f.ctx, se));

  // The expected event comes from the same conversion the manager is expected to use, so this test
  // covers delivery and order, not the content of typed events.
  auto typed = types::TypedEventToEvent(se);
  ASSERT_TRUE(typed);
  // The typed event stands twice, once for Emit and once for EmitNonConsensus, which add to the
  // same list.
  types::Events want = {
      types::Event{"only_type", {}},
      types::Event{"pair", {{"z", "1", false}, {"a", "2", false}}},
      *typed,
      *typed,
  };
  EXPECT_EQ(f.ctx.EventManager()->events(), want);
  EXPECT_THROW((void)svc.EventManager(*core::Background()), errors::Panic);
}

TEST(RuntimeServices, HeaderAndBlockInformation) {
  Fixture f;
  types::HeaderInfo hi{7, "hash", types::Time(), "quorvane-1", "apphash"};
  auto ctx = f.ctx.WithHeaderInfo(hi);
  // Wrapped anew because the fixture's wrapped context holds the Context as it was before the
  // header information was set.
  auto wrapped = core::WithValue(core::Background(), types::SdkContextKey, std::any(ctx));
  headerInfoService hs;
  EXPECT_EQ(hs.GetHeaderInfo(ctx), hi);
  EXPECT_EQ(hs.GetHeaderInfo(*wrapped), hi);
  zarvInfoService zs;
  // Missing block information is a null answer; a missing Context, checked below, is a panic.
  EXPECT_EQ(zs.GetZarvBlockInfo(ctx), nullptr);
  EXPECT_THROW((void)hs.GetHeaderInfo(*core::Background()), errors::Panic);
  EXPECT_THROW((void)zs.GetZarvBlockInfo(*core::Background()), errors::Panic);
}

}  // namespace
}  // namespace framework::runtime::services
