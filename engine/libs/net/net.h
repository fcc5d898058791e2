// Listen addresses.
#ifndef ENGINE_LIBS_NET_NET_H_
#define ENGINE_LIBS_NET_NET_H_

#include <string>
#include <string_view>
#include <utility>

namespace engine::libs::net {

// Splits at the first "://"; without one the protocol is "tcp" and the
// address the whole text.
std::pair<std::string, std::string> ProtocolAndAddress(std::string_view listen_addr);

}  // namespace engine::libs::net

#endif  // ENGINE_LIBS_NET_NET_H_
