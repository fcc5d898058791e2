/*
 * Picks the machine's external IPv4 address by walking the system's interface list in its own
 * order.
 */
#include "framework/server/util.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace framework::server {

errors::Result<std::string> ExternalIP() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errors::Fail(errors::New(std::strerror(errno)));
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
    // An interface may carry no address at all, so the null test must precede the family test.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::strncmp(text, "127.", 4) == 0) continue;
    // Copied into a string, so it outlives the list freed below; being non-empty, it also ends the
    // loop.
    found = text;
  }
  ::freeifaddrs(list);
  if (found.empty()) return errors::Fail(errors::New("are you connected to the network?"));
  return found;
}

}  // namespace framework::server
