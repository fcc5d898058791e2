// The listeners a remote signer dials: TCP with the secret connection, a
// Unix domain socket, or TCP with the Noise channel restricted to one
// signer identity. Each accepts within 3 s and hands out connections whose
// every read and write first sets its own 5 s deadline.
//
// Addresses: "tcp://host:port" or a bare "host:port", "unix://<path>",
// "noise://<signer peer id>@<IP>:<port>".
//
// tcp:// accepts any signer identity: its secret connection encrypts, but
// the key learnt in the handshake is compared with nothing, and the node's
// own key on it is made afresh for every listener, so the signer cannot pin
// it either. Whoever reaches the port first is asked to sign; the signer
// client's answer check (signer_client.h) keeps such a stranger from
// deciding what the node signs. noise:// pins the signer's identity.
//
// The Unix socket file is made 0600 before the socket listens, whatever
// the process's umask: no other local user can connect and answer as the
// signer.
#ifndef ENGINE_PRIVVAL_SIGNER_LISTENER_H_
#define ENGINE_PRIVVAL_SIGNER_LISTENER_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/crypto/crypto.h"
#include "engine/libs/log/logger.h"
#include "engine/libs/net/socket.h"
#include "engine/lp2p/keys.h"
#include "engine/lp2p/noise/noise.h"
#include "engine/privval/signer_endpoint.h"

namespace engine::privval {

inline constexpr std::chrono::milliseconds kListenerTimeoutAccept{3000};
inline constexpr std::chrono::milliseconds kListenerTimeoutReadWrite{5000};

// A connection whose Read and Write each set their own deadline `timeout`
// ahead first; everything else goes straight to the connection.
class TimeoutConn final : public engine::p2p::conn::NetConn {
 public:
  TimeoutConn(NetConnPtr conn, std::chrono::milliseconds timeout) : conn_(std::move(conn)), timeout_(timeout) {}
  engine::p2p::conn::IOResult Read(char* buf, size_t n) override;
  engine::p2p::conn::IOResult Write(std::string_view data) override;
  Error Close() override { return conn_->Close(); }
  std::string LocalAddr() const override { return conn_->LocalAddr(); }
  std::string RemoteAddr() const override { return conn_->RemoteAddr(); }
  Error SetDeadline(engine::p2p::conn::Deadline t) override { return conn_->SetDeadline(t); }
  Error SetReadDeadline(engine::p2p::conn::Deadline t) override { return conn_->SetReadDeadline(t); }
  Error SetWriteDeadline(engine::p2p::conn::Deadline t) override { return conn_->SetWriteDeadline(t); }

 private:
  NetConnPtr conn_;
  std::chrono::milliseconds timeout_;
};

// The connection a listener is handshaking on, so that Close can end it.
class HandshakeSlot {
 public:
  // False once closed: the caller closes `c` itself.
  bool Set(NetConnPtr c);
  void Clear();
  void CloseAll();

 private:
  std::mutex mu_;
  NetConnPtr conn_;
  bool closed_ = false;
};

// Accepts TCP connections and runs the secret connection over each, as the
// holder of `secret_conn_key` (ed25519).
class TCPSignerListener final : public SignerListener {
 public:
  TCPSignerListener(std::unique_ptr<engine::libs::net::TCPListener> ln, engine::crypto::PrivKeyPtr secret_conn_key)
      : ln_(std::move(ln)), key_(std::move(secret_conn_key)) {}
  framework::errors::Result<NetConnPtr> Accept() override;
  Error Close() override;
  std::string Addr() const override { return ln_->Addr(); }

  std::chrono::milliseconds timeoutAccept = kListenerTimeoutAccept;
  std::chrono::milliseconds timeoutReadWrite = kListenerTimeoutReadWrite;

 private:
  std::unique_ptr<engine::libs::net::TCPListener> ln_;
  engine::crypto::PrivKeyPtr key_;
  HandshakeSlot handshake_;
};

// Accepts Unix-socket connections, unencrypted.
class UnixSignerListener final : public SignerListener {
 public:
  explicit UnixSignerListener(std::unique_ptr<engine::libs::net::UnixListener> ln) : ln_(std::move(ln)) {}
  framework::errors::Result<NetConnPtr> Accept() override;
  Error Close() override { return ln_->Close(); }
  std::string Addr() const override { return ln_->Addr(); }

  std::chrono::milliseconds timeoutAccept = kListenerTimeoutAccept;
  std::chrono::milliseconds timeoutReadWrite = kListenerTimeoutReadWrite;

 private:
  std::unique_ptr<engine::libs::net::UnixListener> ln_;
};

class NoiseSignerListener;
using NoiseListenerOption = std::function<void(NoiseSignerListener&)>;
NoiseListenerOption NoiseListenerLogger(engine::libs::log::LoggerRef logger);

// Accepts TCP connections and secures them with the Noise handshake as the
// libp2p identity of the node's key; a signer whose peer ID is not in the
// allowed set (when the set is not empty) is logged ("privval: rejecting
// non-allowlisted signer peer") and disconnected: "privval: signer peer
// <id> not allowlisted". A failed handshake: "privval: noise handshake:
// <cause>".
class NoiseSignerListener final : public SignerListener {
 public:
  // "privval: noise identity: <cause>" when the key has no libp2p form.
  static framework::errors::Result<std::unique_ptr<NoiseSignerListener>> New(
      std::unique_ptr<engine::libs::net::TCPListener> ln, engine::crypto::PrivKeyPtr key,
      const std::vector<engine::lp2p::PeerID>& allowed, std::vector<NoiseListenerOption> options = {});
  framework::errors::Result<NetConnPtr> Accept() override;
  Error Close() override;
  std::string Addr() const override { return ln_->Addr(); }
  const engine::lp2p::PeerID& ID() const { return identity_.ID(); }

  std::chrono::milliseconds timeoutAccept = kListenerTimeoutAccept;
  std::chrono::milliseconds timeoutReadWrite = kListenerTimeoutReadWrite;
  engine::libs::log::LoggerRef logger;

 private:
  NoiseSignerListener(std::unique_ptr<engine::libs::net::TCPListener> ln, engine::lp2p::Identity identity)
      : ln_(std::move(ln)), identity_(std::move(identity)) {}
  std::unique_ptr<engine::libs::net::TCPListener> ln_;
  engine::lp2p::Identity identity_;
  std::set<std::string> allowed_;  // peer ID bytes
  HandshakeSlot handshake_;
};

// (peer ID, "host:port" as written) of a "noise://" address. Checks, in
// order: "privval: not a noise address: <addr quoted>", "privval: noise
// address missing peer id: <quoted>" (the last "@" separates),
// "privval: invalid host:port in noise address <quoted>: <cause>",
// "privval: noise address host must be an IP literal, got <host quoted>",
// "privval: invalid port <port quoted> in noise address <quoted>" (0 to
// 65535), "privval: invalid peer id <text quoted>: <cause>".
framework::errors::Result<std::pair<engine::lp2p::PeerID, std::string>> ParseNoiseAddr(std::string_view addr);

// An endpoint over the listener the address names: "noise://" addresses
// with the node's key as the Noise identity and the address's peer ID as
// the one allowed signer; everything else through NewSignerListener. The
// endpoint logs with "module" "privval".
framework::errors::Result<std::shared_ptr<SignerListenerEndpoint>> NewSignerListenerFromAddr(
    std::string_view addr, engine::crypto::PrivKeyPtr node_key, engine::libs::log::LoggerRef logger,
    std::vector<SignerListenerEndpointOption> options = {});
// "tcp" (a fresh ed25519 secret-connection key per listener) and "unix"
// addresses; any other protocol: "wrong listen address: expected either
// 'tcp' or 'unix' protocols, got <protocol>".
framework::errors::Result<std::shared_ptr<SignerListenerEndpoint>> NewSignerListener(
    std::string_view addr, engine::libs::log::LoggerRef logger, std::vector<SignerListenerEndpointOption> options = {});

}  // namespace engine::privval

#endif  // ENGINE_PRIVVAL_SIGNER_LISTENER_H_
