#include "framework/client/grpc/zrkservice/service.h"

#include "framework/autocli/internal/version.h"
#include "halvoro/base/olvenar/v1beta1/query.pb.h"

namespace framework::client::grpc::zrkservice {

// The modules the program was built from, as the build recorded them: the
// framework first, then the application's modules. The one place that says
// what the node reports as its build dependencies.
std::vector<pbz::Module> BuildDeps() {
  std::vector<pbz::Module> out;
  for (const auto& dep : autocli::internal::ProgramBuildInfo().Deps) {
    pbz::Module& m = out.emplace_back();
    m.set_path(dep.Path);
    m.set_version(dep.Version);
  }
  return out;
}

}  // namespace framework::client::grpc::zrkservice
