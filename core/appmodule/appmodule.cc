/*
 * Defines the interfaces' virtual destructors, which the destructors of implementing classes call.
 */
#include "core/appmodule/appmodule.h"

namespace core::appmodule {

AppModule::~AppModule() = default;
ResponsePreBlock::~ResponsePreBlock() = default;

}  // namespace core::appmodule
