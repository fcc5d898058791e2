/*
 * Ties the ACI listener to the generic plugin client. NewStreamingPlugin is the node's path: it
 * reads the command line from the environment, starts a client, and unwraps the listener that
 * Dispense returns. ListenerGRPCPlugin serves both ends, registering a service over Impl in the
 * plugin and wrapping a channel in the node.
 */
#include "framework/store/streaming/streaming.h"

#include <grpcpp/grpcpp.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "framework/store/streaming/grpc_client.h"
#include "framework/store/streaming/grpc_server.h"
#include "framework/store/streaming/plugin_logger.h"

namespace framework::store::streaming {

plugin::HandshakeConfig Handshake() {
  return plugin::HandshakeConfig{kACIListenerProtocolVersion, std::string(kACIListenerMagicCookieKey),
                                 std::string(kACIListenerMagicCookieValue)};
}

const std::map<std::string, plugin::HandshakeConfig>& HandshakeMap() {
  // Allocated once and not freed, so references stay valid even during static destruction.
  static const auto* m = new std::map<std::string, plugin::HandshakeConfig>{{"aci", Handshake()}};
  return *m;
}

plugin::PluginSet PluginMap() { return plugin::PluginSet{{"aci", std::make_shared<ListenerGRPCPlugin>()}}; }

ListenerGRPCPlugin::ListenerGRPCPlugin() = default;
ListenerGRPCPlugin::ListenerGRPCPlugin(std::shared_ptr<ACIListener> impl) : Impl(std::move(impl)) {}
ListenerGRPCPlugin::~ListenerGRPCPlugin() = default;

errors::Error ListenerGRPCPlugin::GRPCServer(grpc::ServerBuilder& server) {
  if (Impl == nullptr) return errors::New("the ACI listener plugin has no implementation");
  // The builder keeps only a raw pointer, so this object must outlive the server. A second call
  // would destroy the first service.
  service_ = std::make_unique<streaming::GRPCServer>(Impl);
  server.RegisterService(service_.get());
  return errors::Error();
}

errors::Result<std::any> ListenerGRPCPlugin::GRPCClient(std::shared_ptr<grpc::Channel> conn,
                                                        std::shared_ptr<plugin::Client> owner) {
  // Declared as the interface pointer because any_cast matches the exact stored type. The owner
  // goes along so that the listener keeps the plugin client alive.
  std::shared_ptr<ACIListener> client = std::make_shared<streaming::GRPCClient>(std::move(conn), std::move(owner));
  return std::any(std::move(client));
}

std::string GetPluginEnvKey(std::string_view name) {
  std::string upper(name);
  // toupper is undefined for negative char values, hence the cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return fmt::format("{}_{}", "HALVORO_SDK", upper);
}

errors::Result<std::shared_ptr<ACIListener>> NewStreamingPlugin(std::string_view name, std::string_view logLevel) {
  auto logger = NewPluginLogger(fmt::format("plugin.{}", name), ParsePluginLogLevel(logLevel));
  const char* line = std::getenv(GetPluginEnvKey(name).c_str());

  plugin::ClientConfig config;
  // An unknown name is not rejected here; it keeps the default handshake.
  auto hs = HandshakeMap().find(std::string(name));
  if (hs != HandshakeMap().end()) config.Handshake = hs->second;
  config.Plugins = PluginMap();
  config.Command = plugin::ParseCommand(line != nullptr ? line : "");
  config.Logger = logger;
  config.AllowedProtocols = {"netrpc", "grpc"};

  auto client = plugin::Client::New(std::move(config));
  if (errors::Error err = client->Start()) return errors::Fail(err);
  auto raw = client->Dispense(name);
  if (!raw) return errors::Fail(raw.error());
  // The pointer form yields null on a type mismatch instead of throwing.
  auto* listener = std::any_cast<std::shared_ptr<ACIListener>>(&*raw);
  if (listener == nullptr || *listener == nullptr)
    return errors::Fail(errors::Newf("plugin {} is not an ACI listener", name));
  return *listener;
}

void cleanupAndExit() {
  // _Exit runs no destructors and flushes no stdio buffers, so both jobs are done by hand first.
  plugin::CleanupClients();
  std::fflush(nullptr);
  // No static destructors: library threads may still be running.
  std::_Exit(1);
}

}  // namespace framework::store::streaming
