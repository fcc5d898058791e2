/*
 * Builds three service descriptors of one unary method each. Their handlers ignore the context and
 * the request and answer with a copy of a message held through a shared pointer, which keeps that
 * message alive as long as a handler exists. MergedFileDescriptors makes the kind of message
 * ReflectionServiceDesc takes, so it has to succeed before its result can be served.
 */
#include "framework/runtime/query.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <set>

#include "halvoro/app/v1alpha1/config.pb.h"
#include "halvoro/app/v1alpha1/query.pb.h"
#include "halvoro/autocli/v1/options.pb.h"
#include "halvoro/autocli/v1/query.pb.h"
#include "halvoro/reflection/v1/reflection.pb.h"

namespace framework::runtime {

namespace app_v1 = ::halvoro::app::v1alpha1;
namespace autocli_v1 = ::halvoro::autocli::v1;
namespace refl_v1 = ::halvoro::reflection::v1;
using Ctx = core::RequestContextRef;

codec::ServiceDesc AppQueryServiceDesc(std::shared_ptr<const app_v1::Config> config) {
  return {kAppQueryServiceName,
          {codec::Unary<app_v1::QueryConfigRequest, app_v1::QueryConfigResponse>(
              "Config",
              [config](const Ctx&, const app_v1::QueryConfigRequest*) -> errors::Result<app_v1::QueryConfigResponse> {
                app_v1::QueryConfigResponse resp;
                // A null config is accepted and gives a response with the field unset, not an
                // error.
                if (config) *resp.mutable_config() = *config;
                return resp;
              })},
          "halvoro/app/v1alpha1/query.proto"};
}

codec::ServiceDesc AutoCLIQueryServiceDesc(ModuleOptionsMap options) {
  // Built once: every answer is the same.
  auto resp = std::make_shared<autocli_v1::AppOptionsResponse>();
  for (const auto& [name, o] : options) {
    // A module with null options gets no entry: {"bank": o, "auth": null} yields a map with "bank"
    // alone.
    if (o) (*resp->mutable_module_options())[name] = *o;
  }
  return {kAutoCLIQueryServiceName,
          {codec::Unary<autocli_v1::AppOptionsRequest, autocli_v1::AppOptionsResponse>(
              "AppOptions",
              [resp](const Ctx&, const autocli_v1::AppOptionsRequest*) -> errors::Result<autocli_v1::AppOptionsResponse> {
                return *resp;
              })},
          "halvoro/autocli/v1/query.proto"};
}

codec::ServiceDesc ReflectionServiceDesc(std::shared_ptr<const refl_v1::FileDescriptorsResponse> set) {
  return {kReflectionServiceName,
          {codec::Unary<refl_v1::FileDescriptorsRequest, refl_v1::FileDescriptorsResponse>(
              "FileDescriptors",
              [set](const Ctx&, const refl_v1::FileDescriptorsRequest*) -> errors::Result<refl_v1::FileDescriptorsResponse> {
                return *set;
              })},
          "halvoro/reflection/v1/reflection.proto"};
}

errors::Result<std::shared_ptr<const refl_v1::FileDescriptorsResponse>> MergedFileDescriptors(
    const x::tx::signing::FileResolver& files) {
  auto out = std::make_shared<refl_v1::FileDescriptorsResponse>();
  std::set<std::string> done;
  errors::Error failure;
  // Imports first, so a reader can build each file from those before it.
  std::function<void(const google::protobuf::FileDescriptor&)> visit = [&](const google::protobuf::FileDescriptor& f) {
    // The name is inserted before the imports are walked, so a second visit returns here. If a
    // imports b and c, and b imports c, visit(a) goes to b, then c, and writes c, b, a; the later
    // visit of c from a adds nothing.
    if (failure || !done.insert(f.name()).second) return;
    for (int i = 0; i < f.dependency_count(); ++i) {
      // Looked up in the resolver by path, not taken from the linked descriptor, so an import the
      // resolver lacks is noticed.
      const auto* dep = files.FindFileByPath(f.dependency(i)->name());
      if (dep == nullptr) {
        failure = errors::Newf("file {} imports {}, which the program does not know", f.name(), f.dependency(i)->name());
        return;
      }
      visit(*dep);
    }
    // visit returns nothing, so a nested failure is seen through the shared variable; without this
    // check f would be written although an import of it is missing.
    if (failure) return;
    f.CopyTo(out->add_files());
  };
  files.RangeFiles([&](const google::protobuf::FileDescriptor& f) {
    visit(f);
    return !failure;
  });
  // A partly filled list is dropped on failure: the caller gets the whole set or an error.
  if (failure) return errors::Fail(failure);
  return std::shared_ptr<const refl_v1::FileDescriptorsResponse>(std::move(out));
}

}  // namespace framework::runtime
