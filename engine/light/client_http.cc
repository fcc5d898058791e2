/*
 * Turns RPC addresses into providers and hands them to the general client constructors; the two
 * entry points differ in whether trust comes from options or from what the store holds. Both use
 * one helper that returns a single flat list, then take the primary off its end and move the rest
 * on as witnesses. A provider that cannot be made ends the call before a client is built.
 */
#include "engine/light/client_http.h"

#include "engine/light/provider/http/http.h"

namespace engine::light {

namespace {

// One provider per address, in order: the witnesses, then the primary.
Result<std::vector<ProviderPtr>> providersFromAddresses(const std::string& chainID, const std::string& primary,
                                                        const std::vector<std::string>& witnesses) {
  std::vector<std::string> addrs = witnesses;
  // The callers rely on this position: they take back() as the primary and pop it, which leaves
  // the witnesses in the given order.
  addrs.push_back(primary);
  std::vector<ProviderPtr> ps;
  for (const auto& a : addrs) {
    auto p = provider::http::New(chainID, a);
    if (!p) return framework::errors::Fail(p.error());
    ps.push_back(*p);
  }
  return ps;
}

}  // namespace

Result<ClientPtr> NewHTTPClient(const RequestContextRef& ctx, std::string chainID, TrustOptions trustOptions,
                                const std::string& primaryAddress, const std::vector<std::string>& witnessesAddresses,
                                StorePtr trustedStore, std::vector<Option> options) {
  auto ps = providersFromAddresses(chainID, primaryAddress, witnessesAddresses);
  if (!ps) return framework::errors::Fail(ps.error());
  // The list holds at least the primary, so back() is valid even without witness addresses. The
  // pointer is copied out before pop_back destroys that element.
  ProviderPtr primary = ps->back();
  ps->pop_back();
  return NewClient(ctx, std::move(chainID), std::move(trustOptions), primary, std::move(*ps),
                   std::move(trustedStore), std::move(options));
}

Result<ClientPtr> NewHTTPClientFromTrustedStore(std::string chainID, Duration trustingPeriod,
                                                const std::string& primaryAddress,
                                                const std::vector<std::string>& witnessesAddresses,
                                                StorePtr trustedStore, std::vector<Option> options) {
  auto ps = providersFromAddresses(chainID, primaryAddress, witnessesAddresses);
  if (!ps) return framework::errors::Fail(ps.error());
  ProviderPtr primary = ps->back();
  ps->pop_back();
  return NewClientFromTrustedStore(std::move(chainID), trustingPeriod, primary, std::move(*ps),
                                   std::move(trustedStore), std::move(options));
}

}  // namespace engine::light
