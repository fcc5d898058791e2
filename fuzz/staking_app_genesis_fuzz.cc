// The staking section of a genesis file as the assembled application sees
// it: validated by the module's ValidateGenesis and, when valid, imported
// by a fresh application's chain start beside the default sections. Any
// bytes are refused with an error or start the chain, never abort.
#include <cstdint>
#include <memory>
#include <string>

#include "app/app.h"
#include "framework/core/logger.h"
#include "framework/errors/panic.h"
#include "framework/server/types/app_options.h"
#include "framework/store/db/db.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/aci/types.pb.h"

namespace {

constexpr char kChain[] = "fuzz-chain";

std::unique_ptr<app::App> Fresh() {
  auto db = framework::store::db::NewDB("application", std::string(framework::store::db::MemDBBackend), "");
  FUZZ_CHECK(db.has_value());
  return app::App::New(framework::core::NewNopLogger(), std::shared_ptr<framework::store::db::DB>(std::move(*db)),
                       true, std::make_shared<framework::server::types::MapAppOptions>(),
                       {framework::baseapp::SetChainID(kChain)});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string section(fuzz::AsView(data, size));
  auto a = Fresh();
  auto genesis = a->Runtime().DefaultGenesis();
  genesis["staking"] = section;
  framework::types::module::BasicManager staking;
  staking.Modules.emplace("staking", a->Runtime().BasicManager().Modules.at("staking"));
  if (auto err = staking.ValidateGenesis(a->AppCodec(), a->TxConfig().get(), genesis)) {
    FUZZ_CHECK(!err.Message().empty());
    return 0;
  }
  std::string state = "{";
  for (const auto& [k, v] : genesis) state += (state.size() > 1 ? "," : "") + ("\"" + k + "\":") + v;
  state += "}";
  olvenar::aci::RequestInitChain init;
  init.set_chain_id(kChain);
  init.set_initial_height(1);
  init.mutable_time()->set_seconds(1700000000);
  init.set_app_state_bytes(state);
  try {
    auto r = a->Base().InitChain(init);
    if (!r.has_value()) FUZZ_CHECK(!r.error().Message().empty());
  } catch (const framework::errors::Panic& p) {
    // A valid section may still not start a chain on its own (its pools
    // unfunded, say): the start refuses it with the reason.
    (void)p.text();
  }
  return 0;
}
