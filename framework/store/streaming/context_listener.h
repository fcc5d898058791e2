// Registers a streaming plugin with the state machine: the listener the
// execution context's streaming manager holds, speaking to a plugin listener.
//
// The state machine calls its listeners with the block's execution context;
// the plugin side only needs the block height, the logger and whether a
// failed call stops the node, which this adapter reads from that context.
#ifndef FRAMEWORK_STORE_STREAMING_CONTEXT_LISTENER_H_
#define FRAMEWORK_STORE_STREAMING_CONTEXT_LISTENER_H_

#include <memory>

#include "framework/store/streaming/listener.h"
#include "framework/store/types/streaming.h"

namespace framework::store::streaming {

// A listener over `plugin` that takes an execution context (types::Context,
// or any request context carrying one). A context without one panics, as the
// plugin listeners do for a missing context.
std::shared_ptr<types::ACIListener> NewContextListener(std::shared_ptr<ACIListener> plugin);

}  // namespace framework::store::streaming

#endif  // FRAMEWORK_STORE_STREAMING_CONTEXT_LISTENER_H_
