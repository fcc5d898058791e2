/*
 * Works out which addresses must sign a message from the field names in its halvoro.msg.v1.signer
 * option. GetSigners asks GetGetSignersFn for an extracting function, which is a custom one, a
 * cached one or one newly built by MakeGetSignersFunc, and runs it on the message. Signers inside
 * nested messages are followed by NestedSigners while the function runs. The cache of built
 * functions is shared between threads under mu_. Validate tries the lookup for the inputs of
 * marked services, so that definition errors show before a message arrives.
 */
#include "framework/x/tx/signing/context.h"

#include <mutex>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include "halvoro/msg/v1/msg.pb.h"
#include "halvoro_proto/halvoro.pb.h"

namespace framework::x::tx::signing {

namespace pb = google::protobuf;

namespace {

errors::Error MapOrOptional(const pb::FieldDescriptor& f, const pb::Descriptor& d) {
  return errors::Newf("halvoro.msg.v1.signer field {} in message {} must not be a map or optional", f.name(),
                      d.full_name());
}

}  // namespace

// Keeps the names in the order the option lists them, which later fixes the order of the signers.
// A message without the option is an error, and Validate uses that to tell whether the option is
// present.
errors::Result<std::vector<std::string>> GetSignersFieldNames(const pb::Descriptor& d) {
  const pb::MessageOptions& opts = d.options();
  const int n = opts.ExtensionSize(halvoro::msg::v1::signer);
  if (n == 0) {
    return errors::Fail(errors::Newf(
        "no halvoro.msg.v1.signer option found for message {}; use DefineCustomGetSigners to specify a custom getter",
        d.full_name()));
  }
  std::vector<std::string> names;
  names.reserve(n);
  for (int i = 0; i < n; ++i) names.push_back(opts.GetExtension(halvoro::msg::v1::signer, i));
  return names;
}

// Wraps the custom functions in the same shared pointer type as the cached ones, so the lookup can
// return either kind without copying the function.
std::map<std::string, std::shared_ptr<const GetSignersFunc>> Context::CopyCustom(const Options& o) {
  std::map<std::string, std::shared_ptr<const GetSignersFunc>> out;
  for (const auto& [name, fn] : o.CustomGetSigners) out.emplace(name, std::make_shared<const GetSignersFunc>(fn));
  return out;
}

// Null resolvers fall back to the global ones. A depth of zero or less selects the default, so a
// limit of zero cannot be requested.
Context::Context(Options o)
    : file_resolver_(o.FileResolver != nullptr ? o.FileResolver : &GlobalFiles()),
      type_resolver_(o.TypeResolver != nullptr ? o.TypeResolver : &GlobalTypes()),
      address_codec_(o.AddressCodec),
      validator_address_codec_(o.ValidatorAddressCodec),
      custom_get_signer_funcs_(CopyCustom(o)),
      max_recursion_depth_(o.MaxRecursionDepth > 0 ? o.MaxRecursionDepth : kDefaultMaxRecursionDepth) {}

// Both codecs are checked up front because CodecFor dereferences them without a test.
errors::Result<std::shared_ptr<Context>> Context::New(Options options) {
  if (!options.AddressCodec) return errors::Fail(errors::New("address codec is required"));
  if (!options.ValidatorAddressCodec) return errors::Fail(errors::New("validator address codec is required"));
  return std::shared_ptr<Context>(new Context(std::move(options)));
}

// Only the validator scalar selects the validator codec. A string field with another scalar or
// none uses the account codec.
const AddressCodec& Context::CodecFor(const pb::FieldDescriptor& f) const {
  if (f.options().GetExtension(halvoro_proto::scalar) == kValidatorAddressScalar) return *validator_address_codec_;
  return *address_codec_;
}

// Appends the signers of a nested message to out, depth first. Getters start it at depth 0 and the
// test is "greater than", so with a limit of 2 the depths 0, 1 and 2 pass and 3 fails. On an
// error, out may already hold addresses from earlier fields; the calling function then drops the
// whole list.
errors::Error Context::NestedSigners(const pb::Message& msg, int depth, std::vector<core::Bytes>& out) const {
  if (depth > max_recursion_depth_) return errors::New("maximum recursion depth exceeded");
  const pb::Descriptor& d = *msg.GetDescriptor();
  auto names = GetSignersFieldNames(d);
  if (!names) return names.error();
  // A nested message must name exactly one signer field, while the top-level message may name
  // several.
  if (names->size() != 1) {
    return errors::Newf("nested halvoro.msg.v1.signer option in message {} must contain only one value",
                        d.full_name());
  }
  const pb::FieldDescriptor* f = d.FindFieldByName(names->front());
  // A nested option naming a field the message lacks is a fault of the
  // message definitions; refuse it like the top level does.
  if (f == nullptr) return errors::Newf("field {} not found in message {}", names->front(), d.full_name());
  const pb::Reflection& r = *msg.GetReflection();
  if (f->is_map() || f->has_optional_keyword()) return MapOrOptional(*f, d);
  if (f->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
    if (f->is_repeated()) {
      // An empty repeated field adds no signers and is not an error.
      const int n = r.FieldSize(msg, f);
      for (int i = 0; i < n; ++i) {
        if (auto err = NestedSigners(r.GetRepeatedMessage(msg, f, i), depth + 1, out)) return err;
      }
      return errors::Error();
    }
    // For an unset field, reflection returns the default instance, so the walk goes on into an
    // empty message. Where a signer field has its own message type, the depth check is what ends
    // the recursion.
    return NestedSigners(r.GetMessage(msg, f), depth + 1, out);
  }
  // Bytes fields are refused here, although MakeGetSignersFunc accepts them at the top level.
  if (f->type() != pb::FieldDescriptor::TYPE_STRING) {
    return errors::Newf("unexpected field type {} for field {} in message {}, only string and message type are supported",
                        f->type_name(), f->name(), d.full_name());
  }
  const AddressCodec& codec = CodecFor(*f);
  // Reflection may place the string in scratch and return a reference to it, so scratch has to
  // live until the codec has read it.
  std::string scratch;
  if (f->is_repeated()) {
    const int n = r.FieldSize(msg, f);
    for (int i = 0; i < n; ++i) {
      auto b = codec.StringToBytes(r.GetRepeatedStringReference(msg, f, i, &scratch));
      if (!b) return b.error();
      out.push_back(std::move(*b));
    }
    return errors::Error();
  }
  auto b = codec.StringToBytes(r.GetStringReference(msg, f, &scratch));
  if (!b) return b.error();
  out.push_back(std::move(*b));
  return errors::Error();
}

// Resolves names, field types and codecs once, so that running the result needs no lookups for the
// top-level message. The lambdas hold plain pointers to field descriptors and codecs, which must
// outlive the returned function.
errors::Result<GetSignersFunc> Context::MakeGetSignersFunc(const pb::Descriptor& d) const {
  auto names = GetSignersFieldNames(d);
  if (!names) return errors::Fail(names.error());
  // One getter per signer field, in the option's order; each appends.
  using Getter = std::function<errors::Error(const pb::Message&, std::vector<core::Bytes>&)>;
  std::vector<Getter> getters;
  getters.reserve(names->size());
  for (const auto& name : *names) {
    const pb::FieldDescriptor* f = d.FindFieldByName(name);
    if (f == nullptr) return errors::Fail(errors::Newf("field {} not found in message {}", name, d.full_name()));
    if (f->is_map() || f->has_optional_keyword()) return errors::Fail(MapOrOptional(*f, d));
    switch (f->type()) {
      case pb::FieldDescriptor::TYPE_STRING: {
        const AddressCodec* codec = &CodecFor(*f);
        if (f->is_repeated()) {
          getters.push_back([f, codec](const pb::Message& m, std::vector<core::Bytes>& out) -> errors::Error {
            const pb::Reflection& r = *m.GetReflection();
            std::string scratch;
            const int n = r.FieldSize(m, f);
            for (int i = 0; i < n; ++i) {
              auto b = codec->StringToBytes(r.GetRepeatedStringReference(m, f, i, &scratch));
              if (!b) return b.error();
              out.push_back(std::move(*b));
            }
            return errors::Error();
          });
        } else {
          getters.push_back([f, codec](const pb::Message& m, std::vector<core::Bytes>& out) -> errors::Error {
            std::string scratch;
            auto b = codec->StringToBytes(m.GetReflection()->GetStringReference(m, f, &scratch));
            if (!b) return b.error();
            out.push_back(std::move(*b));
            return errors::Error();
          });
        }
        break;
      }
      case pb::FieldDescriptor::TYPE_MESSAGE:
        // Captures this, so the function must not be used after the context is gone, even though
        // it is handed out in a shared pointer. The options of the nested message are read on each
        // run, so a mistake in them shows up then and not while building.
        getters.push_back([this, f](const pb::Message& m, std::vector<core::Bytes>& out) -> errors::Error {
          const pb::Reflection& r = *m.GetReflection();
          if (f->is_repeated()) {
            const int n = r.FieldSize(m, f);
            for (int i = 0; i < n; ++i) {
              if (auto err = NestedSigners(r.GetRepeatedMessage(m, f, i), 0, out)) return err;
            }
            return errors::Error();
          }
          return NestedSigners(r.GetMessage(m, f), 0, out);
        });
        break;
      case pb::FieldDescriptor::TYPE_BYTES:
        // Bytes are taken as the address itself, with no codec involved.
        getters.push_back([f](const pb::Message& m, std::vector<core::Bytes>& out) -> errors::Error {
          const pb::Reflection& r = *m.GetReflection();
          if (f->is_repeated()) {
            const int n = r.FieldSize(m, f);
            for (int i = 0; i < n; ++i) out.push_back(r.GetRepeatedString(m, f, i));
          } else {
            out.push_back(r.GetString(m, f));
          }
          return errors::Error();
        });
        break;
      default:
        return errors::Fail(errors::Newf("unexpected field type {} for field {} in message {}", f->type_name(),
                                         f->name(), d.full_name()));
    }
  }
  // Joins the signers in option order and keeps duplicates: a repeated field with two addresses
  // followed by a single one gives three entries. The first failing getter discards the list.
  return GetSignersFunc([getters = std::move(getters)](const pb::Message& m) -> errors::Result<std::vector<core::Bytes>> {
    std::vector<core::Bytes> out;
    for (const auto& g : getters) {
      if (auto err = g(m, out)) return errors::Fail(err);
    }
    return out;
  });
}

errors::Result<std::shared_ptr<const GetSignersFunc>> Context::GetGetSignersFn(const pb::Descriptor& d) const {
  const std::string& name = d.full_name();
  // Custom functions come first, so they win over the signer option. Their map is filled by the
  // constructor and is read here without the lock.
  if (auto it = custom_get_signer_funcs_.find(name); it != custom_get_signer_funcs_.end()) return it->second;
  {
    // A shared lock lets several threads read the cache at once. It is released at the end of this
    // block, before the exclusive lock is taken below; holding both in one thread would deadlock.
    std::shared_lock lock(mu_);
    if (auto it = get_signers_funcs_.find(name); it != get_signers_funcs_.end()) return it->second;
  }
  // Built outside the lock: a concurrent builder of the same type makes an
  // equivalent function, and the later store wins.
  auto fn = MakeGetSignersFunc(d);
  // Failures are not cached, so a message with a bad definition is examined again on each call.
  if (!fn) return errors::Fail(fn.error());
  auto shared = std::make_shared<const GetSignersFunc>(std::move(*fn));
  std::unique_lock lock(mu_);
  get_signers_funcs_[name] = shared;
  return shared;
}

errors::Result<std::vector<core::Bytes>> Context::GetSigners(const pb::Message& msg) const {
  auto fn = GetGetSignersFn(*msg.GetDescriptor());
  if (!fn) return errors::Fail(fn.error());
  return (**fn)(msg);
}

// Gathers the errors of all marked services instead of stopping at the first. Successful lookups
// fill the cache as a side effect.
errors::Error Context::Validate() const {
  std::vector<errors::Error> found;
  file_resolver_->RangeFiles([&](const pb::FileDescriptor& file) {
    for (int s = 0; s < file.service_count(); ++s) {
      const pb::ServiceDescriptor& svc = *file.service(s);
      if (!svc.options().GetExtension(halvoro::msg::v1::service)) continue;
      for (int m = 0; m < svc.method_count(); ++m) {
        const pb::Descriptor& in = *svc.method(m)->input_type();
        // Having both a signer option and a custom function is reported, since the custom one
        // would silently win. A custom function on a message without the option is accepted by the
        // lookup below.
        if (GetSignersFieldNames(in).has_value() && custom_get_signer_funcs_.contains(in.full_name())) {
          found.push_back(errors::Newf(
              "a custom signer function has been defined for message {} which already has a signer field defined "
              "with (halvoro.msg.v1.signer)",
              in.full_name()));
          continue;
        }
        if (auto fn = GetGetSignersFn(in); !fn) found.push_back(fn.error());
      }
    }
    // Returning true keeps the walk going to the next file.
    return true;
  });
  return errors::Join(std::move(found));
}

}  // namespace framework::x::tx::signing
