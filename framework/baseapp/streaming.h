// Streaming registration from the node's settings (AppOptions), kept out of
// baseapp.h so that the node server's own `types` namespace stays out of
// every file that includes the engine.
#ifndef FRAMEWORK_BASEAPP_STREAMING_H_
#define FRAMEWORK_BASEAPP_STREAMING_H_

#include <any>
#include <map>
#include <string>

#include "framework/baseapp/baseapp.h"
#include "framework/server/types/app_options.h"

namespace framework::baseapp {

// BaseApp::RegisterStreamingServices and RegisterStreamingListener over
// the node's settings.
errors::Error RegisterStreamingServices(BaseApp& app, const server::types::AppOptions& opts,
                                        const std::map<std::string, store::types::StoreKeyRef>& keys);
errors::Error RegisterStreamingListener(BaseApp& app, const server::types::AppOptions& opts, std::any plugin,
                                        const std::map<std::string, store::types::StoreKeyRef>& keys);

}  // namespace framework::baseapp

#endif  // FRAMEWORK_BASEAPP_STREAMING_H_
