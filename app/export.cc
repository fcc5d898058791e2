// The state export: every module's genesis at the last committed height
// and the engine's genesis validators from staking. Distribution and
// slashing, whose records a zero-height preparation rewrites, are not
// modules of this chain yet: the zero-height switch only sets the export
// height to 0.
#include "app/app.h"

#include "framework/core/json.h"
#include "framework/server/types/export.h"
#include "framework/x/staking/genesis.h"
#include "olvenar/types/types.pb.h"

namespace app {

framework::errors::Result<framework::server::types::ExportedApp> App::ExportAppStateAndValidators(
    bool forZeroHeight, const std::vector<std::string>& jailAllowedAddrs,
    const std::vector<std::string>& modulesToExport) {
  (void)jailAllowedAddrs;  // jailing needs validators, which this chain does not keep
  olvenar::types::Header header;
  header.set_height(Base().LastBlockHeight());
  framework::types::Context ctx = Base().NewContextLegacy(true, header);
  const int64_t height = forZeroHeight ? 0 : Base().LastBlockHeight() + 1;

  auto genesis = Runtime().ModuleManager().ExportGenesisForModules(ctx, appCodec_, modulesToExport);
  if (!genesis) return framework::errors::Fail(genesis.error());
  std::string compact = "{";
  bool first = true;
  for (const auto& [name, section] : *genesis) {
    if (!first) compact += ",";
    first = false;
    compact += framework::core::QuoteJSONString(name) + ":" + (section.empty() ? "null" : section);
  }
  compact += "}";

  // A partial list would start the exported chain with the wrong set: an
  // error exports nothing.
  auto [validators, err] = framework::x::staking::WriteValidators(ctx, *StakingKeeper);
  if (err) return framework::errors::Fail(err);

  framework::server::types::ExportedApp out;
  out.Validators = std::move(validators);
  out.AppState = framework::core::IndentJSON(compact, "", "  ");
  out.Height = height;
  out.ConsensusParams = Base().GetConsensusParams(ctx);
  return out;
}

}  // namespace app
