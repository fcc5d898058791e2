// Light clients over full nodes' RPC addresses: one HTTP provider per
// address, the primary's last.
#ifndef ENGINE_LIGHT_CLIENT_HTTP_H_
#define ENGINE_LIGHT_CLIENT_HTTP_H_

#include <string>
#include <vector>

#include "engine/light/client.h"

namespace engine::light {

// NewClient over HTTP providers for `primaryAddress` and `witnessesAddresses`;
// the first provider that cannot be made fails the call as it came.
Result<ClientPtr> NewHTTPClient(const RequestContextRef& ctx, std::string chainID, TrustOptions trustOptions,
                                const std::string& primaryAddress, const std::vector<std::string>& witnessesAddresses,
                                StorePtr trustedStore, std::vector<Option> options = {});
// NewClientFromTrustedStore over HTTP providers.
Result<ClientPtr> NewHTTPClientFromTrustedStore(std::string chainID, Duration trustingPeriod,
                                                const std::string& primaryAddress,
                                                const std::vector<std::string>& witnessesAddresses,
                                                StorePtr trustedStore, std::vector<Option> options = {});

}  // namespace engine::light

#endif  // ENGINE_LIGHT_CLIENT_HTTP_H_
