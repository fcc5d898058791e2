// The chain module end to end over a memory store: its messages, query,
// genesis, provider and REST route.
#include <google/protobuf/util/json_util.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/baseapp/baseapp.h"
#include "framework/baseapp/grpcrouter.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/runtime/container/registry.h"
#include "framework/runtime/services/store.h"
#include "framework/server/api/gateway.h"
#include "framework/store/cachemulti/store.h"
#include "framework/store/db/memdb.h"
#include "framework/store/dbadapter/store.h"
#include "framework/types/context.h"
#include "framework/types/simulation/types.h"
#include "framework/x/auth/codec/bech32_codec.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "olvenar/types/types.pb.h"
#include "quorvane/quorvane/module/v1/module.pb.h"
#include "quorvane/quorvane/v1/query.pb.h"
#include "quorvane/quorvane/v1/tx.pb.h"
#include "x/quorvane/keeper/query_server.h"
#include "x/quorvane/module/module.h"

namespace x::quorvane::module {
namespace {

namespace ft = ::framework::types;
namespace qpb = ::quorvane::quorvane::v1;
using framework::codec::MessagePtr;
using framework::codec::ServiceDesc;

// Computed outside the code under test (SHA-256 of the name, first 20
// bytes, bech32 under "halvoro").
constexpr char kGov[] = "halvoro10d07y265gmmuvt4z0w9aw880jnsr700jq3n3xu";
constexpr char kMint[] = "halvoro1m3h30wlvsf8llruxtpukdvsy0km2kum8jz8vh0";
constexpr char kOther[] = "halvoro1pyysjzgfpyysjzgfpyysjzgfpyysjzgf8g5m7k";  // 20 bytes of 0x09

// Keeps the descriptors in the order they are registered, so the tests can address a service by
// index: 0 is Msg and 1 is Query.
struct Registrar final : framework::codec::ServiceRegistrar {
  std::vector<ServiceDesc> descs;
  void RegisterService(const ServiceDesc& d) override { descs.push_back(d); }
};

// One module over its own fresh memory store. Members are initialised in declaration order, and
// that order matters: root mounts the store under key, and out is built by Provide, which reads
// key and ac.
struct Fixture {
  std::shared_ptr<framework::store::types::KVStoreKey> key = framework::store::types::NewKVStoreKey("quorvane");
  std::shared_ptr<framework::store::cachemulti::Store> root = framework::store::cachemulti::NewStore(
      framework::store::cachemulti::StoreMap{{key, framework::store::dbadapter::NewStore(framework::store::db::NewMemDB())}});
  ft::Context ctx = ft::NewContext(root, olvenar::types::Header(), false, framework::core::NewNopLogger());
  std::shared_ptr<const keeper::AddressCodec> ac = framework::x::auth::codec_::NewBech32Codec("halvoro");
  ModuleOutputs out;
  Registrar services;

  // An empty authority leaves the choice to the module, which then expects kGov. A registration
  // error is thrown, so no test runs with half its services.
  explicit Fixture(std::string authority = "") : out(Provide(std::move(authority))) {
    if (auto err = out.Module->RegisterServices(services)) throw framework::errors::Panic(err);
  }
  // Runs from the constructor's initialiser list, before services exists, so it may read only
  // members declared above out. The last two inputs are null; the tests here work without them.
  ModuleOutputs Provide(std::string authority) const {
    auto cfg = std::make_shared<ModuleConfig>();
    cfg->set_authority(std::move(authority));
    return ProvideModule(ModuleInputs{cfg, framework::runtime::services::NewKVStoreService(key),
                                      framework::codec::ProtoCodec(), ac, nullptr, nullptr});
  }
  // Hands out a copy, so a handler gets its own context object while its writes still land in
  // root, where Dump sees them.
  framework::core::RequestContextRef Ref() const { return std::make_shared<ft::Context>(ctx); }
  // Calls a handler directly with the message, without routing or encoding. A bad index or an
  // unknown method name throws instead of returning an error result, so a misspelt name cannot
  // pass for the refusal a test expects.
  framework::errors::Result<MessagePtr> Run(size_t service, const std::string& method,
                                            const google::protobuf::Message& req) const {
    for (const auto& m : services.descs.at(service).Methods) {
      if (m.MethodName == method) return m.Exec(Ref(), req);
    }
    throw framework::errors::Panic(std::string("no method ") + method);
  }
  // Reads the whole store, both bounds being open, straight from root. A missing value and an
  // empty one both come out as "", so the presence of an entry shows only in its key.
  std::vector<std::pair<std::string, std::string>> Dump() const {
    std::vector<std::pair<std::string, std::string>> v;
    auto s = root->GetKVStore(key);
    for (auto it = s->Iterator(std::nullopt, std::nullopt); it->Valid(); it->Next()) {
      v.emplace_back(std::string(it->Key()), std::string(it->Value().value_or("")));
    }
    return v;
  }
};

// Returns the panic's text for comparison. The marker "<no panic>" makes a call that returns
// normally fail the comparison; other exception types pass through to the test.
template <typename F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const framework::errors::Panic& p) {
    return p.text();
  }
  return "<no panic>";
}

TEST(QuorvaneModule, ServicesInOrderAndPrintJobKeepsNothing) {
  Fixture f;
  ASSERT_EQ(f.services.descs.size(), 2u);
  EXPECT_EQ(f.services.descs[0].ServiceName, "quorvane.quorvane.v1.Msg");
  EXPECT_EQ(f.services.descs[1].ServiceName, "quorvane.quorvane.v1.Query");

  // Genesis goes first so that the store holds one entry; the later comparison then shows that a
  // print job neither adds to nor alters existing state.
  f.out.Module->InitGenesis(f.ctx, framework::codec::ProtoCodec(), R"({"params":{}})");
  const auto before = f.Dump();
  // The item is stored under its 10-byte prefix with an empty value.
  EXPECT_EQ(before, (std::vector<std::pair<std::string, std::string>>{{"p_quorvane", ""}}));

  qpb::MsgCreatePrintJob job;
  job.set_creator(kOther);
  auto resp = f.Run(0, "CreatePrintJob", job);
  ASSERT_TRUE(resp) << resp.error().Message();
  // The cast on a reference throws if the handler answers with another type. The id is 0 because
  // no job is kept or counted.
  EXPECT_EQ(dynamic_cast<const qpb::MsgCreatePrintJobResponse&>(**resp).job_id(), 0u);
  EXPECT_EQ(f.Dump(), before);

  job.set_creator("halvoro1bad");
  auto bad = f.Run(0, "CreatePrintJob", job);
  ASSERT_FALSE(bad);
  // rfind with position 0 is a prefix test: only the module's own wording is fixed, and the
  // address codec's detail after it may vary.
  EXPECT_EQ(bad.error().Message().rfind("invalid creator address: ", 0), 0u) << bad.error().Message();
}

// Each row pairs a configured authority with a sender. For example, "mint" resolves to kMint, so a
// message from kMint is accepted, while an empty setting resolves to kGov and refuses kOther.
TEST(QuorvaneModule, UpdateParamsOnlyFromTheAuthority) {
  struct Case {
    std::string configured, sender;
    std::string err;  // empty: accepted
  } cases[] = {
      {"", kGov, ""},
      {"gov", kGov, ""},  // a module name: its module address
      {"mint", kMint, ""},
      {kOther, kOther, ""},  // a bech32 address as given
      {"", kOther,
       std::string("invalid authority; expected ") + kGov + ", got " + kOther +
           ": expected gov account as only signer for proposal message"},
      {kOther, kGov,
       std::string("invalid authority; expected ") + kOther + ", got " + kGov +
           ": expected gov account as only signer for proposal message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.configured + " / " + c.sender);
    // A new fixture per row starts from an empty store, so the entry counts below speak of this
    // one message only.
    Fixture f(c.configured);
    qpb::MsgUpdateParams msg;
    msg.set_authority(c.sender);
    auto r = f.Run(0, "UpdateParams", msg);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      // Accepted parameters are written even though no genesis ran: the store goes from no entries
      // to one.
      EXPECT_EQ(f.Dump().size(), 1u);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.err);
    // The refusal wraps a registered error, and the wrapping must keep its codespace and code,
    // since callers can match on those rather than on the text.
    auto info = framework::errors::ACIInfo(r.error(), false);
    EXPECT_EQ(info.codespace, "quorvane");
    EXPECT_EQ(info.code, 1100u);
    EXPECT_TRUE(f.Dump().empty());
  }
  Fixture f;
  qpb::MsgUpdateParams msg;
  // A sender that is not an address at all gets a different message from a well-formed address
  // that is merely the wrong one.
  msg.set_authority("not-an-address");
  auto r = f.Run(0, "UpdateParams", msg);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message().rfind("invalid authority address: ", 0), 0u) << r.error().Message();
}

// With nothing stored the query answers with empty parameters, whereas exporting genesis from the
// same state panics.
TEST(QuorvaneModule, QueryAndRestRouteBeforeAnyWrite) {
  Fixture f;
  auto r = f.Run(1, "Params", qpb::QueryParamsRequest());
  ASSERT_TRUE(r) << r.error().Message();
  const auto& params = dynamic_cast<const qpb::QueryParamsResponse&>(**r);
  // Presence and content are checked apart: the field must be set although it encodes to zero
  // bytes, which is why the REST body reads {"params":{}} and not {}.
  EXPECT_TRUE(params.has_params());
  EXPECT_EQ(params.params().ByteSizeLong(), 0u);

  auto server = keeper::NewQueryServer(f.out.QuorvaneKeeper);
  // Run takes a reference and cannot pass a null request, so the server is called directly here.
  // Status 3 is gRPC's InvalidArgument.
  auto none = server->Params(f.Ref(), nullptr);
  ASSERT_FALSE(none);
  auto st = framework::errors::GRPCStatusOf(none.error());
  EXPECT_EQ(st.code, 3u);
  EXPECT_EQ(st.message, "invalid request");

  auto router = std::make_shared<framework::baseapp::GRPCQueryRouter>(framework::codec::ProtoCodec());
  router->RegisterService(f.services.descs[1]);
  // The optional number is ignored: every request is served from the fixture's current state.
  framework::server::api::Gateway gw(router, [&f](std::optional<int64_t>) {
    return framework::errors::Result<framework::core::RequestContextRef>(f.Ref());
  });
  framework::server::api::Request req;
  // The path starts with a capital Q, unlike the service name, and has to match as written.
  req.Path = "/Quorvane/quorvane/v1/params";
  auto resp = gw.Handle(req);
  EXPECT_EQ(resp.Status, 200);
  EXPECT_EQ(resp.Body, R"({"params":{}})");
}

TEST(QuorvaneModule, Genesis) {
  Fixture f;
  AppModule& m = *f.out.Module;
  const framework::codec::ProtoCodec cdc;
  EXPECT_EQ(m.DefaultGenesis(cdc), R"({"params":{}})");
  // An error converts to true when set, so EXPECT_FALSE means the default section is valid.
  EXPECT_FALSE(m.ValidateGenesis(cdc, nullptr, m.DefaultGenesis(cdc)));
  // 7 is valid JSON but not an object, so decoding the section fails before its contents can be
  // validated.
  auto bad = m.ValidateGenesis(cdc, nullptr, R"({"params":7})");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad.Message().rfind("failed to unmarshal quorvane genesis state: ", 0), 0u) << bad.Message();

  // Must run before the successful InitGenesis below: the panic depends on the parameter item
  // never having been written.
  EXPECT_EQ(PanicText([&] { m.ExportGenesis(f.ctx, cdc); }),
            "failed to export quorvane genesis state: collections: not found: key 'no_key' of type "
            "google/protobuf/quorvane.quorvane.v1.Params");
  EXPECT_EQ(PanicText([&] { m.InitGenesis(f.ctx, cdc, "{"); }).rfind("failed to unmarshal quorvane genesis state: ", 0),
            0u);
  // The failed attempt above does not block this one, and the section comes back out exactly as it
  // went in.
  m.InitGenesis(f.ctx, cdc, R"({"params":{}})");
  EXPECT_EQ(m.ExportGenesis(f.ctx, cdc), R"({"params":{}})");
  EXPECT_EQ(m.Name(), "quorvane");
  EXPECT_EQ(m.ConsensusVersion(), 1u);
}

TEST(QuorvaneModule, AutoCLIOptions) {
  Fixture f;
  std::string json;
  google::protobuf::util::JsonPrintOptions opts;
  // Keeps names such as rpc_method; the printer's default would give rpcMethod and the expected
  // text would not match.
  opts.preserve_proto_field_names = true;
  ASSERT_TRUE(google::protobuf::util::MessageToJsonString(*f.out.Module->AutoCLIOptions(), &json, opts).ok());
  // Fields at their default are not printed, so skip shows up only for UpdateParams, the one
  // command that is hidden.
  EXPECT_EQ(json,
            R"j({"tx":{"service":"quorvane.quorvane.v1.Msg","rpc_command_options":[)j"
            R"j({"rpc_method":"UpdateParams","skip":true},)j"
            R"j({"rpc_method":"CreatePrintJob","use":"create-print-job [file-hash] [printer]",)j"
            R"j("short":"Send a create-print-job tx",)j"
            R"j("positional_args":[{"proto_field":"file_hash"},{"proto_field":"printer"}]}],)j"
            R"j("enhance_custom_command":true},)j"
            R"j("query":{"service":"quorvane.quorvane.v1.Query","rpc_command_options":[)j"
            R"j({"rpc_method":"Params","use":"params","short":"Shows the parameters of the module"}]}})j");
}

TEST(QuorvaneModule, Simulation) {
  Fixture f;
  AppModule& m = *f.out.Module;
  framework::codec::ProtoCodec cdc;
  // Fixed seeds make the run repeatable. The accounts have their own generator, so creating them
  // does not advance r.
  framework::types::simulation::Rand r(9), ar(1);
  framework::types::simulation::SimulationState state;
  // The state holds plain pointers to cdc and r, so both locals must outlive every use of it.
  state.Cdc = &cdc;
  state.Rand = &r;
  state.Accounts = framework::types::simulation::RandomAccounts(ar, 3);
  m.GenerateGenesisState(state);
  EXPECT_EQ(state.GenState.at("quorvane"), R"j({"params":{}})j");
  EXPECT_TRUE(m.ProposalMsgs(state).empty());
  framework::types::simulation::StoreDecoderRegistry decoders;
  m.RegisterStoreDecoder(decoders);
  EXPECT_TRUE(decoders.empty());

  struct Case {
    framework::types::simulation::AppParams params;
    // Without an override the weight is 100; the text "7" under the module's key yields 7.
    int weight;
  } cases[] = {{{}, 100}, {{{"op_weight_msg_quorvane", "7"}}, 7}};
  for (const auto& c : cases) {
    state.AppParams = c.params;
    auto ops = m.WeightedOperations(state);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0]->Weight(), c.weight);
  }
  auto op = m.WeightedOperations(state)[0]->Op();
  auto app = framework::baseapp::NewBaseApp("sim", framework::core::NewNopLogger(), framework::store::db::NewMemDB(),
                                            nullptr);
  auto res = op(r, *app, f.ctx, state.Accounts, "sim");
  // OK is false while Err stays empty: the operation reports that it delivered nothing, which is
  // not a failure of the simulation.
  EXPECT_FALSE(res.Msg.OK);
  EXPECT_EQ(res.Msg.Route, "quorvane");
  EXPECT_EQ(res.Msg.Name, "/quorvane.quorvane.v1.MsgCreatePrintJob");
  EXPECT_EQ(res.Msg.Comment, "CreatePrintJob simulation not implemented");
  EXPECT_FALSE(res.Msg.Msg.has_value());
  EXPECT_FALSE(res.Err);
}

TEST(QuorvaneModule, RegistersItsProviderOnce) {
  framework::runtime::container::ModuleRegistry registry;
  RegisterModule(registry);
  // The entry is found under the full protobuf name of the module's config message, not under
  // "quorvane".
  const auto* entry = registry.Find("quorvane.quorvane.module.v1.Module");
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->Providers.size(), 1u);
  EXPECT_EQ(entry->Providers[0].Name(), "ProvideModule");
  // A second registration in the same registry panics rather than replacing the first or adding
  // another provider.
  EXPECT_THROW(RegisterModule(registry), framework::errors::Panic);
}

}  // namespace
}  // namespace x::quorvane::module
