// ConnSet: the transport's registry of connections that passed its filters,
// keyed by the text of each connection's remote endpoint ("ip:port"), with
// the IPs its host resolved to. Safe from any thread: lookups take the read
// lock, changes the write lock.
#ifndef ENGINE_P2P_CONN_SET_H_
#define ENGINE_P2P_CONN_SET_H_

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/libs/net/ip.h"
#include "engine/p2p/conn/stream.h"

namespace engine::p2p {

class ConnSet {
 public:
  virtual ~ConnSet() = default;
  // Whether a connection with the same remote endpoint is registered.
  virtual bool Has(const conn::NetConn& c) const = 0;
  // Whether any registered connection has `ip` among its IPs (either form
  // of an IPv4 address).
  virtual bool HasIP(const engine::libs::net::IP& ip) const = 0;
  virtual void Remove(const conn::NetConn& c) = 0;
  // Forgets the connection whose remote endpoint text is `addr`.
  virtual void RemoveAddr(const std::string& addr) = 0;
  // Registers (or replaces) the connection under its remote endpoint.
  virtual void Set(std::shared_ptr<conn::NetConn> c, std::vector<engine::libs::net::IP> ips) = 0;
};

class connSet final : public ConnSet {
 public:
  bool Has(const conn::NetConn& c) const override;
  bool HasIP(const engine::libs::net::IP& ip) const override;
  void Remove(const conn::NetConn& c) override;
  void RemoveAddr(const std::string& addr) override;
  void Set(std::shared_ptr<conn::NetConn> c, std::vector<engine::libs::net::IP> ips) override;

 private:
  struct connSetItem {
    std::shared_ptr<conn::NetConn> conn;
    std::vector<engine::libs::net::IP> ips;
  };
  mutable std::shared_mutex mtx_;
  std::unordered_map<std::string, connSetItem> conns_;
};

std::shared_ptr<ConnSet> NewConnSet();

}  // namespace engine::p2p

#endif  // ENGINE_P2P_CONN_SET_H_
