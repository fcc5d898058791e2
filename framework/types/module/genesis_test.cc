// Genesis across modules: initialisation in order, the concurrent export,
// the basic manager's default and validation, the core adaptor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "framework/codec/proto_codec.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "framework/store/cachemulti/store.h"
#include "framework/types/module/module.h"
#include "framework/types/module/testing_modules.h"

namespace framework::types::module {
namespace {

using namespace testing;  // NOLINT
namespace gen = ::core::genesis;

// A core module: imports by recording its section's fields, exports the
// fields it is given.
struct CoreGen : Base, gen::HasGenesis {
  using Base::Base;
  std::map<std::string, std::string> exportFields;
  std::vector<std::string> readFields{"a_first", "z_last"};
  errors::Error DefaultGenesis(const gen::Target& t) const override { return Write(t, {{"a_first", "\"x\""}}); }
  errors::Error ValidateGenesis(const gen::Source& s) const override { return Read(s, "validate"); }
  errors::Error InitGenesis(const framework::core::RequestContext&, const gen::Source& s) const override {
    return Read(s, "init");
  }
  errors::Error ExportGenesis(const framework::core::RequestContext&, const gen::Target& t) const override {
    if (err) return err;
    return Write(t, exportFields);
  }
  void IsOnePerModuleType() const override {}
  void IsAppModule() const override {}

  errors::Error Read(const gen::Source& s, const std::string& what) const {
    for (const auto& f : readFields) {
      auto r = s(f);
      if (!r) return r.error();
      if (!*r) {
        log->Add(what + " " + name + " " + f + " none");
        continue;
      }
      auto all = (*r)->ReadAll();
      log->Add(what + " " + name + " " + f + "=" + std::string(*all));
      (void)(*r)->Close();
    }
    return err;
  }
  static errors::Error Write(const gen::Target& t, const std::map<std::string, std::string>& fields) {
    for (const auto& [k, v] : fields) {
      auto w = t(k);
      if (!w) return w.error();
      if (auto e = (*w)->Write(v)) return e;
      if (auto e = (*w)->Close()) return e;
    }
    return {};
  }
};

// A framework module of the validator-giving kind.
struct ACIGen : Base, HasACIGenesis {
  ACIGen(std::string n, std::shared_ptr<Log> l, ValidatorUpdates u) : Base(std::move(n), std::move(l)), updates(std::move(u)) {}
  RawJSON DefaultGenesis(const framework::codec::JSONCodec&) override { return "{\"n\":1}"; }
  errors::Error ValidateGenesis(const framework::codec::JSONCodec&, const TxEncodingConfig*, const RawJSON& s) override {
    log->Add("validate " + name + " " + s);
    return err;
  }
  ValidatorUpdates InitGenesis(const Context&, const framework::codec::JSONCodec&, const RawJSON& s) override {
    log->Add("init " + name + " " + s);
    return updates;
  }
  RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec&) override {
    if (delay.count()) std::this_thread::sleep_for(delay);
    // Reads its store on its own branch, after the failing task has ended.
    (void)ctx.KVStore(key)->Get("k");
    ended = true;
    return "\"" + name + "\"";
  }
  ValidatorUpdates updates;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<framework::store::types::KVStoreKey> key;
  std::atomic<bool> ended{false};
};

// A branch that remembers every value it reads, without a lock: a branch
// serves one thread at a time. Its own branches read it under its lock, the
// way a cache store's children reach their parent.
class ReadFillingStore final : public framework::store::types::CacheKVStore,
                               public std::enable_shared_from_this<ReadFillingStore> {
 public:
  using Bytes = framework::core::Bytes;
  using BytesView = framework::core::BytesView;
  using OptBytes = framework::core::OptBytes;
  using OptView = framework::core::OptView;

  // Without a parent every key holds "=" and the key.
  explicit ReadFillingStore(std::shared_ptr<ReadFillingStore> parent) : parent_(std::move(parent)) {}

  OptBytes Get(BytesView key) override {
    if (auto it = seen_.find(Bytes(key)); it != seen_.end()) return it->second;
    OptBytes v = parent_ ? parent_->GetForBranch(key) : OptBytes("=" + Bytes(key));
    seen_.emplace(Bytes(key), v);
    return v;
  }
  bool Has(BytesView key) override { return Get(key).has_value(); }
  std::shared_ptr<framework::store::types::CacheWrapStore> CacheWrap() override {
    return std::make_shared<ReadFillingStore>(shared_from_this());
  }
  void Write() override {}
  framework::store::types::StoreType GetStoreType() const override {
    return framework::store::types::StoreType::StoreTypeMemory;
  }
  void Set(BytesView, OptView) override { throw errors::Panic("read only"); }
  void Delete(BytesView) override { throw errors::Panic("read only"); }
  std::unique_ptr<framework::store::types::Iterator> Iterator(OptView, OptView) override {
    throw errors::Panic("read only");
  }
  std::unique_ptr<framework::store::types::Iterator> ReverseIterator(OptView, OptView) override {
    throw errors::Panic("read only");
  }

 private:
  OptBytes GetForBranch(BytesView key) {
    std::lock_guard lk(mu_);
    return Get(key);
  }

  std::shared_ptr<ReadFillingStore> parent_;
  std::mutex mu_;
  std::map<Bytes, OptBytes> seen_;
};

// Holds every reader until all have their store, so that their reads
// overlap: reads one after another would be ordered by the store's
// reference counts, and no race could be seen. Past the deadline it lets
// each one go.
struct StartLine {
  explicit StartLine(int n) : waiting(n) {}
  void ArriveAndWait() {
    std::unique_lock lk(mu);
    if (--waiting == 0) cv.notify_all();
    cv.wait_for(lk, framework::core::testing::kWaitLimit, [&] { return waiting == 0; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int waiting;
};

// Exports the values of the keys every module of its kind reads.
struct KeyReader : ACIGen {
  KeyReader(std::string n, std::shared_ptr<Log> l, std::shared_ptr<framework::store::types::KVStoreKey> k,
            StartLine& s)
      : ACIGen(std::move(n), std::move(l), {}), start(s) {
    key = std::move(k);
  }
  RawJSON ExportGenesis(const Context& ctx, const framework::codec::JSONCodec&) override {
    auto store = ctx.KVStore(key);
    start.ArriveAndWait();
    std::string out;
    for (int i = 0; i < 32; ++i) out += store->Get("k" + std::to_string(i)).value_or("?");
    return "\"" + out + "\"";
  }
  StartLine& start;
};

TEST(ModuleGenesis, InitGenesis) {
  framework::codec::ProtoCodec cdc;
  struct Case {
    const char* name;
    GenesisState state;
    ValidatorUpdates first, second;
    std::vector<std::string> log;
    std::vector<int64_t> validators;
    std::string err;
  } cases[] = {
      {"a missing section is no init; null is passed on",
       {{"b", "null"}, {"c", "{\"a_first\":1}"}}, {}, {Update(3)},
       {"init c a_first=1", "init c z_last none", "init b null"}, {3}, ""},
      {"first empty, second gives", {{"a", "{}"}, {"b", "{}"}}, {}, {Update(9)}, {"init a {}", "init b {}"}, {9}, ""},
      {"no validators: the giving module has no section", {{"b", "{}"}}, {Update(1)}, {}, {"init b {}"}, {},
       "validator set is empty after InitGenesis, please ensure at least one validator is initialized with a "
       "delegation greater than or equal to the DefaultPowerReduction (1000000)"},
      {"two give", {{"a", "{}"}, {"b", "{}"}}, {Update(1)}, {Update(2)}, {"init a {}", "init b {}"}, {},
       "validator InitGenesis updates already set by a previous module"},
      {"a core section that is no object", {{"c", "[1]"}, {"b", "{}"}}, {}, {Update(2)}, {}, {}, "*"},
  };
  for (auto& c : cases) {
    Fixture f;
    auto mgr = NewManagerFromMap({{"a", std::make_shared<ACIGen>("a", f.log, c.first)},
                                  {"b", std::make_shared<ACIGen>("b", f.log, c.second)},
                                  {"c", std::make_shared<CoreGen>("c", f.log)}});
    mgr.SetOrderInitGenesis({"c", "a", "b"});
    auto r = mgr.InitGenesis(f.ctx, cdc, c.state);
    if (!c.err.empty()) {
      ASSERT_FALSE(r) << c.name;
      if (c.err != "*") {
        EXPECT_EQ(r.error().Message(), c.err) << c.name;
      } else {
        EXPECT_TRUE(f.log->lines.empty()) << c.name;  // nothing after the failing module runs
      }
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(f.log->lines, c.log) << c.name;
    std::vector<int64_t> got;
    for (const auto& v : r->validators()) got.push_back(v.power());
    EXPECT_EQ(got, c.validators) << c.name;
  }
}

TEST(ModuleGenesis, ExportCoreSections) {
  Fixture f;
  framework::codec::ProtoCodec cdc;
  auto two = std::make_shared<CoreGen>("two", f.log);
  two->exportFields = {{"z_last", R"({"k":[1,2],"s":"a>b"})"}, {"a_first", R"("<b>&")"}};
  auto none = std::make_shared<CoreGen>("none", f.log);
  auto plain = std::make_shared<Plain>("plain", f.log);
  auto mgr = NewManagerFromMap({{"two", two}, {"none", none}, {"plain", plain}});
  auto out = mgr.ExportGenesis(f.ctx, cdc);
  ASSERT_TRUE(out);
  // From tests/oracles/module_genesis_export.py.
  const char* want = R"({
  "a_first": "\u003cb\u003e\u0026",
  "z_last": {
    "k": [
      1,
      2
    ],
    "s": "a\u003eb"
  }
})";
  EXPECT_EQ(out->at("two"), want);
  EXPECT_EQ(out->at("none"), "null");
  EXPECT_FALSE(out->contains("plain"));  // no genesis kind, no section

  // An unknown name fails before any task starts.
  two->err = errors::New("must not run");
  auto bad = mgr.ExportGenesisForModules(f.ctx, cdc, {"two", "x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "module x does not exist");
}

TEST(ModuleGenesis, ExportWaitsForEveryTask) {
  Fixture f;
  framework::codec::ProtoCodec cdc;
  auto failing = std::make_shared<CoreGen>("a", f.log);
  failing->err = errors::New("cannot export");
  auto slow = std::make_shared<ACIGen>("b", f.log, ValidatorUpdates{});
  slow->delay = std::chrono::milliseconds(200);
  slow->key = f.key;
  auto fine = std::make_shared<ACIGen>("c", f.log, ValidatorUpdates{});
  fine->key = f.key;
  auto mgr = NewManagerFromMap({{"a", failing}, {"b", slow}, {"c", fine}});
  auto r = mgr.ExportGenesisForModules(f.ctx, cdc, {"a", "b", "c"});
  ASSERT_FALSE(r);
  // The slow task has ended before the call returns: nothing reads the
  // caller's store afterwards.
  EXPECT_TRUE(slow->ended.load());
  EXPECT_EQ(r.error().Message(), "genesis export error in a: cannot export");
  EXPECT_TRUE(errors::Is(r.error(), failing->err));
  // The first failure in export order is reported, whichever ends first.
  auto second = std::make_shared<CoreGen>("c", f.log);
  second->err = errors::New("c fails too");
  mgr.Modules["c"] = second;
  r = mgr.ExportGenesisForModules(f.ctx, cdc, {"b", "c", "a"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "genesis export error in c: c fails too");
}

// Every task reads on a branch of its own. The caller's store is one whose
// reads change it: tasks sharing it would race (ThreadSanitizer).
TEST(ModuleGenesis, ExportReadsOnABranchPerTask) {
  Fixture f;
  framework::codec::ProtoCodec cdc;
  auto root = framework::store::cachemulti::NewFromKVStore({{f.key, std::make_shared<ReadFillingStore>(nullptr)}});
  const Context ctx = f.ctx.WithMultiStore(root);
  std::map<std::string, ModulePtr> modules;
  std::vector<std::string> names;
  StartLine start(8);
  for (char c = 'a'; c < 'a' + 8; ++c) {
    names.emplace_back(1, c);
    modules[names.back()] = std::make_shared<KeyReader>(names.back(), f.log, f.key, start);
  }
  std::string want = "\"";
  for (int i = 0; i < 32; ++i) want += "=k" + std::to_string(i);
  want += "\"";
  auto mgr = NewManagerFromMap(modules);
  auto out = mgr.ExportGenesisForModules(ctx, cdc, names);
  ASSERT_TRUE(out) << out.error().Message();
  for (const auto& name : names) EXPECT_EQ(out->at(name), want) << name;
}

TEST(ModuleGenesis, BasicManagerAndCoreAdaptor) {
  Fixture f;
  framework::codec::ProtoCodec cdc;
  auto core = std::make_shared<CoreGen>("core", f.log);
  auto aci = std::make_shared<ACIGen>("aci", f.log, ValidatorUpdates{Update(4)});
  auto plain = std::make_shared<Plain>("plain", f.log);
  auto basic = NewBasicManagerFromManager({{"core", core}, {"aci", aci}, {"plain", plain}}, {});

  auto def = basic.DefaultGenesis(cdc);
  EXPECT_EQ(def.at("core"), "{\n  \"a_first\": \"x\"\n}");
  EXPECT_EQ(def.at("aci"), "{\"n\":1}");
  EXPECT_EQ(def.at("plain"), "");  // an empty section for a module without genesis

  // A core module without a section: the decoding error of empty input.
  auto missing = basic.ValidateGenesis(cdc, nullptr, {{"aci", "{}"}});
  EXPECT_TRUE(missing);
  f.log->lines.clear();
  EXPECT_FALSE(basic.ValidateGenesis(cdc, nullptr, {{"aci", "{}"}, {"core", R"({"a_first":true})"}}));
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"validate aci {}", "validate core a_first=true", "validate core z_last none"}));

  // Init and export through the adaptor.
  auto* adapted = dynamic_cast<HasACIGenesis*>(basic.Modules.at("core").get());
  ASSERT_NE(adapted, nullptr);
  f.log->lines.clear();
  EXPECT_TRUE(adapted->InitGenesis(f.ctx, cdc, R"({"z_last":[]})").empty());
  EXPECT_EQ(f.log->lines, (std::vector<std::string>{"init core a_first none", "init core z_last=[]"}));
  EXPECT_EQ(adapted->ExportGenesis(f.ctx, cdc), "null");
  try {
    adapted->InitGenesis(f.ctx, cdc, "[]");
    ADD_FAILURE() << "a section that is no object aborts";
  } catch (const errors::Panic&) {
  }
  auto* adaptedAci = dynamic_cast<HasACIGenesis*>(basic.Modules.at("aci").get());
  ASSERT_EQ(adaptedAci->InitGenesis(f.ctx, cdc, "{}").size(), 1u);
  EXPECT_EQ(dynamic_cast<HasACIGenesis*>(basic.Modules.at("plain").get())->ExportGenesis(f.ctx, cdc), "");
}

}  // namespace
}  // namespace framework::types::module
