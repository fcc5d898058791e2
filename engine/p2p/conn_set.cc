#include "engine/p2p/conn_set.h"

#include <mutex>

namespace engine::p2p {

std::shared_ptr<ConnSet> NewConnSet() { return std::make_shared<connSet>(); }

bool connSet::Has(const conn::NetConn& c) const {
  std::shared_lock lock(mtx_);
  return conns_.contains(c.RemoteAddr());
}

bool connSet::HasIP(const engine::libs::net::IP& ip) const {
  std::shared_lock lock(mtx_);
  for (const auto& [key, item] : conns_) {
    for (const auto& known : item.ips) {
      if (known.Equal(ip)) return true;
    }
  }
  return false;
}

void connSet::Remove(const conn::NetConn& c) {
  std::unique_lock lock(mtx_);
  conns_.erase(c.RemoteAddr());
}

void connSet::RemoveAddr(const std::string& addr) {
  std::unique_lock lock(mtx_);
  conns_.erase(addr);
}

void connSet::Set(std::shared_ptr<conn::NetConn> c, std::vector<engine::libs::net::IP> ips) {
  std::string key = c->RemoteAddr();
  std::unique_lock lock(mtx_);
  conns_[std::move(key)] = connSetItem{std::move(c), std::move(ips)};
}

}  // namespace engine::p2p
