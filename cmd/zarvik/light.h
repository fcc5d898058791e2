// The light command: a local RPC proxy that forwards calls to a primary
// full node and checks every answer it can against a light client, which
// cross-checks headers with witnesses. The primary and witness addresses
// are remembered in the light client's database, so that later runs need
// only the chain ID.
#ifndef CMD_ZARVIK_LIGHT_H_
#define CMD_ZARVIK_LIGHT_H_

#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine/config/config.h"
#include "engine/db/db.h"
#include "engine/rpc/jsonrpc/server/http_server.h"
#include "framework/cli/command.h"
#include "framework/errors/result.h"

namespace cmd::zarvik {

// "primary" and "witnesses" (the addresses joined with ",").
framework::errors::Error saveProviders(engine::db::DB& db, const std::string& primary, const std::string& witnesses);

// The stored primary and the stored witness text split at "," (a missing
// record gives one empty entry).
framework::errors::Result<std::pair<std::string, std::vector<std::string>>> checkForExistingProviders(
    engine::db::DB& db);

// Prints the question once, then reads lines: "y"/"Y" is yes, "n"/"N" no,
// anything else asks for one of those again. The end of the input is no.
bool confirm(const std::string& action, std::istream& in, std::ostream& out);

// The proxy's server settings: the JSON-RPC server's defaults with the
// [rpc] body and header limits, the connection limit given, and a write
// time-out one second past timeout_broadcast_tx_commit when that is 10 s or
// more.
engine::rpc::jsonrpc::server::Config proxyServerConfig(const engine::config::RPCConfig& rpc, int maxOpenConnections);

std::unique_ptr<framework::cli::Command> NewLightCmd();

}  // namespace cmd::zarvik

#endif  // CMD_ZARVIK_LIGHT_H_
