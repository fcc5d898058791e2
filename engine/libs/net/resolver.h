// Host-name lookup behind an interface, so that address parsing can be
// driven without the network (tests, fuzzing) and the system's resolver is
// used everywhere else.
#ifndef ENGINE_LIBS_NET_RESOLVER_H_
#define ENGINE_LIBS_NET_RESOLVER_H_

#include <string_view>
#include <vector>

#include "engine/libs/net/ip.h"
#include "framework/errors/result.h"

namespace engine::libs::net {

class IPResolver {
 public:
  virtual ~IPResolver() = default;
  // The addresses of `host` in the resolver's order; an error when it finds
  // none. Safe to call from several threads at once.
  virtual framework::errors::Result<std::vector<IP>> LookupIP(std::string_view host) const = 0;
};

// The system's resolver (getaddrinfo: hosts file, DNS, ...). Errors read
// "lookup <host>: <reason>". It blocks for as long as the lookup takes.
const IPResolver& SystemResolver();

}  // namespace engine::libs::net

#endif  // ENGINE_LIBS_NET_RESOLVER_H_
