// The application engine as the transaction module's option sees it while
// the application is built: the hooks that install the transaction handlers.
#ifndef FRAMEWORK_BASEAPP_BASEAPP_H_
#define FRAMEWORK_BASEAPP_BASEAPP_H_

#include <functional>

#include "framework/types/handler.h"

namespace framework::baseapp {

class BaseApp {
 public:
  virtual ~BaseApp() = default;
  // On a sealed application these stop the assembly with
  // "SetAnteHandler() on sealed BaseApp" / "SetPostHandler() on sealed BaseApp".
  virtual void SetAnteHandler(types::AnteHandler handler) = 0;
  // An empty handler means none.
  virtual void SetPostHandler(types::PostHandler handler) = 0;
  virtual void SetTxDecoder(types::TxDecoder decoder) = 0;
  virtual void SetTxEncoder(types::TxEncoder encoder) = 0;
};

// Applied to the application while it is built, before it is sealed.
using BaseAppOption = std::function<void(BaseApp&)>;

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_BASEAPP_H_
