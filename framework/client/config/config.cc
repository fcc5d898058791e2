#include "framework/client/config/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/config/config.h"
#include "engine/rpc/client/client.h"
#include "engine/rpc/client/http/http.h"
#include "engine/libs/tempfile/tempfile.h"
#include "framework/cli/settings.h"
#include "framework/client/zarv_rpc.h"

namespace framework::client::config {

namespace {

using engine::config::TomlString;

// The reader's variable of a key; without a reader the application's.
std::string envName(const cli::Settings* reader, const std::string& key) {
  if (reader != nullptr) return reader->EnvName(key);
  std::string out = "QUORVANE_";
  for (char c : key) out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

ClientConfig DefaultConfig() { return ClientConfig{}; }

std::string RenderConfigFile(const ClientConfig& c) {
  const std::string row(79, '#');
  std::string out = "# This is a TOML config file.\n# For more information, see https://github.com/toml-lang/toml\n\n";
  out += row + "\n###" + std::string(27, ' ') + "Client Configuration" + std::string(28, ' ') + "###\n" + row + "\n\n";
  out += "# The network chain ID\nchain-id = " + TomlString(c.ChainID) + "\n";
  out += "# The keyring's backend, where the keys are stored (os|file|kwallet|pass|test|memory)\n";
  out += "keyring-backend = " + TomlString(c.KeyringBackend) + "\n";
  out += "# Default key name, if set, defines the default key to use for signing transaction when the --from flag "
         "is not specified\n";
  out += "keyring-default-keyname = " + TomlString(c.KeyringDefaultKeyName) + "\n";
  out += "# CLI output format (text|json)\noutput = " + TomlString(c.Output) + "\n";
  out += "# <host>:<port> to Zarvik RPC interface for this chain\nnode = " + TomlString(c.Node) + "\n";
  out += "# Transaction broadcasting mode (sync|async)\nbroadcast-mode = " + TomlString(c.BroadcastMode) + "\n\n";
  return out;
}

errors::Error writeConfigToFile(const std::string& path, const ClientConfig& config) {
  return engine::libs::tempfile::WriteFileAtomic(path, RenderConfigFile(config), 0600);
}

errors::Result<ClientConfig> getClientConfig(const std::string& config_dir, const cli::Settings* reader,
                                             const Getenv& getenv) {
  const std::string path = config_dir + "/client.toml";
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::Fail(errors::Newf("open {}: {}", path, std::strerror(errno)));
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = cli::ParseConfigTOML(text.str());
  if (!parsed) return errors::Fail(errors::Wrapf(parsed.error(), "While parsing config {}", path));
  ClientConfig c;
  const std::pair<const char*, std::string*> fields[] = {
      {"chain-id", &c.ChainID},     {"keyring-backend", &c.KeyringBackend}, {"keyring-default-keyname", &c.KeyringDefaultKeyName},
      {"output", &c.Output},        {"node", &c.Node},                      {"broadcast-mode", &c.BroadcastMode},
  };
  for (const auto& [key, field] : fields) {
    auto it = parsed->find(key);
    if (it == parsed->end()) continue;
    *field = it->second;
    const std::string var = envName(reader, key);
    const char* env = getenv ? getenv(var.c_str()) : std::getenv(var.c_str());
    if (env != nullptr) *field = env;
  }
  return c;
}

ReadResult ReadFromClientConfig(Context ctx, const Getenv& getenv) {
  const std::string dir = ctx.HomeDir + "/config";
  const std::string path = dir + "/client.toml";
  ClientConfig conf = DefaultConfig();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return {std::move(ctx), errors::Newf("couldn't make client config: mkdir {}: {}", dir, ec.message())};
    if (!ctx.ChainID.empty()) conf.ChainID = ctx.ChainID;
    if (auto err = writeConfigToFile(path, conf)) {
      return {std::move(ctx), errors::Wrap(err, "could not write client config to the file")};
    }
  }
  auto read = getClientConfig(dir, ctx.ConfigReader.get(), getenv);
  if (!read) return {std::move(ctx), errors::Wrap(read.error(), "couldn't get client config")};
  ctx.OutputFormat = read->Output;
  ctx.ChainID = read->ChainID;
  ctx.KeyringDir = ctx.HomeDir;
  ctx.KeyringDefaultKeyName = read->KeyringDefaultKeyName;
  auto kr = NewKeyringFromBackend(ctx, read->KeyringBackend);
  if (!kr) return {std::move(ctx), errors::Wrap(kr.error(), "couldn't get keyring")};
  ctx.Keyring = std::move(*kr);
  auto rpc = engine::rpc::client::http::HTTP::New(read->Node, "/websocket");
  if (!rpc) return {std::move(ctx), errors::Wrap(rpc.error(), "couldn't get client from nodeURI")};
  ctx.NodeURI = read->Node;
  ctx.Client = NewZarvRPC(std::shared_ptr<engine::rpc::client::Client>(std::move(*rpc)));
  ctx.BroadcastMode = read->BroadcastMode;
  return {std::move(ctx), {}};
}

}  // namespace framework::client::config
