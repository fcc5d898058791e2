/*
 * Defines the interface's destructor out of line, giving its vtable one home.
 */
#include "core/header/service.h"

namespace core::header {

Service::~Service() = default;

}  // namespace core::header
