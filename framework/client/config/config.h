// client.toml: the client's defaults (chain id, keyring backend, default
// key, output format, node address, broadcast mode), written with defaults
// the first time a command finds it missing and read into the Context on
// every run; flags given on the command line still win.
#ifndef FRAMEWORK_CLIENT_CONFIG_CONFIG_H_
#define FRAMEWORK_CLIENT_CONFIG_CONFIG_H_

#include <functional>
#include <string>

#include "framework/client/context.h"
#include "framework/errors/result.h"

namespace framework::cli {
class Settings;
}  // namespace framework::cli

namespace framework::client::config {

struct ClientConfig {
  std::string ChainID;
  std::string KeyringBackend = "os";
  std::string KeyringDefaultKeyName;
  std::string Output = "text";
  std::string Node = "tcp://localhost:26657";
  std::string BroadcastMode = "sync";
};

ClientConfig DefaultConfig();

// The file's text. Values are TOML basic strings, so a quote, a backslash
// or a line break reads back as written.
std::string RenderConfigFile(const ClientConfig& config);

// Writes the file (created or truncated) with mode 0600.
errors::Error writeConfigToFile(const std::string& path, const ClientConfig& config);

using Getenv = std::function<const char*(const char*)>;

// The file under `config_dir` over the defaults: keys missing keep their
// default, unknown keys are ignored; for a key present in the file, and only
// for such a key (so removing a line restores the default whatever the
// environment holds), the reader's variable of the key (QUORVANE_<KEY>, "-"
// as "_", without a reader) overrides it when set. `getenv` absent: the
// process environment.
errors::Result<ClientConfig> getClientConfig(const std::string& config_dir, const cli::Settings* reader,
                                             const Getenv& getenv = nullptr);

// <HomeDir>/config/client.toml into the Context: written first when missing
// (the Context's chain id, when set, as its chain id; "couldn't make client
// config: …", "could not write client config to the file: …"); read
// ("couldn't get client config: …"); then OutputFormat, ChainID,
// KeyringDir (= HomeDir), KeyringDefaultKeyName, the Keyring of the named
// backend ("couldn't get keyring: …"), NodeURI with a new engine RPC
// client for it ("couldn't get client from nodeURI: …") and BroadcastMode
// are set from it, whatever they held. On failure the Context as changed so
// far comes back with the error. The file is written before any --chain-id
// is read, so a first run's file keeps an empty chain id.
struct ReadResult {
  Context Ctx;
  errors::Error Err;
};
ReadResult ReadFromClientConfig(Context ctx, const Getenv& getenv = nullptr);

}  // namespace framework::client::config

#endif  // FRAMEWORK_CLIENT_CONFIG_CONFIG_H_
