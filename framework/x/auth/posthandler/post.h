// The post handler: what runs after a transaction's messages. This chain has
// no post decorators, so it yields no handler.
#ifndef FRAMEWORK_X_AUTH_POSTHANDLER_POST_H_
#define FRAMEWORK_X_AUTH_POSTHANDLER_POST_H_

#include "framework/errors/result.h"
#include "framework/types/handler.h"

namespace framework::x::auth::posthandler {

struct HandlerOptions {};

// No handler (empty) and no error.
inline errors::Result<::framework::types::PostHandler> NewPostHandler(HandlerOptions = {}) {
  return ::framework::types::PostHandler();
}

}  // namespace framework::x::auth::posthandler

#endif  // FRAMEWORK_X_AUTH_POSTHANDLER_POST_H_
