// What a module offers the AutoCLI builder: its command options
// (halvoro.autocli.v1.ModuleOptions). The generated record stays out of this
// header; include "halvoro/autocli/v1/options.pb.h" where it is read.
#ifndef FRAMEWORK_AUTOCLI_APPMODULE_H_
#define FRAMEWORK_AUTOCLI_APPMODULE_H_

#include <memory>

namespace halvoro::autocli::v1 {
class ModuleOptions;
}  // namespace halvoro::autocli::v1

namespace framework::autocli {

using ModuleOptionsPtr = std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>;

// Found on a module by dynamic_cast, like the module framework's
// capabilities.
class HasAutoCLIConfig {
 public:
  virtual ~HasAutoCLIConfig() = default;
  virtual ModuleOptionsPtr AutoCLIOptions() const = 0;
};

}  // namespace framework::autocli

#endif  // FRAMEWORK_AUTOCLI_APPMODULE_H_
