// The init command: a node's home made ready for a new chain.
//
// In this order, each step's files kept when a later one fails: the node key
// and the validator key and state (created, or loaded when present; with
// --recover derived from the mnemonic typed), then the genesis file (the
// default state of every module, a chain id, the initial height, a
// consensus section with no validators and the key type asked for), then
// config.toml with the moniker, then an empty otel.yaml when there is none.
// The report goes to standard error as JSON indented one blank per level:
//   {"moniker","chain_id","node_id","gentxs_dir","app_message"}
// An existing genesis file is kept unless --overwrite is given; with it the
// file's genesis time and app hash stay.
#ifndef FRAMEWORK_X_GENUTIL_CLIENT_CLI_INIT_H_
#define FRAMEWORK_X_GENUTIL_CLIENT_CLI_INIT_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "framework/cli/command.h"
#include "framework/codec/codec.h"
#include "framework/errors/result.h"
#include "framework/types/module/module.h"

namespace framework::x::genutil::client::cli {

// The report init and collect-gentxs print.
struct PrintInfo {
  std::string Moniker;
  std::string ChainID;
  std::string NodeID;
  std::string GenTxsDir;
  std::string AppMessage;  // raw JSON, embedded as it is
};

// The report as JSON with no prefix and one blank per level (the embedded
// state re-indented the same way), then a line break, on `err`.
errors::Error displayInfo(const PrintInfo& info, std::ostream& err);

// What init needs of the application, asked for only when it runs: the
// module basics and the codec their default genesis is encoded with.
struct InitApp {
  const framework::types::module::BasicManager* Basics = nullptr;
  const framework::codec::JSONCodec* Codec = nullptr;
};
using InitAppProvider = std::function<InitApp()>;

// "init [moniker]" over the application's module basics; `default_home` is
// the default of its "home" flag.
std::unique_ptr<framework::cli::Command> InitCmd(InitAppProvider app, const std::string& default_home);

}  // namespace framework::x::genutil::client::cli

#endif  // FRAMEWORK_X_GENUTIL_CLIENT_CLI_INIT_H_
