/*
 * Looks host names up with getaddrinfo and returns the addresses in 16-byte form, in the order the
 * system lists them. Failures come back as an error naming the host.
 */
#include "engine/libs/net/resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace engine::libs::net {

namespace fe = framework::errors;

namespace {

class GetAddrInfoResolver final : public IPResolver {
 public:
  fe::Result<std::vector<IP>> LookupIP(std::string_view host) const override {
    // c_str() would end at the NUL, and a different, shorter name would be looked up.
    if (host.find('\0') != std::string_view::npos) {
      return fe::Fail(fe::Newf("lookup {}: no such host", host));
    }
    const std::string name(host);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not per socket type
    addrinfo* found = nullptr;
    if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
      return fe::Fail(fe::Newf("lookup {}: {}", host, gai_strerror(rc)));
    }
    // Frees the list on every return below; the loop only walks it through the raw pointer.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> owned(found, freeaddrinfo);
    std::vector<IP> ips;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      if (a->ai_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        ips.push_back(IP::FromBytes(std::string_view(reinterpret_cast<const char*>(&sin->sin_addr), 4)).To16());
      } else if (a->ai_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
        ips.push_back(IP::FromBytes(std::string_view(reinterpret_cast<const char*>(&sin6->sin6_addr), 16)));
      }
    }
    // Success thus means at least one address, even if the system listed only other families.
    if (ips.empty()) return fe::Fail(fe::Newf("lookup {}: no such host", host));
    return ips;
  }
};

}  // namespace

const IPResolver& SystemResolver() {
  // One stateless object serves all callers; its initialization is thread-safe.
  static const GetAddrInfoResolver resolver;
  return resolver;
}

}  // namespace engine::libs::net
