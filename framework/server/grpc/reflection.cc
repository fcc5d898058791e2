/*
 * Answers reflection requests out of protobuf descriptors: each stream gets a closure that parses
 * one request, looks up a file, symbol, extension or the service list, and serializes one
 * response. The symbol table is built once, on the first request that needs it, by walking the
 * files of the server's services and their imports; all streams then share it. A service
 * registered after that moment stays out of it. The set of file names already sent belongs to a
 * single stream.
 */
#include "framework/server/grpc/reflection.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>

#include "framework/errors/status.h"
#include "grpc/reflection/v1alpha/reflection.pb.h"

namespace framework::server::grpc {
namespace {

namespace pb = ::google::protobuf;
namespace rpb = ::grpc::reflection::v1alpha;

// A file without a package has an empty prefix, and its names stay bare: ("", "Foo") gives "Foo",
// ("a.b", "Foo") gives "a.b.Foo".
std::string Join(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "." + name;
}

void ProcessEnum(const pb::EnumDescriptor* e, std::map<std::string, const pb::FileDescriptor*>& out,
                 const pb::FileDescriptor* file) {
  // For enum a.Color with value RED the keys are a.Color and a.Color.RED, while protobuf's own
  // full name for the value is a.RED.
  out[e->full_name()] = file;
  // A value is placed under its enum, not beside it.
  for (int i = 0; i < e->value_count(); ++i) out[e->full_name() + "." + e->value(i)->name()] = file;
}

void ProcessMessage(const pb::Descriptor* m, std::map<std::string, const pb::FileDescriptor*>& out,
                    const pb::FileDescriptor* file) {
  // The full name already carries the package and outer messages, so the recursion passes no
  // prefix. Message a.M with nested N and field id gives a.M, a.M.N and a.M.id.
  const std::string& name = m->full_name();
  out[name] = file;
  for (int i = 0; i < m->nested_type_count(); ++i) ProcessMessage(m->nested_type(i), out, file);
  for (int i = 0; i < m->enum_type_count(); ++i) ProcessEnum(m->enum_type(i), out, file);
  // An extension is keyed by the message it is declared in, not by the message it extends.
  for (int i = 0; i < m->extension_count(); ++i) out[name + "." + m->extension(i)->name()] = file;
  for (int i = 0; i < m->field_count(); ++i) out[name + "." + m->field(i)->name()] = file;
  for (int i = 0; i < m->oneof_decl_count(); ++i) out[name + "." + m->oneof_decl(i)->name()] = file;
}

// Go's log prefix: the local date and time.
void LogStderr(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills a struct of our own, so streams logging at the same time do not share
  // localtime's static buffer.
  localtime_r(&now, &tm);
  std::fprintf(stderr, "%s %s\n", fmt::format("{:%Y/%m/%d %H:%M:%S}", tm).c_str(), line.c_str());
}

}  // namespace

ServerReflection::ServerReflection(const Server& server, std::shared_ptr<const codec::types::InterfaceRegistry> registry)
    : server_(server), registry_(std::move(registry)) {}

// Null only when both lookups fail. The same path may exist in both pools as two different
// descriptors; the registry's wins, which is why the walks below look dependencies up by name
// again.
const pb::FileDescriptor* ServerReflection::FileByName(const std::string& name) const {
  if (registry_) {
    if (const auto* f = registry_->ProtoFiles().FindFileByPath(name)) return f;
  }
  return pb::DescriptorPool::generated_pool()->FindFileByName(name);
}

// Finds messages only; the name of an enum or a service gives null.
const pb::Descriptor* ServerReflection::TypeForName(const std::string& name) const {
  if (registry_) {
    if (const auto* d = registry_->ProtoFiles().FindDescriptorByName(name)) return d;
  }
  return pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
}

void ServerReflection::ProcessFile(const pb::FileDescriptor* file, std::set<std::string>& seen, Symbols& out) const {
  // The name is entered before the imports are walked, so a file imported along several paths is
  // processed once.
  if (!seen.insert(file->name()).second) return;
  const std::string& prefix = file->package();
  for (int i = 0; i < file->message_type_count(); ++i) ProcessMessage(file->message_type(i), out.symbols, file);
  for (int i = 0; i < file->enum_type_count(); ++i) ProcessEnum(file->enum_type(i), out.symbols, file);
  for (int i = 0; i < file->extension_count(); ++i) out.symbols[Join(prefix, file->extension(i)->name())] = file;
  for (int i = 0; i < file->service_count(); ++i) {
    const pb::ServiceDescriptor* s = file->service(i);
    // Methods are keyed with dots, as a.Query.Get, not by the call path /a.Query/Get.
    const std::string name = Join(prefix, s->name());
    out.symbols[name] = file;
    for (int j = 0; j < s->method_count(); ++j) out.symbols[name + "." + s->method(j)->name()] = file;
  }
  for (int i = 0; i < file->dependency_count(); ++i) {
    // Falls back to the descriptor linked from the importing file, so the recursion never gets a
    // null file.
    const pb::FileDescriptor* dep = FileByName(file->dependency(i)->name());
    ProcessFile(dep != nullptr ? dep : file->dependency(i), seen, out);
  }
}

const ServerReflection::Symbols& ServerReflection::GetSymbols() const {
  // Streams that ask at the same time wait here until the table is full. Nothing writes to it
  // afterwards, so the returned reference is read without a lock.
  std::call_once(initSymbols_, [this] {
    std::set<std::string> seen;
    for (const ServiceInfo& s : server_.Services()) {
      symbols_.serviceNames.push_back(s.Name);
      if (s.File.empty()) continue;
      // A service whose file is not found is listed without symbols.
      if (const pb::FileDescriptor* f = FileByName(s.File)) ProcessFile(f, seen, symbols_);
    }
    std::sort(symbols_.serviceNames.begin(), symbols_.serviceNames.end());
  });
  return symbols_;
}

namespace {

using Sent = std::set<std::string>;

// The file first (always), then its dependencies breadth first, each sent
// at most once per stream.
std::vector<std::string> WithDependencies(const ServerReflection& r, const pb::FileDescriptor* file, Sent& sent) {
  // If A imports B and C, and both import D, the first request for A yields A, B, C, D. A later
  // request for B on that stream yields B alone, as D is in sent already.
  std::vector<std::string> out;
  std::deque<const pb::FileDescriptor*> queue{file};
  // Lasts for this call, whereas sent lasts for the stream: a file sent by an earlier request is
  // skipped in the output but its imports are still walked.
  std::set<std::string> walked;
  while (!queue.empty()) {
    const pb::FileDescriptor* f = queue.front();
    queue.pop_front();
    // The output is empty only when the requested file is popped, so that one goes out even if it
    // was sent before.
    if (out.empty() || !sent.contains(f->name())) {
      sent.insert(f->name());
      pb::FileDescriptorProto p;
      f->CopyTo(&p);
      out.push_back(p.SerializeAsString());
    }
    // A file reached twice (a shared dependency) has its own walked once.
    if (!walked.insert(f->name()).second) continue;
    for (int i = 0; i < f->dependency_count(); ++i) {
      const pb::FileDescriptor* dep = r.FileByName(f->dependency(i)->name());
      queue.push_back(dep != nullptr ? dep : f->dependency(i));
    }
  }
  return out;
}

}  // namespace

StreamSession ServerReflection::NewStream() const {
  // Held by shared pointer so that copies of the closure keep one common set. The closure also
  // captures this, so the ServerReflection must outlive its streams.
  auto sent = std::make_shared<Sent>();
  return [this, sent](core::BytesView bytes) -> errors::Result<core::Bytes> {
    rpb::ServerReflectionRequest req;
    // Unparsable bytes end the stream with a status, unlike a failed lookup, which is answered
    // inside the response.
    if (!req.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return errors::Fail(errors::Status(errors::kGrpcInternal, "grpc: error unmarshalling request"));
    }
    rpb::ServerReflectionResponse resp;
    resp.set_valid_host(req.host());
    *resp.mutable_original_request() = req;
    auto notFound = [&](const std::string& msg) {
      auto* e = resp.mutable_error_response();
      e->set_error_code(static_cast<int32_t>(errors::kGrpcNotFound));
      e->set_error_message(msg);
    };
    auto files = [&](const pb::FileDescriptor* f) {
      for (auto& bz : WithDependencies(*this, f, *sent)) resp.mutable_file_descriptor_response()->add_file_descriptor_proto(bz);
    };
    switch (req.message_request_case()) {
      case rpb::ServerReflectionRequest::kFileByFilename: {
        const pb::FileDescriptor* f = FileByName(req.file_by_filename());
        if (f == nullptr) {
          notFound("unknown file: " + req.file_by_filename());
        } else {
          files(f);
        }
        break;
      }
      case rpb::ServerReflectionRequest::kFileContainingSymbol: {
        const std::string& name = req.file_containing_symbol();
        const auto& table = GetSymbols().symbols;
        auto it = table.find(name);
        if (it != table.end()) {
          files(it->second);
        } else if (const pb::Descriptor* d = TypeForName(name)) {
          files(d->file());
        } else {
          notFound("unknown symbol: " + name);
        }
        break;
      }
      case rpb::ServerReflectionRequest::kFileContainingExtension: {
        const auto& ext = req.file_containing_extension();
        const pb::Descriptor* d = TypeForName(ext.containing_type());
        if (d == nullptr) {
          notFound(fmt::format("unknown type: {:?}", ext.containing_type()));
          break;
        }
        // Extensions are registered against the descriptor of one pool, so the search must use the
        // pool that d came from.
        const pb::FieldDescriptor* x = d->file()->pool()->FindExtensionByNumber(d, ext.extension_number());
        if (x == nullptr) {
          notFound(fmt::format("failed to find registered extension for extension number {}", ext.extension_number()));
          break;
        }
        const pb::FileDescriptor* f = FileByName(x->file()->name());
        files(f != nullptr ? f : x->file());
        break;
      }
      case rpb::ServerReflectionRequest::kAllExtensionNumbersOfType: {
        const std::string& name = req.all_extension_numbers_of_type();
        const pb::Descriptor* d = TypeForName(name);
        if (d == nullptr) {
          const std::string msg = fmt::format("unknown type: {:?}", name);
          LogStderr("OH NO: " + msg);
          notFound(msg);
          break;
        }
        std::vector<const pb::FieldDescriptor*> exts;
        d->file()->pool()->FindAllExtensions(d, &exts);
        // The generated pool is asked only when the registry's pool knows no extension, so numbers
        // are not listed twice. It needs its own descriptor of the type, as d belongs to another
        // pool.
        if (exts.empty() && d->file()->pool() != pb::DescriptorPool::generated_pool()) {
          if (const pb::Descriptor* g = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name)) {
            pb::DescriptorPool::generated_pool()->FindAllExtensions(g, &exts);
          }
        }
        auto* out = resp.mutable_all_extension_numbers_response();
        // A known type without extensions is no error: the answer has its name and an empty list.
        out->set_base_type_name(name);
        for (const auto* x : exts) out->add_extension_number(x->number());
        break;
      }
      case rpb::ServerReflectionRequest::kListServices: {
        for (const std::string& s : GetSymbols().serviceNames) resp.mutable_list_services_response()->add_service()->set_name(s);
        break;
      }
      // A request with no kind set lands here too.
      default:
        return errors::Fail(
            errors::Status(errors::kGrpcInvalidArgument, fmt::format("invalid MessageRequest: {}", req.ShortDebugString())));
    }
    return resp.SerializeAsString();
  };
}

void RegisterServerReflection(Server& server, std::shared_ptr<const codec::types::InterfaceRegistry> registry) {
  // The factory stored in the server owns this object, which keeps it alive for the streams.
  // RegisterStream also adds the reflection service to Services(), so it lists itself.
  auto r = std::make_shared<const ServerReflection>(server, std::move(registry));
  server.RegisterStream(kServerReflectionService, "ServerReflectionInfo", "grpc/reflection/v1alpha/reflection.proto",
                        [r] { return r->NewStream(); });
}

}  // namespace framework::server::grpc
