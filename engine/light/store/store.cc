/*
 * Defines the shared error value for a block that is not stored.
 */
#include "engine/light/store/store.h"

namespace engine::light::store {

const Error ErrLightBlockNotFound = framework::errors::New("light block not found");

}  // namespace engine::light::store
