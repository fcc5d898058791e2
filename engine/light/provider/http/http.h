// The light block provider over a full node's JSON-RPC: the signed header
// from "commit", the validator set of the same height from "validators" (in
// pages of 100, at most 100 pages), put together and checked against the
// chain id. Time-outs are retried with a growing back-off; the node's two
// height errors become ErrHeightTooHigh and ErrLightBlockNotFound.
//
// No mutable state after construction: any number of threads may call it.
// A back-off sleep blocks only the calling thread; the context bounds each
// request, not the sleeps.
#ifndef ENGINE_LIGHT_PROVIDER_HTTP_HTTP_H_
#define ENGINE_LIGHT_PROVIDER_HTTP_HTTP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/light/provider/provider.h"
#include "engine/rpc/client/client.h"

namespace engine::light::provider::http {

// Request time-out handed to the RPC client, in seconds.
inline constexpr unsigned kTimeoutSeconds = 5;
inline constexpr int kMaxRetryAttempts = 5;
// Largest answer read from the node: a commit of 10,000 of the largest
// signatures is about 46 MB. A larger one is ErrBadLightBlock.
inline constexpr size_t kMaxResponseBytes = size_t{64} << 20;

// What the provider waits with between attempts; tests replace it so that
// no real time passes.
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct Options {
  Sleeper Sleep;  // absent: the calling thread sleeps
  // Random part of each back-off, a whole number of ms in [0, 999];
  // absent: uniformly random.
  std::function<uint32_t()> Jitter;
  // Largest answer read from the node by the providers New makes; a larger
  // one is ErrBadLightBlock. 0: kMaxResponseBytes.
  size_t MaxResponseBytes = 0;
};

class HTTPProvider final : public Provider {
 public:
  HTTPProvider(std::string chainID, std::shared_ptr<engine::rpc::client::RemoteClient> client, Options opts);
  // Over any client, named by `remote` (tests use fakes of the client).
  HTTPProvider(std::string chainID, std::shared_ptr<engine::rpc::client::Client> client, std::string remote,
               Options opts);

  std::string ChainID() const override { return chainID_; }
  Result<engine::types::LightBlockPtr> LightBlock(const RequestContextRef& ctx, int64_t height) override;
  Error ReportEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev) override;
  // "http{<remote>}"
  std::string String() const override;

 private:
  Result<engine::types::SignedHeaderPtr> signedHeader(const RequestContextRef& ctx, int64_t height);
  Result<engine::types::ValidatorSetPtr> validatorSet(const RequestContextRef& ctx, int64_t height);
  void backoff(int attempt) const;

  const std::string chainID_;
  const std::shared_ptr<engine::rpc::client::Client> client_;
  const std::string remote_;
  const Options opts_;
};

// A provider for the node at `remote`; "http://" is put in front of an
// address without "://". The RPC client's construction error as it came.
Result<std::shared_ptr<HTTPProvider>> New(const std::string& chainID, const std::string& remote);
// The same with the given waiting and answer limit.
Result<std::shared_ptr<HTTPProvider>> New(const std::string& chainID, const std::string& remote, Options opts);
// Over a client made elsewhere.
std::shared_ptr<HTTPProvider> NewWithClient(const std::string& chainID,
                                            std::shared_ptr<engine::rpc::client::RemoteClient> client,
                                            Options opts = {});

// The wait before the attempt after `attempt`: 500 × attempt² ms (the
// product as an unsigned 16-bit number) plus `jitter_ms`.
std::chrono::milliseconds backoffTimeout(uint16_t attempt, uint32_t jitter_ms);

}  // namespace engine::light::provider::http

#endif  // ENGINE_LIGHT_PROVIDER_HTTP_HTTP_H_
