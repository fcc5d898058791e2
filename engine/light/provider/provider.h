// A light block provider: where the light client gets untrusted light blocks
// of one chain (the primary and each witness are one provider each), and
// where it hands evidence of misbehaviour to a full node.
//
// Implementations may be called from several threads at once (attack
// detection asks all witnesses concurrently).
#ifndef ENGINE_LIGHT_PROVIDER_PROVIDER_H_
#define ENGINE_LIGHT_PROVIDER_PROVIDER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "engine/types/evidence.h"
#include "engine/types/light_block.h"
#include "framework/core/request_context.h"
#include "framework/errors/errors.h"
#include "framework/errors/result.h"

namespace engine::light::provider {

using framework::core::RequestContextRef;
using framework::errors::Error;
using framework::errors::Result;

// Why no block could be had. The first three are shared values compared by
// identity; the light client treats them as benign (the provider lacks the
// height or did not answer). Anything else is misbehaviour.
extern const Error ErrHeightTooHigh;       // "height requested is too high"
extern const Error ErrLightBlockNotFound;  // "light block not found"
extern const Error ErrNoResponse;          // "client failed to respond"

// An answer came but is malformed, inconsistent or invalid:
// "client provided bad signed header: %s" with the reason's text.
class ErrBadLightBlock final : public framework::errors::ErrorValue {
 public:
  explicit ErrBadLightBlock(Error reason) : Reason(std::move(reason)) {}
  std::string Message() const override;
  Error Reason;
};
Error NewErrBadLightBlock(Error reason);

class Provider {
 public:
  virtual ~Provider() = default;
  // The chain the provider serves, fixed at construction.
  virtual std::string ChainID() const = 0;
  // The light block at `height`, 0 for the latest one, checked against the
  // chain id (ValidateBasic) but not verified. The errors above, the
  // context's error, or the transport's error as it came.
  virtual Result<engine::types::LightBlockPtr> LightBlock(const RequestContextRef& ctx, int64_t height) = 0;
  // Hands the evidence to the node; only the error is kept.
  virtual Error ReportEvidence(const RequestContextRef& ctx, const engine::types::EvidencePtr& ev) = 0;
  // Names the provider in log lines.
  virtual std::string String() const = 0;
};
using ProviderPtr = std::shared_ptr<Provider>;

}  // namespace engine::light::provider

#endif  // ENGINE_LIGHT_PROVIDER_PROVIDER_H_
