#include "framework/client/grpc/zrkservice/service.h"

#include "framework/version/version.h"
#include "halvoro/base/olvenar/v1beta1/query.pb.h"

namespace framework::client::grpc::zrkservice {

// The framework itself, at the version the program was built with. The one
// place that says what the node reports as its build dependencies.
std::vector<pbz::Module> BuildDeps() {
  const version::Info info = version::NewInfo();
  pbz::Module m;
  m.set_path("halvoro-sdk");
  m.set_version(info.HalvoroSdkVersion.empty() ? info.Version : info.HalvoroSdkVersion);
  return {m};
}

}  // namespace framework::client::grpc::zrkservice
