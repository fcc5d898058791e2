// Remote node addresses as the RPC clients accept them (tcp://, http://,
// https://, ws://, wss://, unix://, with optional user information), and
// where a client dials for each.
//
// A remote may carry a password: every text meant for people (errors, log
// lines, String forms) shows it through RedactRemote, never as given.
// Plain values; nothing here is shared between threads.
#ifndef ENGINE_RPC_JSONRPC_CLIENT_REMOTE_H_
#define ENGINE_RPC_JSONRPC_CLIENT_REMOTE_H_

#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::client {

using framework::errors::Error;
using framework::errors::Result;

// The parts of a URL, as far as the clients use them.
struct URL {
  std::string Scheme;  // lower case; empty when none was given
  bool HasUserInfo = false;
  std::string Username;  // unescaped
  std::string Password;  // unescaped
  std::string Host;      // with the port when one was given
  std::string RawPath;   // the path as written (escaped form)
  std::string RawQuery;
  std::string Fragment;
  std::string Opaque;  // "scheme:rest" without "//"
};

// Parses a URL; malformed escapes, control characters, a bad port or a
// colon in the first segment of a relative URL fail. The error text never
// repeats the input.
Result<URL> ParseURL(std::string_view text);

// The remote's text with the password (if any) replaced by "xxxxx"; works
// on texts that do not parse, too.
std::string RedactRemote(std::string_view remote);

struct parsedURL {
  URL url;
  bool isUnixSocket = false;

  // Host (with port) then the escaped path; for a Unix socket every "/"
  // becomes ".", so that the socket path can stand as the host of the POST
  // address.
  std::string GetTrimmedHostWithPath() const;
  // The socket path for a Unix socket; otherwise the host, with ":80" or
  // ":443" added for http/ws and https/wss when it has no port.
  std::string GetDialAddress() const;
};

// A missing scheme becomes "tcp".
Result<parsedURL> newParsedURL(std::string_view remote);

// Where every connection of a client goes, whatever host the HTTP layer
// asks for: the network ("tcp", "unix", or another scheme that no dialer
// knows) and the dial address.
struct DialTarget {
  std::string network;
  std::string address;
};

// http, https, ws and wss dial TCP; unix dials the socket path.
Result<DialTarget> makeHTTPDialer(std::string_view remote);

}  // namespace engine::rpc::jsonrpc::client

#endif  // ENGINE_RPC_JSONRPC_CLIENT_REMOTE_H_
