// The consensus module through the engine: genesis parameters stored under
// the module's key, read back for every block, changed by the authority's
// message and served by the query; the provider and the command options.
#include "framework/x/consensus/module/module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/baseapp/testutil/fixture.h"
#include "engine/types/params.h"
#include "framework/core/hex.h"
#include "framework/types/context.h"
#include "framework/version/version.h"
#include "olvenar/types/types.pb.h"
#include "framework/x/consensus/types/types.h"
#include "framework/runtime/services/events.h"
#include "framework/runtime/services/store.h"
#include "halvoro/consensus/module/v1/module.pb.h"
#include "olvenar/aci/types.pb.h"

namespace framework::x::consensus::module {
namespace {

namespace bt = ::framework::baseapp::testutil;
namespace cpb = ::halvoro::consensus::v1;

// Computed outside the code under test: "Consensus" in hex; the "gov"
// module address and 20 bytes of 0x09 in bech32 under "halvoro".
constexpr char kParamsKeyHex[] = "436f6e73656e737573";
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
constexpr char kA[] = "halvoro1pyysjzgfpyysjzgfpyysjzgfpyysjzgf8g5m7k";

// Msg services to the message router, the rest to the query router.
struct Registrar final : codec::ServiceRegistrar {
  baseapp::BaseApp* app;
  void RegisterService(const codec::ServiceDesc& d) override {
    if (d.ServiceName.ends_with(".Msg")) {
      app->GetMsgServiceRouter()->RegisterService(d);
    } else {
      app->GetGRPCQueryRouter()->RegisterService(d);
    }
  }
};

struct Node {
  std::shared_ptr<store::types::KVStoreKey> key = store::types::NewKVStoreKey("consensus");
  ModuleOutputs out = ProvideModule(ModuleInputs{nullptr, codec::ProtoCodec(), runtime::services::NewKVStoreService(key),
                                                 std::make_shared<runtime::services::EventService>()});
  bt::Fixture f{bt::FixtureOptions()
                    .WithoutParamStore()
                    .WithFakeAnte()
                    .WithInterfaces([this](codec::types::InterfaceRegistry& reg) { out.Module->RegisterInterfaces(reg); })
                    .WithConfigure([this](baseapp::BaseApp& app) {
    app.MountStores({key});
    Registrar r;
    r.app = &app;
    if (auto err = out.Module->RegisterServices(r)) throw errors::Panic(err);
    out.BaseAppOption(app);
  })};

  // A full update from the sender; auth names `next` when given.
  core::Bytes UpdateTx(const std::string& sender, const char* next = nullptr, int64_t max_bytes = 2222222) {
    const olvenar::types::ConsensusParams d = ::engine::types::DefaultConsensusParams().ToProto();
    auto m = std::make_shared<cpb::MsgUpdateParams>();
    m->set_authority(sender);
    *m->mutable_block() = d.block();
    m->mutable_block()->set_max_bytes(max_bytes);
    *m->mutable_evidence() = d.evidence();
    *m->mutable_validator() = d.validator();
    if (next != nullptr) m->mutable_auth()->set_authority(next);
    return f.Encode(*f.NewTx({m}));
  }
  std::string Raw(std::string_view k) {
    return std::string(f.App().CommitMultiStore()->GetKVStore(key)->Get(k).value_or(""));
  }
  olvenar::types::ConsensusParams Committed() {
    olvenar::types::ConsensusParams p;
    EXPECT_TRUE(p.ParseFromString(Raw(consensus::types::ParamsKey)));
    return p;
  }
  olvenar::aci::ResponseFinalizeBlock Block(int64_t h, const std::vector<core::Bytes>& txs) {
    auto r = f.App().FinalizeBlock(bt::Fixture::Block(h, txs));
    EXPECT_TRUE(r) << r.error().Message();
    EXPECT_TRUE(f.App().Commit());
    return r ? *r : olvenar::aci::ResponseFinalizeBlock();
  }
};

TEST(ConsensusParamsStore, GenesisStoredUnderItsKeyAndAuthorityFollowsIt) {
  Node n;
  auto req = n.f.InitChainRequest(1);
  ASSERT_TRUE(n.f.App().InitChain(req));
  // Blocks with no transaction: the genesis parameters are in the store
  // after the first commit, under the one key.
  n.Block(1, {});
  EXPECT_EQ(std::string(consensus::types::ParamsKey), core::DecodeHex(kParamsKeyHex).value());
  const auto genesis = n.Committed();
  EXPECT_EQ(genesis.block().max_gas(), req.consensus_params().block().max_gas());
  EXPECT_EQ(genesis.block().max_bytes(), req.consensus_params().block().max_bytes());
  size_t keys = 0;
  for (auto it = n.f.App().CommitMultiStore()->GetKVStore(n.key)->Iterator(std::nullopt, std::nullopt); it->Valid();
       it->Next()) {
    ++keys;
  }
  EXPECT_EQ(keys, 1u);

  // The governance account hands the authority to A.
  auto b2 = n.Block(2, {n.UpdateTx(kGov, kA)});
  ASSERT_EQ(b2.tx_results(0).code(), 0u) << b2.tx_results(0).log();
  EXPECT_EQ(n.Committed().authority().authority(), kA);

  // The next block reads the stored authority: gov is refused, A passes.
  auto b3 = n.Block(3, {n.UpdateTx(kGov, nullptr, 3333333), n.UpdateTx(kA, nullptr, 4444444)});
  EXPECT_NE(b3.tx_results(0).code(), 0u);
  EXPECT_NE(b3.tx_results(0).log().find(std::string("invalid authority: expected ") + kA + ", got " + kGov),
            std::string::npos)
      << b3.tx_results(0).log();
  ASSERT_EQ(b3.tx_results(1).code(), 0u) << b3.tx_results(1).log();
  EXPECT_EQ(n.Committed().block().max_bytes(), 4444444);
  EXPECT_EQ(n.Committed().authority().authority(), kA);
}

TEST(ConsensusModule, ThroughTheEngine) {
  Node n;
  ASSERT_TRUE(n.f.App().InitChain(n.f.InitChainRequest(1)));
  n.Block(1, {});
  // The application version an upgrade would have raised: set through the
  // engine's parameter store, as the upgrade's version setter does.
  auto p = n.Committed();
  p.mutable_version()->set_app(3);
  const auto ctx = framework::types::NewContext(n.f.App().CommitMultiStore(), olvenar::types::Header(), false, nullptr);
  ASSERT_FALSE(n.out.Keeper.ParamStore()->Set(ctx, p));
  n.f.App().CommitMultiStore()->Commit();
  auto b = n.Block(3, {n.UpdateTx(kGov)});
  ASSERT_EQ(b.tx_results(0).code(), 0u) << b.tx_results(0).log();
  EXPECT_EQ(n.Committed().version().app(), 3u);
  EXPECT_EQ(n.Committed().block().max_bytes(), 2222222);
  bool event = false;
  for (const auto& e : b.tx_results(0).events()) event |= e.type() == "update_consensus_params";
  EXPECT_TRUE(event);

  // The query answers the whole stored record.
  olvenar::aci::RequestQuery q;
  q.set_path("/halvoro.consensus.v1.Query/Params");
  auto r = n.f.App().Query(nullptr, q);
  ASSERT_EQ(r.code(), 0u) << r.log();
  cpb::QueryParamsResponse resp;
  ASSERT_TRUE(resp.ParseFromString(r.value()));
  EXPECT_EQ(resp.params().SerializeAsString(), n.Committed().SerializeAsString());
}

TEST(ConsensusModule, ProviderAndOptions) {
  struct Case {
    std::string configured, authority;
  } cases[] = {{"", kGov}, {"gov", kGov}, {kA, kA}};
  for (const auto& c : cases) {
    auto cfg = std::make_shared<ModuleConfig>();
    cfg->set_authority(c.configured);
    auto out = ProvideModule(ModuleInputs{cfg, codec::ProtoCodec(),
                                          runtime::services::NewKVStoreService(store::types::NewKVStoreKey("consensus")),
                                          std::make_shared<runtime::services::EventService>()});
    EXPECT_EQ(out.Keeper.GetAuthority(), c.authority) << c.configured;
    EXPECT_EQ(out.Module->Name(), "consensus");
    EXPECT_EQ(out.Module->ConsensusVersion(), 1u);
  }
  auto o = AutoCLIOptions();
  EXPECT_EQ(o->query().service(), "halvoro.consensus.v1.Query");
  EXPECT_EQ(o->query().rpc_command_options(0).use(), "params");
  ASSERT_TRUE(o->query().sub_commands().contains("zarv"));
  EXPECT_EQ(o->query().sub_commands().at("zarv").service(), "halvoro.base.olvenar.v1beta1.Service");
  const auto& up = o->tx().rpc_command_options(0);
  EXPECT_EQ(up.use(), "update-params-proposal [params]");
  EXPECT_TRUE(up.gov_proposal());
  ASSERT_EQ(up.positional_args_size(), 4);
  EXPECT_EQ(up.positional_args(3).proto_field(), "aci");
  EXPECT_EQ(up.example(), version::DefaultBuildSettings().AppName + " tx consensus update-params-proposal '{ params }'");
}

}  // namespace
}  // namespace framework::x::consensus::module
