// Streaming: registration from the node's settings and what a listener
// receives from FinalizeBlock and Commit.
#include <gtest/gtest.h>

#include <unordered_map>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/testutil/fixture.h"
#include "framework/baseapp/testutil_test.h"
#include "framework/baseapp/streaming.h"
#include "olvenar/aci/types.pb.h"

namespace framework::baseapp {
namespace {

using server::types::MapAppOptions;
using testing::RecordingLogger;
using testutil::Account;
using testutil::Fixture;
using testutil::FixtureOptions;

using testutil::kFrom;
using testutil::kTo;

// Copies what the two streaming hooks pass in, so a test can compare it after the block is done.
// The data is stored before `fail` is looked at, so a failing recorder still shows what was
// delivered to it.
class Recorder final : public store::types::ACIListener {
 public:
  bool fail = false;
  std::vector<olvenar::aci::RequestFinalizeBlock> requests;
  std::vector<olvenar::aci::ResponseFinalizeBlock> responses;
  std::vector<std::vector<store::types::StoreKVPair>> changes;
  errors::Error ListenCommit(const core::RequestContext&, const olvenar::aci::ResponseCommit&,
                             const std::vector<store::types::StoreKVPair>& change_set) override {
    changes.push_back(change_set);
    return fail ? errors::New("listener down") : errors::Error();
  }
  errors::Error ListenFinalizeBlock(const core::RequestContext&, const olvenar::aci::RequestFinalizeBlock& req,
                                    const olvenar::aci::ResponseFinalizeBlock& res) override {
    requests.push_back(req);
    responses.push_back(res);
    return fail ? errors::New("listener down") : errors::Error();
  }
};

// Maps store names to the fixture's own key objects. ExposeStoreKeys and both registration calls
// look the configured names up in this map.
std::map<std::string, store::types::StoreKeyRef> Keys(const Fixture& f) {
  return {{"ante", f.AnteKey}, {"bank", f.BankKey}, {"dogs", f.DogsKey}, {"params", f.ParamsKey}};
}

TEST(ACIStreaming, ExposedStores) {
  Fixture f;
  // The expected lists fix the rules: "*" in either position exposes every store in the map, an
  // unknown name is dropped without an error, the result is sorted by name whatever order was
  // asked for, and a name given twice comes back twice.
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> exposed;
  } cases[] = {
      {{"*", "bank"}, {"ante", "bank", "dogs", "params"}},
      {{"bank", "*"}, {"ante", "bank", "dogs", "params"}},
      {{"nowhere"}, {}},
      {{"dogs", "nowhere", "bank"}, {"bank", "dogs"}},
      {{"dogs", "bank", "dogs"}, {"bank", "dogs", "dogs"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const auto& key : ExposeStoreKeys(c.names, Keys(f))) got.push_back(key->Name());
    EXPECT_EQ(got, c.exposed) << ::testing::PrintToString(c.names);
  }
}

TEST(ACIStreaming, ListenerGetsBlocksAndChanges) {
  // The failing pass must deliver the same data and the same block result as the healthy one; the
  // logged errors are the one difference checked.
  for (bool failing : {false, true}) {
    auto logger = std::make_shared<RecordingLogger>();
    Fixture f(FixtureOptions().WithFakeAnte().WithLogger(logger));
    auto listener = std::make_shared<Recorder>();
    listener->fail = failing;
    MapAppOptions opts;
    // Just "bank" is exposed, although the fake ante handler writes to the "ante" store in the
    // same block.
    opts.Set("streaming.aci.keys", std::vector<std::string>{"bank"});
    // With this flag set and `fail` true, the test still expects FinalizeBlock and Commit to
    // succeed.
    opts.Set("streaming.aci.stop-node-on-err", true);
    ASSERT_FALSE(RegisterStreamingListener(f.App(), opts, std::shared_ptr<store::types::ACIListener>(listener), Keys(f)));
    EXPECT_TRUE(f.App().StreamingManager().StopNodeOnErr);
    ASSERT_TRUE(f.App().InitChain(f.InitChainRequest(1, {{kFrom, 100}})));
    // The transfer of 30 out of 100 rewrites the sender's genesis entry to 70 and creates the
    // recipient's entry with 30. The sender is thus written twice, by InitChain and by the block,
    // but the change set checked below holds its key once.
    const auto block = Fixture::Block(1, {f.SendTx(kFrom, kTo, 30)});
    auto res = f.App().FinalizeBlock(block);
    ASSERT_TRUE(res);  // a failing listener never stops the block
    ASSERT_TRUE(f.App().Commit());
    ASSERT_EQ(listener->requests.size(), 1u);
    // Requests and responses are compared in serialized form, which covers all their fields at
    // once.
    EXPECT_EQ(listener->requests[0].SerializeAsString(), block.SerializeAsString());
    EXPECT_EQ(listener->responses[0].SerializeAsString(), res->SerializeAsString());
    ASSERT_EQ(listener->changes.size(), 1u);
    std::set<std::string> stores;
    for (const auto& kv : listener->changes[0]) stores.insert(kv.StoreKey);
    EXPECT_EQ(stores, std::set<std::string>{"bank"});  // the ante and params writes not exposed
    EXPECT_EQ(listener->changes[0].size(), 2u);         // the genesis balance and the recipient's, once each
    // The change set was taken.
    EXPECT_TRUE(f.App().CommitMultiStore()->PopStateCache().empty());
    // A hook's failure shows up as one error line per hook, in call order: FinalizeBlock first,
    // then Commit.
    const auto lines = logger->At(core::LogLevel::kError);
    if (failing) {
      EXPECT_EQ(lines, (std::vector<std::string>{
                           "ListenFinalizeBlock listening hook failed module=baseapp height=1 err=listener down",
                           "Commit listening hook failed module=baseapp height=1 err=listener down"}));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(ACIStreaming, RegisterFromSettings) {
  // std::any remembers the exact static type it is built from, so the recorder is held as a
  // pointer to the ACIListener interface and not as a shared_ptr<Recorder>.
  auto listener = std::shared_ptr<store::types::ACIListener>(std::make_shared<Recorder>());
  // The first case lists its services out of order in an unordered_map, so the expected order pa,
  // pb, pm, pz has to come from sorting the service names aci, beta, mid, zeta. The case with " pa
  // " expects the loader to be given "pa", without the blanks around it.
  struct Case {
    const char* name;
    std::any table;
    std::map<std::string, std::string> plugins;  // service -> plugin setting
    std::any loaded;                              // what the loader answers; empty: it fails
    std::vector<std::string> loads;               // the plugins loaded, in order
    std::string err;
    bool registered;
  } cases[] = {
      {"services in name order", std::unordered_map<std::string, std::any>{{"zeta", {}}, {"aci", {}}, {"mid", {}}, {"beta", {}}},
       {{"zeta", "pz"}, {"aci", "pa"}, {"mid", "pm"}, {"beta", "pb"}}, listener, {"pa", "pb", "pm", "pz"}, "", true},
      {"blank plugins load nothing", std::map<std::string, std::any>{{"aci", {}}, {"other", {}}},
       {{"aci", "  \t"}}, listener, {}, "", false},
      {"no table", std::any(), {}, listener, {}, "", false},
      {"a plugin that fails to load", std::map<std::string, std::any>{{"aci", {}}}, {{"aci", " pa "}}, std::any(),
       {"pa"}, "failed to load streaming plugin: no such plugin", false},
      {"a plugin that is no listener", std::map<std::string, std::any>{{"aci", {}}}, {{"aci", "pa"}}, std::any(42),
       {"pa"}, "failed to register streaming plugin unexpected plugin type int", false},
  };
  for (const Case& c : cases) {
    Fixture f;
    MapAppOptions opts;
    // The case without a table leaves "streaming" unset altogether, which must count as nothing to
    // register and not as an error.
    if (c.table.has_value()) opts.Set("streaming", c.table);
    for (const auto& [service, plugin] : c.plugins) opts.Set("streaming." + service + ".plugin", plugin);
    opts.Set("streaming.aci.keys", std::string("bank"));
    opts.Set("log_level", std::string("debug"));
    std::vector<std::string> loads;
    // The loader captures `loads` and `c` by reference. Registration runs within the same
    // iteration, so both are still alive when it is called.
    f.App().SetStreamingPluginLoader(
        [&](std::string_view name, std::string_view level) -> errors::Result<StreamingPlugin> {
          // The level comes from the "log_level" setting above, so this checks that the setting is
          // handed on to the loader.
          EXPECT_EQ(level, "debug");
          loads.emplace_back(name);
          // An empty `loaded` plays the plugin that cannot be loaded. Its name has been noted by
          // then, so `loads` shows the attempt as well.
          if (!c.loaded.has_value()) return errors::Fail(errors::New("no such plugin"));
          return StreamingPlugin(std::in_place, c.loaded);
        });
    errors::Error err = RegisterStreamingServices(f.App(), opts, Keys(f));
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.name;
    EXPECT_EQ(loads, c.loads) << c.name;
    // In the first case four plugins are loaded, yet one registered listener is expected. After an
    // error the list must be empty.
    EXPECT_EQ(f.App().StreamingManager().ACIListeners.size(), c.registered ? 1u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace framework::baseapp
