/*
 * Lets one service method be called with generated messages or with dynamic messages from a
 * second, process-wide descriptor pool. MakeHybridHandler looks up the method's descriptor, runs
 * one probing call to learn which family the implementation's request type belongs to, and returns
 * a closure. That closure merges messages when caller and implementation share a family and
 * converts through bytes when they do not. Legacy files have to be registered before the handler
 * is made, because the descriptor lookup and the check for a counterpart response type happen
 * then.
 */
#include "framework/baseapp/internal/protocompat/protocompat.h"

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>

#include <mutex>

#include "framework/codec/types/interface_registry.h"
#include "framework/errors/panic.h"

namespace framework::baseapp::protocompat {
namespace {

namespace pb = ::google::protobuf;

// The factory holds a pointer to the pool, so the pool is declared first: it is built before the
// factory and destroyed after it.
struct Legacy {
  pb::DescriptorPool pool;
  pb::DynamicMessageFactory factory{&pool};
};
// Allocated once and never deleted, so descriptors and prototypes handed out stay valid even while
// other statics are being destroyed.
Legacy& L() {
  static Legacy* l = new Legacy();
  return *l;
}

std::string TypeNameOf(const pb::Message& m) { return codec::types::TypeName(*m.GetDescriptor()); }

// The method's descriptor among both families' files.
errors::Result<const pb::MethodDescriptor*> FindMethod(const std::string& name) {
  // The generated pool is asked first, so its descriptor wins when both pools define the method.
  if (const auto* m = pb::DescriptorPool::generated_pool()->FindMethodByName(name)) return m;
  if (const auto* m = L().pool.FindMethodByName(name)) return m;
  // Tells a name that exists as something else from one that does not exist: "testpb.EchoRequest"
  // is a message, so it is an invalid method, not a missing one. RequestFullNameFromMethodDesc
  // matches on the start of this text.
  if (pb::DescriptorPool::generated_pool()->FindFileContainingSymbol(name) != nullptr ||
      L().pool.FindFileContainingSymbol(name) != nullptr) {
    return errors::Fail(errors::Newf("invalid method descriptor {}", name));
  }
  return errors::Fail(errors::Newf("{}: not found", name));
}

// dst merged with src; through bytes when they are different types.
errors::Error Merge(pb::Message& dst, const pb::Message& src) {
  // Compares descriptor pointers, not names: same-named messages from two pools have different
  // descriptors, and MergeFrom aborts on such a pair. Either way, fields of dst that src leaves
  // unset survive.
  if (dst.GetDescriptor() == src.GetDescriptor()) {
    dst.MergeFrom(src);
    return {};
  }
  if (!dst.MergeFromString(codec::DeterministicBytes(src))) return codec::types::DecodeError(*dst.GetDescriptor());
  return {};
}

errors::Error Parse(pb::Message& dst, core::BytesView bytes) {
  dst.Clear();
  // ParseFromArray takes an int length, so a larger size is refused before the cast could turn it
  // negative.
  if (bytes.size() > INT32_MAX || !dst.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
    return codec::types::DecodeError(*dst.GetDescriptor());
  }
  return {};
}

const char* FamilyName(Family f) { return f == Family::kReflection ? "reflection" : "legacy"; }

}  // namespace

Family FamilyOf(const pb::Message& m) {
  const pb::DescriptorPool* pool = m.GetDescriptor()->file()->pool();
  if (pool == pb::DescriptorPool::generated_pool()) return Family::kReflection;
  if (pool == &L().pool) return Family::kLegacy;
  return Family::kNeither;
}

const pb::DescriptorPool& LegacyPool() { return L().pool; }

errors::Error RegisterLegacyFile(const pb::FileDescriptorProto& file) {
  // A file name already present counts as success and the new content is not compared, so import
  // trees that share files can be registered repeatedly.
  if (L().pool.FindFileByName(file.name()) != nullptr) return {};
  if (L().pool.BuildFile(file) == nullptr) return errors::Newf("cannot add {} to the legacy registry", file.name());
  return {};
}

const pb::Message* LegacyPrototype(std::string_view full_name) {
  const pb::Descriptor* d = L().pool.FindMessageTypeByName(std::string(full_name));
  return d == nullptr ? nullptr : L().factory.GetPrototype(d);
}

errors::Result<std::string> RequestFullNameFromMethodDesc(const codec::ServiceDesc& sd, const codec::MethodDesc& method) {
  const std::string name = fmt::format("{}.{}", sd.ServiceName, method.MethodName);
  auto m = FindMethod(name);
  if (!m) {
    if (m.error().Message().starts_with("invalid method descriptor")) return errors::Fail(m.error());
    return errors::Fail(errors::Newf("cannot find method descriptor {}", name));
  }
  return (*m)->input_type()->full_name();
}

errors::Result<Handler> MakeHybridHandler(const codec::ProtoCodec& cdc, const codec::ServiceDesc& sd,
                                          const codec::MethodDesc& method) {
  const std::string name = fmt::format("{}.{}", sd.ServiceName, method.MethodName);
  auto md = FindMethod(name);
  if (!md) return errors::Fail(md.error());

  // The implementation's family, learnt without running service code.
  Family impl = Family::kLegacy;
  errors::Error probe_err;
  // Invoke hands this a fresh request of the implementation's own type. It reads that message's
  // pool, fills nothing in, and reports a refusal through probe_err because the result of Invoke
  // is dropped.
  codec::DecodeFunc probe = [&](pb::Message& fresh) -> errors::Error {
    impl = FamilyOf(fresh);
    if (impl == Family::kNeither) {
      probe_err = errors::Newf("invalid request type {}, expected a message of the reflection or the legacy family",
                               TypeNameOf(fresh));
    }
    return {};
  };
  // Answers with a null message and never calls the continuation, which is what keeps the
  // implementation from running.
  codec::Interceptor stop = [](const core::RequestContextRef&, const pb::Message&, const codec::UnaryServerInfo&,
                               const codec::UnaryContinuation&) -> errors::Result<codec::MessagePtr> {
    return codec::MessagePtr();
  };
  (void)method.Invoke(core::Background(), probe, &stop);
  if (probe_err) return errors::Fail(probe_err);

  const std::string output = (*md)->output_type()->full_name();
  // Settled once per handler: a file registered later does not make an existing handler dual.
  const bool dual = impl == Family::kReflection
                        ? LegacyPrototype(output) != nullptr
                        : pb::DescriptorPool::generated_pool()->FindMessageTypeByName(output) != nullptr;
  const Family other = impl == Family::kReflection ? Family::kLegacy : Family::kReflection;
  codec::MessageHandler invoke = method.Invoke;

  // Captures by value, so the handler keeps its own copies of the codec, the name and the invoke
  // function, and does not need MakeHybridHandler's arguments to live on.
  return Handler([=](const core::RequestContextRef& ctx, const pb::Message& req, pb::Message& resp) -> errors::Error {
    const Family rf = FamilyOf(req);
    if (rf == impl) {
      auto out = invoke(ctx, [&](pb::Message& fresh) { return Merge(fresh, req); }, nullptr);
      if (!out) return out.error();
      return Merge(resp, **out);
    }
    // Comes before the check below, so for a method that is not dual a request from a third pool
    // also ends here with an error instead of the panic.
    if (!dual) {
      return errors::Newf("invalid request type {}, method {} does not accept {} messages", TypeNameOf(req), name,
                          FamilyName(other));
    }
    if (rf != other) throw errors::Panic(std::string("unreachable"));
    if (impl == Family::kReflection) {
      // Legacy request: through the codec's bytes into the generated types.
      auto bytes = cdc.Marshal(&req);
      if (!bytes) return bytes.error();
      auto out = invoke(ctx, [&](pb::Message& fresh) { return Parse(fresh, *bytes); }, nullptr);
      if (!out) return out.error();
      return cdc.Unmarshal(codec::DeterministicBytes(**out), resp);
    }
    // The mirror case: the codec now decodes the request and encodes the answer, since the
    // implementation is on the legacy side. Parse clears resp first, so earlier content is
    // replaced, whereas the same-family path merges into it.
    const core::Bytes bytes = codec::DeterministicBytes(req);
    auto out = invoke(ctx, [&](pb::Message& fresh) { return cdc.Unmarshal(bytes, fresh); }, nullptr);
    if (!out) return out.error();
    auto resp_bytes = cdc.Marshal(out->get());
    if (!resp_bytes) return resp_bytes.error();
    return Parse(resp, *resp_bytes);
  });
}

}  // namespace framework::baseapp::protocompat
