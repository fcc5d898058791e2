/*
 * Cuts a listen address in two without checking either part, so "://x" gives an empty protocol
 * rather than "tcp".
 */
#include "engine/libs/net/net.h"

namespace engine::libs::net {

std::pair<std::string, std::string> ProtocolAndAddress(std::string_view listen_addr) {
  size_t at = listen_addr.find("://");
  if (at == std::string_view::npos) return {"tcp", std::string(listen_addr)};
  return {std::string(listen_addr.substr(0, at)), std::string(listen_addr.substr(at + 3))};
}

}  // namespace engine::libs::net
