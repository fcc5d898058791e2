// Every query and service method the node registers on its query router
// is reachable by anyone over gRPC, REST and ACI queries: any request bytes
// to any of them answer a response of the method's type or an error, never
// an abort. The chain's application holds one committed block with a send,
// and the transaction service sees a node that serves that block.
// Input: one byte choosing the method (modulo their number), then the
// request's bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "app/testutil_test.h"
#include "framework/client/zarv_rpc_test_util.h"
#include "engine/types/block.h"
#include "framework/client/context.h"
#include "framework/core/logger.h"
#include "framework/server/config/config.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"

namespace {

namespace rpc = ::engine::rpc::client;
namespace pb = ::google::protobuf;
constexpr char kChain[] = "fuzz-chain";

// The engine as the transaction service sees it: block 1 holds the send
// and bytes that do not decode, every hash names the send.
class FakeNode final : public framework::client::testutil::UnimplementedZarvRPC {
 public:
  explicit FakeNode(framework::core::Bytes send) : send_(std::move(send)) {}
  rpc::Result<rpc::ResultTx> Tx(const rpc::RequestContextRef&, const framework::core::Bytes&, bool) override {
    return Committed();
  }
  rpc::Result<rpc::ResultTxSearch> TxSearch(const rpc::RequestContextRef&, const std::string&, bool,
                                            std::optional<int>, std::optional<int>, const std::string&) override {
    rpc::ResultTxSearch r;
    r.Txs = {Committed()};
    r.TotalCount = 1;
    return r;
  }
  rpc::Result<rpc::ResultBlock> Block(const rpc::RequestContextRef&, std::optional<int64_t> height) override {
    engine::types::Txs txs;
    if (height.value_or(1) == 1) {
      txs.emplace_back(send_);
      txs.emplace_back(std::string("\x0a\x85\x00", 3));
    }
    return rpc::ResultBlock{engine::types::BlockID{}, engine::types::MakeBlock(height.value_or(1), std::move(txs),
                                                                               nullptr, {})};
  }
  rpc::Result<rpc::ResultBroadcastTx> BroadcastTxSync(const rpc::RequestContextRef&,
                                                      const framework::core::Bytes&) override {
    return rpc::ResultBroadcastTx{};
  }
  rpc::Result<rpc::ResultBroadcastTx> BroadcastTxAsync(const rpc::RequestContextRef&,
                                                       const framework::core::Bytes&) override {
    return rpc::ResultBroadcastTx{};
  }

 private:
  rpc::ResultTx Committed() const {
    rpc::ResultTx r;
    r.Height = 1;
    r.Tx = engine::types::Tx(send_);
    return r;
  }
  framework::core::Bytes send_;
};

struct Fixture {
  std::unique_ptr<app::App> app;
  // Every unary method of the router: its path and its response type.
  std::vector<std::pair<std::string, const pb::Message*>> methods;
};

const Fixture& TheFixture() {
  static const Fixture* f = [] {
    auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
    FUZZ_CHECK(db.has_value());
    auto* out = new Fixture;
    out->app = app::App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)),
                             true, std::make_shared<framework::server::types::MapAppOptions>(),
                             {framework::baseapp::SetChainID(kChain)});
    app::App& a = *out->app;
    const auto alice = app::testing::NewKey(1), bob = app::testing::NewKey(2);
    olvenar::aci::RequestInitChain init;
    init.set_chain_id(kChain);
    init.set_initial_height(1);
    init.set_app_state_bytes(app::testing::FundedAppState(a, alice.Text));
    FUZZ_CHECK(a.Base().InitChain(init).has_value());
    const auto send = app::testing::SignedSend(*a.TxConfig(), kChain, alice, 0, 0, bob.Text, "5");
    olvenar::aci::RequestFinalizeBlock block;
    block.set_height(1);
    block.add_txs(send);
    FUZZ_CHECK(a.Base().FinalizeBlock(block).has_value());
    FUZZ_CHECK(a.Base().Commit().has_value());

    // The services the node server adds, with what the node gives them.
    framework::client::Context ctx;
    ctx.ChainID = kChain;
    ctx.Client = std::make_shared<FakeNode>(send);
    ctx.Codec = a.AppCodec();
    ctx.InterfaceRegistry = a.InterfaceRegistry();
    ctx.TxConfig = a.TxConfig();
    ctx.LegacyLodex = a.LegacyLodex();
    a.Runtime().RegisterTxService(ctx);
    a.Runtime().RegisterNodeService(ctx, framework::server::config::DefaultConfig());

    const auto* pool = pb::DescriptorPool::generated_pool();
    for (const auto& b : a.Base().GetGRPCQueryRouter()->Bindings()) {
      const std::string name = b.Path.substr(1);
      const size_t slash = name.find('/');
      const auto* service = pool->FindServiceByName(name.substr(0, slash));
      const auto* method = service == nullptr ? nullptr : service->FindMethodByName(name.substr(slash + 1));
      const pb::Message* response =
          method == nullptr ? nullptr : pb::MessageFactory::generated_factory()->GetPrototype(method->output_type());
      out->methods.emplace_back(b.Path, response);
    }
    FUZZ_CHECK(!out->methods.empty());
    return out;
  }();
  return *f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixture& f = TheFixture();
  if (size < 1) return 0;
  const auto& [path, response] = f.methods[data[0] % f.methods.size()];
  olvenar::aci::RequestQuery req;
  req.set_path(path);
  req.set_data(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  olvenar::aci::ResponseQuery resp = f.app->Base().Query(nullptr, req);
  if (resp.code() != 0) {
    // An error says what went wrong.
    FUZZ_CHECK(!resp.log().empty());
    return 0;
  }
  if (response != nullptr) {
    std::unique_ptr<pb::Message> m(response->New());
    FUZZ_CHECK(m->ParseFromString(resp.value()));
  }
  return 0;
}
