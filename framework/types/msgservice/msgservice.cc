/*
 * Registers the request and response types of a message service with the interface registry, and
 * checks that services named Msg carry the service option. Registration works from the generated
 * descriptor pool and throws on failure, while validation walks a set of files and collects its
 * errors. The option is read by scanning the serialized options, so no generated extension is
 * needed.
 */
#include "framework/types/msgservice/msgservice.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <vector>

#include "framework/errors/panic.h"
#include "framework/types/tx/tx.h"

namespace framework::types::msgservice {
namespace {

namespace pb = ::google::protobuf;
using pb::internal::WireFormatLite;

// Compared with the field numbers in the raw tags, so it must match the number under which the
// option is declared.
constexpr int kServiceOption = 11110000;

// The option read from the options' wire form, which is the same whichever
// pool the file was built in. Unset reads false.
errors::Result<bool> ServiceOption(const pb::ServiceDescriptor& sd) {
  const std::string bytes = sd.options().SerializeAsString();
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  bool value = false;
  // ReadTag gives 0 at the end of the input and on an unreadable tag; both end the scan.
  while (uint32_t tag = in.ReadTag()) {
    const int field = WireFormatLite::GetTagFieldNumber(tag);
    const auto wire = WireFormatLite::GetTagWireType(tag);
    if (field == kServiceOption) {
      // A bool is encoded as a varint. The same field number with wire type 2, for example, fails
      // with "expected bool, got bytes".
      if (wire != WireFormatLite::WIRETYPE_VARINT) {
        static constexpr const char* kKinds[] = {"varint", "fixed64", "bytes", "group", "group", "fixed32"};
        // The wire type is the low three bits of the tag, so it can be 6 or 7, beyond the table's
        // six entries.
        return errors::Fail(errors::Newf("expected bool, got {}", wire < 6 ? kKinds[wire] : "unknown"));
      }
      uint64_t v = 0;
      if (!in.ReadVarint64(&v)) break;
      // The scan goes on after a match, so the last occurrence wins, as usual for a protobuf
      // scalar.
      value = v != 0;
      continue;
    }
    if (!WireFormatLite::SkipField(&in, tag)) break;
  }
  return value;
}

}  // namespace

bool HasMsgServiceOption(const pb::ServiceDescriptor& sd) {
  const std::string bytes = sd.options().SerializeAsString();
  pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
  while (uint32_t tag = in.ReadTag()) {
    // Only presence counts here: an option explicitly set to false gives true, where ServiceOption
    // would give false.
    if (WireFormatLite::GetTagFieldNumber(tag) == kServiceOption) return true;
    if (!WireFormatLite::SkipField(&in, tag)) break;
  }
  return false;
}

void RegisterMsgServiceDesc(codec::types::InterfaceRegistry& registry, const codec::ServiceDesc& desc) {
  // Metadata serves as the file name under which the descriptor was registered in the generated
  // pool.
  const pb::FileDescriptor* file = pb::DescriptorPool::generated_pool()->FindFileByName(desc.Metadata);
  if (file == nullptr) {
    throw errors::Panic(errors::Newf("error unzipping file description for MsgService {}", desc.ServiceName));
  }
  // The file lookup below takes the name without its package: "a.b.Msg" becomes "Msg", and a name
  // without a dot is used whole.
  const size_t dot = desc.ServiceName.rfind('.');
  const std::string short_name = dot == std::string::npos ? desc.ServiceName : desc.ServiceName.substr(dot + 1);
  const pb::ServiceDescriptor* sd = file->FindServiceByName(short_name);
  if (sd == nullptr) throw errors::Panic(errors::Newf("service {} not found in {}", desc.ServiceName, desc.Metadata));
  for (int i = 0; i < sd->method_count(); ++i) {
    const pb::MethodDescriptor* m = sd->method(i);
    // The factory owns these prototypes. It gives null for a type that has no generated class in
    // the program.
    const pb::Message* in = pb::MessageFactory::generated_factory()->GetPrototype(m->input_type());
    const pb::Message* out = pb::MessageFactory::generated_factory()->GetPrototype(m->output_type());
    if (in == nullptr || out == nullptr) {
      throw errors::Panic(errors::Newf("message types of {} are not registered", m->full_name()));
    }
    // Types are registered method by method, so those of earlier methods are already in the
    // registry if a later one throws.
    registry.RegisterImplementations(tx::MsgInterface(), {codec::types::Implementation(*in)});
    registry.RegisterImplementations(tx::MsgResponseInterface(), {codec::types::Implementation(*out)});
  }
}

errors::Error ValidateProtoAnnotations(const x::tx::signing::FileResolver* files) {
  if (files == nullptr) files = &x::tx::signing::GlobalFiles();
  std::vector<errors::Error> errs;
  files->RangeFiles([&](const pb::FileDescriptor& f) {
    for (int i = 0; i < f.service_count(); ++i) {
      const pb::ServiceDescriptor* sd = f.service(i);
      // The short name is compared, so a Msg service in any package is checked and services with
      // other names are passed over.
      if (sd->name() != "Msg") continue;
      auto opt = ServiceOption(*sd);
      // An option of the wrong wire type is collected like a missing one, and the loop goes on to
      // the next service.
      if (!opt) {
        errs.push_back(opt.error());
      } else if (!*opt) {
        errs.push_back(errors::Newf("service {} does not have halvoro.msg.v1.service proto annotation", sd->full_name()));
      }
    }
    // The callback answers true for each file, whatever it found, so one call can report problems
    // from several files.
    return true;
  });
  return errors::Join(std::move(errs));
}

}  // namespace framework::types::msgservice
