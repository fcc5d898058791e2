// State streaming to plugin processes: the node starts the listener plugin
// named in its configuration and forwards every finalised block and every
// commit's change set to it over gRPC.
//
// The plugin's command line is the value of the environment variable
// GetPluginEnvKey(name) (for "aci": HALVORO_SDK_ACI), run directly without a
// shell (see plugin.h).
#ifndef FRAMEWORK_STORE_STREAMING_STREAMING_H_
#define FRAMEWORK_STORE_STREAMING_STREAMING_H_

#include <any>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/errors/result.h"
#include "framework/store/streaming/listener.h"
#include "framework/store/streaming/plugin.h"

namespace framework::store::streaming {

class GRPCServer;

// The handshake of ACI listener plugins, shared by the node and every
// listener plugin built for it.
inline constexpr uint32_t kACIListenerProtocolVersion = 1;
inline constexpr std::string_view kACIListenerMagicCookieKey = "HALVORO_ACI_LISTENER";
inline constexpr std::string_view kACIListenerMagicCookieValue = "AE5B81AD-71A9-4A3A-8A6E-E23DE5D1931D";
plugin::HandshakeConfig Handshake();

// Plugin name -> handshake: one entry, "aci".
const std::map<std::string, plugin::HandshakeConfig>& HandshakeMap();
// Plugin name -> plugin kind: one entry, "aci", a ListenerGRPCPlugin without
// an implementation (the node's side).
plugin::PluginSet PluginMap();

// The ACI listener plugin kind. On the plugin's side Impl is the listener
// that the service calls; the node's side leaves it empty.
class ListenerGRPCPlugin final : public plugin::Plugin {
 public:
  ListenerGRPCPlugin();
  explicit ListenerGRPCPlugin(std::shared_ptr<ACIListener> impl);
  ~ListenerGRPCPlugin() override;

  // Registers ACIListenerService over Impl (which must be set).
  errors::Error GRPCServer(grpc::ServerBuilder& server) override;
  // Wraps the connection in a GRPCClient, held as std::shared_ptr<ACIListener>.
  errors::Result<std::any> GRPCClient(std::shared_ptr<grpc::Channel> conn,
                                      std::shared_ptr<plugin::Client> owner) override;

  std::shared_ptr<ACIListener> Impl;

 private:
  std::unique_ptr<streaming::GRPCServer> service_;
};

// "HALVORO_SDK_" followed by the name in upper case.
std::string GetPluginEnvKey(std::string_view name);

// Starts the plugin `name` and returns its listener. The plugin logs through
// a logger named "plugin.<name>" on standard error at the level `logLevel`
// ("trace", "debug", "info", "warn", "error"; anything else: info). The
// plugin process lives as long as the returned listener (or until
// CleanupClients / cleanupAndExit).
errors::Result<std::shared_ptr<ACIListener>> NewStreamingPlugin(std::string_view name, std::string_view logLevel);

// Ends every plugin process this process started, then exits with status 1.
[[noreturn]] void cleanupAndExit();

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_STREAMING_H_
