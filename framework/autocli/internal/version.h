// Message types by descriptor, and whether a method exists in the modules
// the program was built from.
#ifndef FRAMEWORK_AUTOCLI_INTERNAL_VERSION_H_
#define FRAMEWORK_AUTOCLI_INTERNAL_VERSION_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace google::protobuf {
class Descriptor;
class DescriptorPool;
class Message;
class MethodDescriptor;
}  // namespace google::protobuf

namespace framework::autocli::internal {

// Finds message types by full name; also the pool in which JSON reading
// resolves type URLs.
class TypeResolver {
 public:
  virtual ~TypeResolver() = default;
  // The prototype of the type registered under `full_name`; an error when
  // none is.
  virtual errors::Result<const google::protobuf::Message*> FindMessageByName(std::string_view full_name) const = 0;
  virtual const google::protobuf::DescriptorPool& Pool() const = 0;
};

// The types compiled into the program.
std::shared_ptr<const TypeResolver> GlobalTypeResolver();

// The resolver's type for the descriptor's full name, or, when it has none,
// a dynamic type built from the descriptor, so any described message can be
// made and filled through reflection. Never null.
const google::protobuf::Message* ResolveMessageType(const TypeResolver& resolver,
                                                    const google::protobuf::Descriptor& d);

// The modules the program was built from, in order.
struct BuildModule {
  std::string Path;
  std::string Version;
};
struct BuildInfo {
  std::vector<BuildModule> Deps;
};

// The table generated when the build was configured: the framework
// ("halvoro-sdk") first, then the application's modules.
const BuildInfo& ProgramBuildInfo();
// What the command builder consults; absent (null) until the program sets
// it, so tests see no build information unless they set one.
const BuildInfo* CurrentBuildInfo();
void SetBuildInfo(const BuildInfo* info);

// The "halvoro_proto.method_added_in" text split into module and version:
// lower-cased, "halvoro sdk" read as "halvoro-sdk", the first two words
// (a leading "x/" dropped from the module, "v" put before the version);
// two empty texts when there are not two words.
std::pair<std::string, std::string> parseVersion(std::string_view text);

// Whether a command is made for the method. Without an annotation or build
// information: yes. Otherwise the first module whose path contains the
// annotation's module decides, by comparing the versions as plain text
// (so v0.9.0 counts as later than v0.10.0, as the annotations are written
// to be compared); no such module: no.
bool isSupportedVersion(const google::protobuf::MethodDescriptor& method, const BuildInfo* info);

}  // namespace framework::autocli::internal

#endif  // FRAMEWORK_AUTOCLI_INTERNAL_VERSION_H_
