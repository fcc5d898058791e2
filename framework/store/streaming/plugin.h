// A small plugin framework: the node starts a plugin executable as a managed
// child process, checks a handshake with it and talks to it over gRPC on a
// Unix domain socket.
//
// Starting (Client::Start):
//  - The executable is run directly with execve: no shell, the arguments are
//    the command's white-space separated words taken literally. A name
//    without a slash is looked up in PATH.
//  - The node creates a private directory (mode 0700) and passes it in the
//    environment variable kSocketDirEnv, together with the handshake's
//    magic-cookie pair. The plugin refuses to run without the right cookie.
//  - The plugin listens on a socket (mode 0600) inside that directory and
//    writes one handshake line to its standard output:
//      <core protocol version>|<plugin protocol version>|unix|<socket path>|grpc
//    The node checks every field (core version kCoreProtocolVersion, the
//    handshake's protocol version, a socket of this user inside the private
//    directory, an allowed protocol that this framework speaks) and connects.
//  - Every wait is bounded by the start timeout; a plugin that exits early or
//    never answers gives an error and is reaped, never a hang.
//
// Stopping: Kill closes the plugin's standard input (its signal to shut down),
// waits briefly, then kills it, reaps it and removes the private directory.
// A Client kills its plugin when destroyed; CleanupClients kills every live
// client of the process.
//
// The plugin's standard error is the node's; its standard output is read only
// for the handshake line (Serve sends later output to standard error).
//
// gRPC types are only forward-declared here; the plugin kinds' hooks are
// written in .cc files that include the gRPC headers.
#ifndef FRAMEWORK_STORE_STREAMING_PLUGIN_H_
#define FRAMEWORK_STORE_STREAMING_PLUGIN_H_

#include <sys/types.h>

#include <any>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/logger.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace grpc {
class Channel;
class ServerBuilder;
}  // namespace grpc

namespace framework::store::streaming::plugin {

inline constexpr int kCoreProtocolVersion = 1;
// Names the private socket directory in the plugin's environment.
inline constexpr std::string_view kSocketDirEnv = "HALVORO_PLUGIN_SOCKET_DIR";
// The socket's name inside that directory.
inline constexpr std::string_view kSocketName = "plugin.sock";

// What the node and a plugin agree on before they talk: a protocol version
// and an environment pair that marks the process as started by the node.
struct HandshakeConfig {
  uint32_t ProtocolVersion = 0;
  std::string MagicCookieKey;
  std::string MagicCookieValue;
};

class Client;

// One kind of plugin: how the plugin serves it and how the node wraps the
// connection into an object of its own.
class Plugin {
 public:
  virtual ~Plugin() = default;
  // Plugin side: registers the kind's services on the server being built.
  // The plugin object outlives the server.
  virtual errors::Error GRPCServer(grpc::ServerBuilder& server) = 0;
  // Node side: the object the node uses; `owner` is the managed client that
  // runs the process, for the object to keep alive.
  virtual errors::Result<std::any> GRPCClient(std::shared_ptr<grpc::Channel> conn, std::shared_ptr<Client> owner) = 0;
};

using PluginSet = std::map<std::string, std::shared_ptr<Plugin>>;

// An executable and its argument list; Args[0] is the program name.
struct Cmd {
  std::string Path;
  std::vector<std::string> Args;
};

// Splits a command line on white space, without any other interpretation
// (no quotes, escapes, variables or globbing). Empty for blank text.
Cmd ParseCommand(std::string_view line);

struct ClientConfig {
  HandshakeConfig Handshake;
  PluginSet Plugins;
  Cmd Command;
  std::shared_ptr<core::Logger> Logger;
  // Protocols the node accepts; this framework speaks "grpc" only.
  std::vector<std::string> AllowedProtocols{"grpc"};
  // Bounds the wait for the handshake line and for the connection.
  std::chrono::milliseconds StartTimeout{10000};
  // After standard input is closed, how long the plugin gets to exit.
  std::chrono::milliseconds KillGrace{2000};
};

// Checks a handshake line (without its line end) and returns the socket path
// it names. The path must be the socket name inside `socketDir`.
errors::Result<std::string> ParseHandshakeLine(std::string_view line, const HandshakeConfig& handshake,
                                               const std::vector<std::string>& allowedProtocols,
                                               std::string_view socketDir);

// A managed plugin process. Thread-safe.
class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::shared_ptr<Client> New(ClientConfig config);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the process, checks the handshake and connects. Once only.
  errors::Error Start();
  // The node-side object of the plugin kind `name`.
  errors::Result<std::any> Dispense(std::string_view name);
  // Ends the process (see above). Idempotent.
  void Kill();
  // Whether the process has ended (it is reaped if so).
  bool Exited();
  pid_t Pid() const;
  std::string SocketPath() const;
  std::string SocketDir() const;

 private:
  explicit Client(ClientConfig config);
  errors::Error StartLocked();
  void KillLocked();
  bool ReapLocked(bool block);
  void Cleanup();

  ClientConfig config_;
  mutable std::mutex mu_;
  bool started_ = false;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  int stdinFd_ = -1;  // our end of the plugin's standard input
  std::string dir_;
  std::string socketPath_;
  std::shared_ptr<grpc::Channel> channel_;
};

// Kills every live client of this process.
void CleanupClients();

struct ServeConfig {
  HandshakeConfig Handshake;
  PluginSet Plugins;
};

// Plugin side: checks the cookie, serves the plugins on the socket the node
// asked for, writes the handshake line and serves until standard input ends.
// Returns the process exit status (0 after a normal shutdown, 1 on error).
int Serve(const ServeConfig& config);

}  // namespace framework::store::streaming::plugin

#endif  // FRAMEWORK_STORE_STREAMING_PLUGIN_H_
