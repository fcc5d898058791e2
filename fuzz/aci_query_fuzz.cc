// ACI queries come from RPC clients through the consensus engine: any path,
// data, height and proof flag on a fixture app give a response, never an
// abort. Input: one flag byte (bit 0: prove), eight bytes of height (big
// endian), one byte of path length, the path, then the data.
#include <cstdint>
#include <string>

#include "framework/baseapp/baseapp.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/store/db/memdb.h"
#include "framework/store/types/store.h"
#include "framework/testutil/testdata/testdata.h"
#include "fuzz/fuzz_check.h"
#include "olvenar/aci/types.pb.h"
#include "olvenar/types/types.pb.h"

namespace {

namespace td = ::framework::testutil::testdata;

std::shared_ptr<framework::baseapp::BaseApp> FixtureApp() {
  auto app = framework::baseapp::NewBaseApp("fuzz", nullptr, framework::store::db::NewMemDB(), nullptr);
  auto registry = framework::codec::types::NewInterfaceRegistry();
  td::RegisterInterfaces(*registry);
  app->GetGRPCQueryRouter()->SetInterfaceRegistry(registry);
  app->GetGRPCQueryRouter()->RegisterService(td::QueryServiceDesc(std::make_shared<td::QueryServer>()));
  auto key = framework::store::types::NewKVStoreKey("acc");
  app->MountStores({key});
  FUZZ_CHECK(!app->LoadLatestVersion());
  for (int i = 0; i < 2; ++i) {
    auto branch = app->CommitMultiStore()->CacheMultiStore();
    branch->GetKVStore(key)->Set("key", "value");
    branch->Write();
    app->CommitMultiStore()->Commit();
  }
  olvenar::types::Header header;
  header.set_height(2);
  app->StateManager().SetState(framework::baseapp::ExecMode::ExecModeCheck, app->CommitMultiStore(), header, nullptr,
                               {});
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<framework::baseapp::BaseApp> app = FixtureApp();
  if (size < 10) return 0;
  olvenar::aci::RequestQuery req;
  req.set_prove((data[0] & 1) != 0);
  uint64_t h = 0;
  for (int i = 1; i <= 8; ++i) h = (h << 8) | data[i];
  req.set_height(static_cast<int64_t>(h));
  const size_t pathLen = std::min<size_t>(data[9], size - 10);
  req.set_path(std::string(reinterpret_cast<const char*>(data + 10), pathLen));
  req.set_data(std::string(reinterpret_cast<const char*>(data + 10 + pathLen), size - 10 - pathLen));
  olvenar::aci::ResponseQuery resp = app->Query(nullptr, req);
  // An error response always names its kind.
  FUZZ_CHECK(resp.code() == 0 || !resp.codespace().empty());
  return 0;
}
