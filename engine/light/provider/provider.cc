/*
 * Defines the shared error values once, so that a comparison by identity holds across the program,
 * and builds the bad-block error, whose text is made from its reason at each Message call.
 */
#include "engine/light/provider/provider.h"

#include <fmt/format.h>

namespace engine::light::provider {

namespace fe = framework::errors;

const Error ErrHeightTooHigh = fe::New("height requested is too high");
const Error ErrLightBlockNotFound = fe::New("light block not found");
const Error ErrNoResponse = fe::New("client failed to respond");

std::string ErrBadLightBlock::Message() const {
  return fmt::format("client provided bad signed header: {}", Reason.Message());
}

Error NewErrBadLightBlock(Error reason) { return Error(std::make_shared<const ErrBadLightBlock>(std::move(reason))); }

}  // namespace engine::light::provider
