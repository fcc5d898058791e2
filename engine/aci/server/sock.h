// Stream sockets for the application servers: listening, dialling (tests and
// benchmarks play the engine's side), and buffered streams over a socket.
#ifndef ENGINE_ACI_SERVER_SOCK_H_
#define ENGINE_ACI_SERVER_SOCK_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/libs/protoio/io.h"
#include "framework/errors/result.h"

namespace engine::aci::server {

// "<op>: <the system's text of err>" ("write: broken pipe").
framework::errors::Error SysError(std::string_view op, int err);

// A listening socket on (network, address); errors read
// "listen <network> <address>: <step>: <reason>".
framework::errors::Result<int> Listen(std::string_view network, std::string_view address);
// A connected socket; errors read "dial <network> <address>: <reason>".
framework::errors::Result<int> Dial(std::string_view network, std::string_view address);
// "<network>://<address>" of a bound socket (the real port for tcp).
std::string LocalAddr(int fd, std::string_view network);

// Reads through a buffer of `size` bytes; a read larger than the buffer goes
// straight to the socket when the buffer is empty. The end of the stream
// (or a socket shut down for reading) reads as 0 bytes.
class SocketReader final : public engine::libs::protoio::InStream {
 public:
  SocketReader(int fd, size_t size) : fd_(fd), buf_(size, '\0') {}
  framework::errors::Result<size_t> Read(char* out, size_t n) override;

 private:
  int fd_;
  std::string buf_;
  size_t pos_ = 0, end_ = 0;
};

// Writes through a buffer of `size` bytes: a write that does not fit pushes
// the buffer out first. Flush pushes out what is buffered. Writing to a
// socket the peer has closed fails (no SIGPIPE).
class SocketWriter final : public engine::libs::protoio::OutStream {
 public:
  SocketWriter(int fd, size_t size) : fd_(fd), cap_(size) { buf_.reserve(size); }
  framework::errors::Error Write(std::string_view data) override;
  framework::errors::Error Flush();

 private:
  framework::errors::Error send(std::string_view data);
  int fd_;
  size_t cap_;
  std::string buf_;
};

}  // namespace engine::aci::server

#endif  // ENGINE_ACI_SERVER_SOCK_H_
