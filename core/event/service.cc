/*
 * Defines the destructors that implementations of both event interfaces call.
 */
#include "core/event/service.h"

namespace core::event {

Manager::~Manager() = default;
Service::~Service() = default;

}  // namespace core::event
