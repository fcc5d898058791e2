/*
 * Turns the gentx list into its JSON section and back, holding each transaction as raw JSON text
 * and never looking at its members.
 */
#include "framework/x/genutil/types/genesis_state.h"

#include <map>

#include <fmt/format.h>

#include "core/genesis/json_format.h"
#include "engine/libs/json/json.h"
#include "engine/types/genesis.h"

namespace framework::x::genutil::types {

GenesisState DefaultGenesisState() { return {}; }

errors::Result<std::string> MarshalGenesisState(const GenesisState& gs) {
  std::string out = "{\"gen_txs\":[";
  for (size_t i = 0; i < gs.GenTxs.size(); ++i) {
    // A text that does not compact ends the call, so a partly built section is never returned.
    auto compact = ::core::genesis::CompactJSON(gs.GenTxs[i]);
    if (!compact) return errors::Fail(compact.error());
    if (i > 0) out += ',';
    out += *compact;
  }
  out += "]}";
  return out;
}

errors::Result<GenesisState> UnmarshalGenesisState(std::string_view json) {
  std::map<std::string, engine::types::RawJSON> members;
  if (errors::Error err = engine::libs::json::Unmarshal(json, &members)) return errors::Fail(err);
  GenesisState gs;
  // The map is sorted, so of several unknown members the error names the smallest key:
  // {"b":1,"a":2} reports a.
  for (const auto& [key, value] : members) {
    if (key != "gen_txs") return errors::Fail(errors::New(fmt::format("unknown field \"{}\"", key)));
    std::vector<engine::types::RawJSON> txs;
    if (errors::Error err = engine::libs::json::Unmarshal(value.text, &txs)) return errors::Fail(err);
    gs.GenTxs.reserve(txs.size());
    for (auto& tx : txs) gs.GenTxs.push_back(std::move(tx.text));
  }
  return gs;
}

}  // namespace framework::x::genutil::types
