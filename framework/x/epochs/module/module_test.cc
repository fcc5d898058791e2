// The epochs module through the engine (genesis at InitChain, the advance in
// FinalizeBlock, the query after Commit), its hook installation, genesis
// checks, command options and random genesis.
#include "framework/x/epochs/module/module.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/baseapp/testutil/fixture.h"
#include "framework/errors/panic.h"
#include "framework/runtime/services/store.h"
#include "framework/types/simulation/rand.h"
#include "framework/x/epochs/simulation/genesis.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace framework::x::epochs::module {
namespace {

namespace bt = ::framework::baseapp::testutil;
namespace ft = ::framework::types;
namespace epb = ::halvoro::epochs::v1beta1;

struct Registrar final : codec::ServiceRegistrar {
  baseapp::BaseApp* app;
  void RegisterService(const codec::ServiceDesc& d) override { app->GetGRPCQueryRouter()->RegisterService(d); }
};

// Each call appends one line such as "alpha end tick 1" and reports success, so tests can compare
// the exact order of calls across several hooks sharing one log. The log is borrowed and has to
// stay alive while blocks run.
struct Calls final : types::EpochHooks {
  std::string name;
  std::vector<std::string>* log;
  errors::Error AfterEpochEnd(const core::RequestContext&, std::string_view id, int64_t n) override {
    log->push_back(name + " end " + std::string(id) + " " + std::to_string(n));
    return {};
  }
  errors::Error BeforeEpochStart(const core::RequestContext&, std::string_view id, int64_t n) override {
    log->push_back(name + " start " + std::string(id) + " " + std::to_string(n));
    return {};
  }
};

// One chain wired with only the epochs module. The fixture's callbacks capture `this` and use
// `key` and `out`, so both are declared before `f` (members initialize in declaration order) and a
// Node must stay where it was built.
struct Node {
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("epochs");
  ModuleOutputs out = ProvideModule(ModuleInputs{nullptr, codec::ProtoCodec(), runtime::services::NewKVStoreService(key)});
  // Read when the chain is initialized, not when the Node is built, so a test fills it in after
  // construction and before InitChain.
  std::string genesis;
  bt::Fixture f{bt::FixtureOptions().WithConfigure([this](baseapp::BaseApp& app) {
    // This has to be the same key object the keeper's store service was built from; the module
    // reads and writes through it.
    app.MountStores({key});
    Registrar r;
    r.app = &app;
    // The callback returns nothing, so a failed registration can only surface as a throw.
    if (auto err = out.Module->RegisterServices(r)) throw errors::Panic(err);
    app.SetInitChainer([this](ft::Context ctx, const olvenar::aci::RequestInitChain&)
                           -> errors::Result<olvenar::aci::ResponseInitChain> {
      out.Module->InitGenesis(ctx, codec::ProtoCodec(), genesis);
      return olvenar::aci::ResponseInitChain();
    });
    app.SetBeginBlocker([this](ft::Context ctx) -> errors::Result<ft::BeginBlock> {
      // The hooks' and keeper's error is passed on as the block's failure; on success the events
      // gathered in the context become the block's, which is where StartNumbers finds them.
      if (auto err = out.Module->BeginBlock(ctx)) return errors::Fail(err);
      return ft::BeginBlock{ctx.EventManager()->events()};
    });
  })};

  // Asks through the application's query path rather than the keeper, so it also covers the
  // service registration done in the fixture's callback.
  epb::QueryEpochInfosResponse Infos() {
    olvenar::aci::RequestQuery q;
    q.set_path("/halvoro.epochs.v1beta1.Query/EpochInfos");
    auto r = f.App().Query(nullptr, q);
    EXPECT_EQ(r.code(), 0u) << r.log();
    epb::QueryEpochInfosResponse resp;
    EXPECT_TRUE(resp.ParseFromString(r.value()));
    return resp;
  }
};

// Collects the epoch numbers from the start events only. The values come back as the event encodes
// them, quotes included: epoch 1 is the three characters "1" with its quotes.
std::vector<std::string> StartNumbers(const olvenar::aci::ResponseFinalizeBlock& b) {
  std::vector<std::string> out;
  for (const auto& e : b.events()) {
    if (e.type() != "halvoro.epochs.v1beta1.EventEpochStart") continue;
    for (const auto& a : e.attributes()) {
      if (a.key() == "epoch_number") out.push_back(a.value());
    }
  }
  return out;
}

TEST(EpochsModule, ThroughTheEngine) {
  Node n;
  n.genesis = R"({"epochs":[{"identifier":"tick","duration":"2s"}]})";
  // An Error converts to true when there is a failure, hence ASSERT_FALSE; a Result converts to
  // true on success, hence ASSERT_TRUE on the engine calls below.
  ASSERT_FALSE(n.out.Module->ValidateGenesis(codec::ProtoCodec(), nullptr, n.genesis));
  ASSERT_FALSE(InvokeSetHooks(n.out.EpochKeeper, {}));  // none provided: an empty list
  ASSERT_TRUE(n.f.App().InitChain(n.f.InitChainRequest(1)));
  // Blocks one second apart from genesis (1700000000): the first starts
  // epoch 1, then every epoch ends once its two seconds are strictly past.
  std::vector<std::string> numbers;
  for (int64_t h = 1; h <= 7; ++h) {
    auto b = n.f.App().FinalizeBlock(bt::Fixture::Block(h, {}));
    ASSERT_TRUE(b) << b.error().Message();
    ASSERT_TRUE(n.f.App().Commit());
    for (auto& s : StartNumbers(*b)) numbers.push_back(std::to_string(h) + ":" + s);
  }
  // Block h is h seconds after genesis. Epoch 1 spans seconds 0 to 2: block 2 sits exactly on the
  // end and changes nothing, block 3 is past it. Epoch 2 then starts at second 2, not 3, so it
  // ends at 4 and block 5 starts epoch 3. Were the start taken from the block's time, the later
  // heights would drift.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1:\"1\"", "3:\"2\"", "5:\"3\"", "7:\"4\""}));
  const auto infos = n.Infos();
  ASSERT_EQ(infos.epochs_size(), 1);
  EXPECT_EQ(infos.epochs(0).current_epoch(), 4);
  EXPECT_EQ(infos.epochs(0).current_epoch_start_height(), 7);
  // The genesis JSON gave no start time, so the import filled in the chain's genesis time.
  EXPECT_EQ(infos.epochs(0).start_time().seconds(), 1700000000);

  const std::string exported = n.out.Module->ExportGenesis(
      ft::NewContext(n.f.App().CommitMultiStore(), olvenar::types::Header(), false, nullptr), codec::ProtoCodec());
  // Protobuf's JSON form writes 64-bit integers as strings, so the expected number is quoted.
  EXPECT_NE(exported.find(R"("current_epoch":"4")"), std::string::npos) << exported;
}

// With a one-second epoch, block 1 only starts epoch 1, while block 2 ends it and starts epoch 2.
// Every module hears of the end before any module hears of the next start.
TEST(EpochsModule, HooksInModuleNameOrder) {
  Node n;
  std::vector<std::string> log;
  auto hooks = [&](std::string name) {
    auto c = std::make_shared<Calls>();
    c->name = std::move(name);
    c->log = &log;
    return types::EpochHooksWrapper{c};
  };
  // "zeta" is given first on purpose: the map sorts by key, so "alpha" still has to be called
  // first.
  ASSERT_FALSE(InvokeSetHooks(n.out.EpochKeeper, {{"zeta", hooks("zeta")}, {"alpha", hooks("alpha")}}));
  n.genesis = R"({"epochs":[{"identifier":"tick","duration":"1s"}]})";
  ASSERT_TRUE(n.f.App().InitChain(n.f.InitChainRequest(1)));
  for (int64_t h = 1; h <= 2; ++h) {
    ASSERT_TRUE(n.f.App().FinalizeBlock(bt::Fixture::Block(h, {})));
    ASSERT_TRUE(n.f.App().Commit());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"alpha start tick 1", "zeta start tick 1", "alpha end tick 1",
                                           "zeta end tick 1", "alpha start tick 2", "zeta start tick 2"}));
  try {
    (void)InvokeSetHooks(n.out.EpochKeeper, {});
    // Reached only if the second call returned normally; even an empty map counts as an
    // installation.
    ADD_FAILURE() << "hooks installed twice";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "cannot set epochs hooks twice");
  }
  EXPECT_FALSE(InvokeSetHooks(nullptr, {}));
}

TEST(EpochsModule, GenesisChecks) {
  Node n;
  // The durations differ, so it is the identifier alone that makes the second entry a repeat.
  const std::string repeated = R"({"epochs":[{"identifier":"day","duration":"1s"},{"identifier":"day","duration":"2s"}]})";
  EXPECT_EQ(n.out.Module->ValidateGenesis(codec::ProtoCodec(), nullptr, repeated).Message(),
            "epoch identifier should be unique");
  auto ctx = ft::NewContext(n.f.App().CommitMultiStore(), olvenar::types::Header(), false, nullptr);
  try {
    n.out.Module->InitGenesis(ctx, codec::ProtoCodec(), repeated);
    ADD_FAILURE() << "a repeated epoch was imported";
  } catch (const errors::Panic& p) {
    // The text differs from ValidateGenesis's for the same input: here the error comes from
    // importing the second "day" into the store, where the first already is.
    EXPECT_EQ(p.text(), "epoch with identifier day already exists");
  }
  auto bad = n.out.Module->ValidateGenesis(codec::ProtoCodec(), nullptr, "{not json");
  ASSERT_TRUE(bad);
  // A search from the end limited to position 0 tests for a prefix. The rest of the message is the
  // JSON parser's own and is left open.
  EXPECT_EQ(bad.Message().rfind("failed to unmarshal epochs genesis state: ", 0), 0u) << bad.Message();

  // The default section decodes to the four default epochs.
  types::GenesisState gs;
  ASSERT_FALSE(codec::ProtoCodec().UnmarshalJSON(n.out.Module->DefaultGenesis(codec::ProtoCodec()), &gs));
  // Comparing the serialized bytes covers every field at once, including whether the zero instants
  // are present.
  EXPECT_EQ(gs.SerializeAsString(), types::DefaultGenesis().SerializeAsString());
}

TEST(EpochsModule, OptionsAndRandomGenesis) {
  auto o = AutoCLIOptions();
  EXPECT_FALSE(o->has_tx());
  EXPECT_EQ(o->query().service(), "halvoro.epochs.v1beta1.Query");
  EXPECT_TRUE(o->query().short_().empty());
  ASSERT_EQ(o->query().rpc_command_options_size(), 2);
  EXPECT_EQ(o->query().rpc_command_options(0).use(), "epoch-infos");
  EXPECT_EQ(o->query().rpc_command_options(1).use(), "current-epoch [identifier]");
  EXPECT_EQ(o->query().rpc_command_options(1).positional_args(0).proto_field(), "identifier");

  std::set<size_t> counts;
  for (int64_t seed = 0; seed < 200; ++seed) {
    // Two generators with one seed give the same sequence, so `twin` replays the draws that
    // RandomizedEpochs made. An added, dropped or reordered draw there puts the two out of step
    // and fails the checks below.
    framework::types::simulation::Rand r(seed), twin(seed);
    const auto epochs = simulation::RandomizedEpochs(r);
    // The same draws in the same order: one below 11, one below 168 each.
    const int64_t n = twin.Intn(11);
    ASSERT_EQ(static_cast<int64_t>(epochs.size()), n);
    for (int64_t i = 0; i < n; ++i) {
      EXPECT_EQ(epochs[i].identifier(), "identifier-" + std::to_string(i));
      // A draw of 0 gives 3600 seconds and a draw of 167 gives 604800, so the duration is never
      // zero.
      EXPECT_EQ(epochs[i].duration().seconds(), (twin.Intn(168) + 1) * 3600);
      EXPECT_TRUE(types::TimeFromProto(epochs[i].start_time()).IsZero());
    }
    counts.insert(epochs.size());
  }
  EXPECT_TRUE(counts.contains(0));  // no epochs at all is a possible draw
}

}  // namespace
}  // namespace framework::x::epochs::module
