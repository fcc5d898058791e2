/*
 * Fills a protobuf message from the values that flags and positional texts have left in their
 * holders. bindAll first parses the positional texts into their numbered flags, then binds the
 * positional fields, then the named flags, and stops at the first error. Holders outlive a run, so
 * every run after the first renews the positional ones before parsing. A binder is itself a
 * holder, which lets one message's flags stand for a field of another.
 */
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/autocli/flag/builder.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli::flag {

namespace pb = ::google::protobuf;

// The message comes back even when err is set, then only partly filled, so err has to be looked at
// first.
std::unique_ptr<pb::Message> MessageBinder::BuildMessage(const std::vector<std::string>& args,
                                                         errors::Error& err) const {
  std::unique_ptr<pb::Message> msg(messageType_->New());
  err = bindAll(*msg, *reflection_, args);
  return msg;
}

// A nested binder takes no arguments and delivers a message even when none of its flags was given.
errors::Result<FieldValue> MessageBinder::Get(FieldValue) const {
  errors::Error err;
  auto msg = BuildMessage({}, err);
  if (err) return errors::Fail(err);
  return FieldValue(FieldValue::Message(std::move(msg)));
}

errors::Error MessageBinder::renewPositionalFlags(size_t given) const {
  if (renewInPlace_) {
    // New holders in the same flags.
    for (size_t i = 0; i < positionalArgs_.size(); ++i) {
      // A holder no argument reached is still as new; a singular one that
      // an argument reaches now is overwritten by it.
      const pb::FieldDescriptor& f = *positionalArgs_[i].field;
      if (!positionalFlags_[i]->Changed || (i < given && !f.is_repeated())) continue;
      positionalFlags_[i]->Changed = false;
      // A resettable holder stays at its address, so the flag and the binding still point to it.
      if (positionalReset_[i] != nullptr) {
        positionalReset_[i]->Reset();
        continue;
      }
      std::unique_ptr<Value> v = positionalRenew_[i]();
      // The binding borrows the holder and must take the pointer before the move empties v; the
      // flag then owns it and destroys the old one.
      positionalArgs_[i].setHolder(std::shared_ptr<const HasValue>(std::shared_ptr<const HasValue>(), v.get()));
      positionalFlags_[i]->Value = std::move(v);
      positionalFlags_[i]->Changed = false;
    }
    return {};
  }
  // Some argument can't be renewed alone, so the whole set is built again under the same names,
  // which keeps "--0" in error texts.
  auto fs = std::make_unique<cli::FlagSet>();
  for (size_t i = 0; i < positionalArgs_.size(); ++i) {
    halvoro::autocli::v1::FlagOptions named;
    named.set_name(std::to_string(i));
    auto ff = builder_->addFieldFlag(ctx_, *fs, *positionalArgs_[i].field, &named, namingOptions{});
    if (!ff) return ff.error();
    positionalArgs_[i].setHolder(ff->Holder);
    positionalFlags_[i] = fs->Lookup(named.name());
    positionalReset_[i] = nullptr;
  }
  positionalFlagSet_ = std::move(fs);
  return {};
}

errors::Error MessageBinder::Bind(pb::Message& msg, const std::vector<std::string>& args) const {
  return bindAll(msg, *msg.GetReflection(), args);
}

errors::Error MessageBinder::bindAll(pb::Message& msg, const pb::Reflection& r,
                                     const std::vector<std::string>& args) const {
  // Each run parses its arguments into new holders: what an earlier run of
  // the same command collected (a list argument's items) must not reach
  // this run's request.
  if (used_ && !positionalArgs_.empty() && builder_ != nullptr) {
    if (auto err = renewPositionalFlags(args.size())) return err;
  }
  used_ = true;
  for (size_t i = 0; i < positionalArgs_.size() && i < args.size(); ++i) {
    cli::Flag* f = positionalFlags_[i];
    if (f == nullptr) continue;
    // With a_string and varargs strings, a b c gives a to flag 0 and both b and c to flag 1, each
    // as one occurrence.
    if (static_cast<int>(i) == mandatoryArgUntil_ && hasVarargs_) {
      for (size_t j = i; j < args.size(); ++j) {
        if (auto err = cli::SetFlagFromText(*f, args[j])) return err;
      }
    } else if (auto err = cli::SetFlagFromText(*f, args[i])) {
      return err;
    }
  }
  // Arguments left out are bound too; what they deliver is up to their holder.
  for (const fieldBinding& b : positionalArgs_) {
    if (b.path.empty()) {
      if (auto err = bind(b, msg, r)) return err;
      continue;
    }
    std::vector<std::string_view> segments;
    std::string_view rest = b.path;
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      segments.push_back(rest.substr(0, dot));
      rest.remove_prefix(dot + 1);
    }
    // The path many.bar gives the segments many and bar.
    segments.push_back(rest);
    if (auto err = bindNestedField(msg, b, segments)) return err;
  }
  for (const fieldBinding& b : flagBindings_) {
    if (auto err = bind(b, msg, r)) return err;
  }
  return {};
}

errors::Error MessageBinder::bind(const fieldBinding& b, pb::Message& msg) const {
  return bind(b, msg, *msg.GetReflection());
}

errors::Error MessageBinder::bind(const fieldBinding& b, pb::Message& msg, const pb::Reflection& r) const {
  if (!b.hasValue) return {};
  if (b.sets != nullptr) return b.sets->SetOn(msg, r, *b.field);
  auto v = b.hasValue->Get(NewFieldValue(*b.field));
  if (!v) return v.error();
  return SetField(msg, r, *b.field, std::move(*v));
}

errors::Error MessageBinder::bindNestedField(pb::Message& msg, const fieldBinding& b,
                                             std::span<const std::string_view> segments) const {
  // The last segment names b.field itself, so msg is now the message that holds it, with its own
  // reflection.
  if (segments.size() == 1) return bind(b, msg);
  const pb::FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(std::string(segments[0]));
  if (f == nullptr) return errors::Newf("field {:?} not found", segments[0]);
  if (f->type() != pb::FieldDescriptor::TYPE_MESSAGE || f->is_map()) {
    return errors::Newf("field {:?} is not a message field", segments[0]);
  }
  const pb::Reflection& r = *msg.GetReflection();
  pb::Message* next = nullptr;
  if (f->is_repeated()) {
    // A flattened argument always fills the first element.
    next = r.FieldSize(msg, f) == 0 ? r.AddMessage(&msg, f) : r.MutableRepeatedMessage(&msg, f, 0);
  } else {
    next = r.MutableMessage(&msg, f);
  }
  return bindNestedField(*next, b, segments.subspan(1));
}

}  // namespace framework::autocli::flag
