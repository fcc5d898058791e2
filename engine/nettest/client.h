// A client peer for tests of one node's defences: it passes the real
// handshake and then sends whatever bytes the test gives it.
#ifndef ENGINE_NETTEST_CLIENT_H_
#define ENGINE_NETTEST_CLIENT_H_

#include <chrono>
#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/libs/net/socket.h"
#include "engine/p2p/conn/secret_connection.h"
#include "engine/p2p/transport.h"
#include "engine/p2p/key.h"
#include "engine/p2p/node_info.h"

namespace engine::nettest {

// A client with its own key that upgrades a TCP connection to the node as
// a real peer would: secret connection, then the node-info exchange; what
// it sends after that is the test's, written to `sc` by hand.
struct Client {
  // The channels the client says it speaks: consensus and the mempool.
  std::string channels = std::string("\x20\x21\x22\x23\x30", 5);
  std::shared_ptr<const engine::p2p::NodeKey> key =
      std::make_shared<const engine::p2p::NodeKey>(engine::p2p::NodeKey{
          std::make_shared<const engine::crypto::ed25519::PrivKey>(engine::crypto::ed25519::GenPrivKey())});
  std::shared_ptr<engine::p2p::conn::FdConn> raw;
  std::shared_ptr<engine::p2p::conn::SecretConnection> sc;

  framework::errors::Error Connect(const engine::p2p::NetAddress& to, const std::string& chainID) {
    auto fd = engine::libs::net::DialTCP(to.DialString(), std::chrono::seconds(5));
    if (!fd) return fd.error();
    raw = std::make_shared<engine::p2p::conn::FdConn>(*fd);
    (void)raw->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    auto s = engine::p2p::conn::MakeSecretConnection(raw, *key->PrivKey);
    if (!s) return s.error();
    sc = *s;
    engine::p2p::DefaultNodeInfo info;
    info.ProtocolVersion = {8, 11, 0};
    info.DefaultNodeID = key->ID();
    info.ListenAddr = "tcp://127.0.0.1:1";
    info.Network = chainID;
    info.Version = "1.0.0";
    info.Channels = engine::libs::bytes::HexBytes(channels);
    info.Moniker = "client";
    auto theirs = engine::p2p::handshake(engine::p2p::HandshakeConnOver(sc), std::chrono::seconds(10), info);
    if (!theirs) return theirs.error();
    return raw->SetDeadline({});
  }
  // Reads (and drops) what the node sends until it closes the connection;
  // false when it has not after `limit`.
  bool WaitClosed(std::chrono::seconds limit = std::chrono::seconds(30)) {
    (void)raw->SetReadDeadline(std::chrono::steady_clock::now() + limit);
    char buf[4096];
    for (;;) {
      auto r = sc->Read(buf, sizeof(buf));
      if (r.err) return !framework::errors::Is(r.err, engine::p2p::conn::ErrTimeout);
    }
  }
};

}  // namespace engine::nettest

#endif  // ENGINE_NETTEST_CLIENT_H_
