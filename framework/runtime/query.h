// The runtime module's own query services: the application configuration
// as assembled, the command options of every module, and the protobuf
// files the program knows. Each answers every request with what it was
// built over; the state is fixed at registration and only read afterwards,
// so calls may run concurrently.
#ifndef FRAMEWORK_RUNTIME_QUERY_H_
#define FRAMEWORK_RUNTIME_QUERY_H_

#include <map>
#include <memory>
#include <string>

#include "framework/codec/service.h"
#include "framework/errors/result.h"
#include "framework/x/tx/signing/resolvers.h"

namespace halvoro::app::v1alpha1 {
class Config;
}  // namespace halvoro::app::v1alpha1
namespace halvoro::autocli::v1 {
class ModuleOptions;
}  // namespace halvoro::autocli::v1
namespace halvoro::reflection::v1 {
class FileDescriptorsResponse;
}  // namespace halvoro::reflection::v1

namespace framework::runtime {

inline constexpr char kAppQueryServiceName[] = "halvoro.app.v1alpha1.Query";
inline constexpr char kAutoCLIQueryServiceName[] = "halvoro.autocli.v1.Query";
inline constexpr char kReflectionServiceName[] = "halvoro.reflection.v1.ReflectionService";

using ModuleOptionsMap = std::map<std::string, std::shared_ptr<const halvoro::autocli::v1::ModuleOptions>>;

// "Config": the configuration message.
codec::ServiceDesc AppQueryServiceDesc(std::shared_ptr<const halvoro::app::v1alpha1::Config> config);
// "AppOptions": the module name to options map.
codec::ServiceDesc AutoCLIQueryServiceDesc(ModuleOptionsMap options);
// "FileDescriptors": the set's files.
codec::ServiceDesc ReflectionServiceDesc(std::shared_ptr<const halvoro::reflection::v1::FileDescriptorsResponse> set);

// Every file of the resolver, each before the files that import it, as
// descriptor protos; a file whose import the resolver lacks fails naming
// both.
errors::Result<std::shared_ptr<const halvoro::reflection::v1::FileDescriptorsResponse>> MergedFileDescriptors(
    const x::tx::signing::FileResolver& files);

}  // namespace framework::runtime

#endif  // FRAMEWORK_RUNTIME_QUERY_H_
