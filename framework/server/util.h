// Small facts about the machine the node runs on.
#ifndef FRAMEWORK_SERVER_UTIL_H_
#define FRAMEWORK_SERVER_UTIL_H_

#include <string>

#include "framework/errors/result.h"

namespace framework::server {

// The first IPv4 address, in dotted decimal, of an interface that is up
// and not a loopback; "are you connected to the network?" when none is.
errors::Result<std::string> ExternalIP();

}  // namespace framework::server

#endif  // FRAMEWORK_SERVER_UTIL_H_
