/*
 * Defines the interface's destructor out of line, giving its vtable one home.
 */
#include "core/zarv/service.h"

namespace core::zarv {

BlockInfoService::~BlockInfoService() = default;

}  // namespace core::zarv
