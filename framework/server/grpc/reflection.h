// gRPC server reflection, version v1alpha, over the node's gRPC server:
// the sorted list of its services, and files by name, by symbol or by
// extension with their dependencies. Every lookup asks the interface
// registry's file resolver first and protobuf's generated pool second, so
// that files known only to the application's registry are found too.
//
// On one stream the requested file is always sent and each dependency at
// most once; lookup failures are error answers (code 5) and the stream
// goes on; a request of no known kind ends it with code 3.
#ifndef FRAMEWORK_SERVER_GRPC_REFLECTION_H_
#define FRAMEWORK_SERVER_GRPC_REFLECTION_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/result.h"
#include "framework/server/grpc/server.h"

namespace google::protobuf {
class Descriptor;
class FileDescriptor;
}  // namespace google::protobuf

namespace framework::server::grpc {

inline constexpr char kServerReflectionService[] = "grpc.reflection.v1alpha.ServerReflection";

class ServerReflection {
 public:
  // Describes what `server` serves when first asked (after every service
  // is registered); `server` outlives it.
  ServerReflection(const Server& server, std::shared_ptr<const codec::types::InterfaceRegistry> registry);

  // A new stream: each request's bytes in, the response's bytes out; a
  // status error ends the stream.
  StreamSession NewStream() const;

  const google::protobuf::FileDescriptor* FileByName(const std::string& name) const;
  const google::protobuf::Descriptor* TypeForName(const std::string& name) const;

 private:
  struct Symbols {
    std::vector<std::string> serviceNames;  // sorted
    std::map<std::string, const google::protobuf::FileDescriptor*> symbols;
  };
  const Symbols& GetSymbols() const;
  void ProcessFile(const google::protobuf::FileDescriptor* file, std::set<std::string>& seen, Symbols& out) const;

  const Server& server_;
  std::shared_ptr<const codec::types::InterfaceRegistry> registry_;
  mutable std::once_flag initSymbols_;
  mutable Symbols symbols_;
};

// Registers the reflection stream on `server` (after every other service).
void RegisterServerReflection(Server& server, std::shared_ptr<const codec::types::InterfaceRegistry> registry);

}  // namespace framework::server::grpc

#endif  // FRAMEWORK_SERVER_GRPC_REFLECTION_H_
