#include "framework/autocli/query.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <map>

#include "framework/autocli/internal/naming.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/codec/yaml.h"
#include "framework/x/tx/signing/lodexjson/encoder.h"
#include "halvoro/autocli/v1/options.pb.h"

namespace framework::autocli {

namespace {

namespace pb = ::google::protobuf;
namespace ac = ::halvoro::autocli::v1;
namespace lj = ::framework::x::tx::signing::lodexjson;
using cli::Command;

// A new message of the descriptor's type: the generated one, or a dynamic
// one when the program links none.
std::unique_ptr<pb::Message> newMessage(const pb::Descriptor& d) {
  if (const pb::Message* p = pb::MessageFactory::generated_factory()->GetPrototype(&d)) {
    return std::unique_ptr<pb::Message>(p->New());
  }
  static pb::DynamicMessageFactory* dynamic = new pb::DynamicMessageFactory();
  return std::unique_ptr<pb::Message>(dynamic->GetPrototype(&d)->New());
}

const pb::FieldDescriptor* fieldOf(const pb::Message& msg, const char* name, const char* missing, errors::Error& err) {
  const pb::FieldDescriptor* f = msg.GetDescriptor()->FindFieldByName(name);
  if (f == nullptr) err = errors::New(missing);
  return f;
}

// A duration as hours, minutes and seconds ("1m30s", "1.5ms", "0s").
errors::Error encodeDuration(const lj::Encoder&, const pb::Message& msg, std::string& out) {
  errors::Error err;
  const auto* secs = fieldOf(msg, "seconds", "expected seconds field", err);
  if (err) return err;
  const auto* nanos = fieldOf(msg, "nanos", "expected nanos field", err);
  if (err) return err;
  const pb::Reflection& r = *msg.GetReflection();
  const std::chrono::nanoseconds span(r.GetInt64(msg, secs) * 1000000000 + r.GetInt32(msg, nanos));
  lj::AppendJSONString(cli::FormatDuration(span), out);
  return {};
}

// A decimal coin's amount is the integer of an 18-digit fixed-point number.
errors::Error encodeDecCoin(const lj::Encoder&, const pb::Message& msg, std::string& out) {
  errors::Error err;
  const auto* denom = fieldOf(msg, "denom", "expected denom field", err);
  if (err) return err;
  const auto* amount = fieldOf(msg, "amount", "expected amount field", err);
  if (err) return err;
  const pb::Reflection& r = *msg.GetReflection();
  std::string digits = r.GetString(msg, amount);
  const std::string name = r.GetString(msg, denom);
  if (digits.empty()) digits = "0";
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    return errors::Newf("invalid amount: {}: not a non-negative decimal integer", digits);
  }
  constexpr size_t kPrecision = 18;
  if (digits.size() <= kPrecision) digits.insert(0, kPrecision + 1 - digits.size(), '0');
  digits.insert(digits.size() - kPrecision, ".");
  if (const size_t first = digits.find_first_not_of('0'); first != std::string::npos && digits[first] != '.') {
    digits.erase(0, first);
  } else {
    digits.erase(0, digits.find('.') - 1);
  }
  if (name.empty()) return errors::New("invalid decimal coin: empty denomination");
  lj::AppendJSONString(digits + name, out);
  return {};
}

// The JSON, or YAML for "text", trimmed and with one line break.
errors::Error outOrStdoutFormat(Command& cmd, const std::string& json) {
  client::Context ctx = client::GetClientContextFromCmd(cmd);
  const cli::Flag* output = cmd.LookupFlag(client::flags::kFlagOutput);
  if (ctx.OutputFormat.empty() || (output != nullptr && output->Changed)) {
    ctx.OutputFormat = output != nullptr ? output->Value->String() : "";
  }
  std::string text = json;
  if (ctx.OutputFormat == "text") {
    auto yaml = codec::JSONToYAML(json);
    if (!yaml) return yaml.error();
    text = std::move(*yaml);
  }
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = text.find_first_not_of(kSpace);
  text = b == std::string::npos ? "" : text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  cmd.OutOrStdout() << text << "\n";
  return {};
}

std::unique_ptr<Command> groupCommand(std::string use, std::string short_text) {
  auto c = std::make_unique<Command>();
  c->Use = std::move(use);
  c->Short = std::move(short_text);
  c->SuggestionsMinimumDistance = 2;
  c->RunE = [](Command& cmd, const std::vector<std::string>& args) { return client::ValidateCmd(cmd, args); };
  return c;
}

Command* subCommandNamed(Command& cmd, const std::string& name) {
  for (const auto& c : cmd.Commands()) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

}  // namespace

errors::Result<std::string> MarshalQueryResponse(const pb::Message& response, bool indent) {
  lj::EncoderOptions eo;
  eo.Indent = indent ? "  " : "";
  eo.DoNotSortFields = true;
  eo.EnumAsString = true;
  eo.LodexNameAsTypeURL = true;
  eo.MarshalMappings = true;
  lj::Encoder enc(std::move(eo));
  enc.DefineTypeEncoding("google.protobuf.Duration", encodeDuration);
  enc.DefineTypeEncoding("halvoro.base.v1beta1.DecCoin", encodeDecCoin);
  auto json = enc.Marshal(response);
  if (!json) {
    return errors::Fail(errors::WithCause(
        "cannot marshal response " + response.ShortDebugString() + ": " + json.error().Message(), json.error()));
  }
  return json;
}

errors::Result<std::shared_ptr<const client::GRPCClientConn>> GetClientQueryConn(Command& cmd) {
  auto ctx = client::ReadPersistentCommandFlags(cmd, client::GetClientContextFromCmd(cmd));
  if (!ctx) return errors::Fail(ctx.error());
  return std::shared_ptr<const client::GRPCClientConn>(std::make_shared<client::Context>(std::move(*ctx)));
}

errors::Error AddQueryServiceCommands(const Builder& builder, Command& cmd, const ac::ServiceCommandDescriptor& d) {
  for (const auto& [name, sub] : d.sub_commands()) {
    Command* existing = subCommandNamed(cmd, name);
    std::unique_ptr<Command> made;
    if (existing == nullptr) {
      made = groupCommand(name, sub.short_().empty() ? "Querying commands for the " + sub.service() + " service"
                                                     : sub.short_());
      existing = made.get();
    }
    if (auto err = AddQueryServiceCommands(builder, *existing, sub)) return err;
    if (made) cmd.AddCommand(std::move(made));
  }
  if (d.service().empty()) return {};
  const pb::ServiceDescriptor* service = pb::DescriptorPool::generated_pool()->FindServiceByName(d.service());
  if (service == nullptr) return errors::Newf("can't find service {}: not found", d.service());
  std::map<std::string, const ac::RpcCommandOptions*> byMethod;
  for (const auto& o : d.rpc_command_options()) {
    if (service->FindMethodByName(o.rpc_method()) == nullptr) {
      return errors::Newf("rpc method {:?} not found for service {:?}", o.rpc_method(), service->full_name());
    }
    byMethod[o.rpc_method()] = &o;
  }
  for (int i = 0; i < service->method_count(); ++i) {
    const pb::MethodDescriptor& m = *service->method(i);
    auto it = byMethod.find(m.name());
    const ac::RpcCommandOptions* o = it == byMethod.end() ? nullptr : it->second;
    if (o != nullptr && o->skip()) continue;
    auto built = BuildQueryMethodCommand(builder, m, o);
    if (!built) return built.error();
    if (subCommandNamed(cmd, (*built)->Name()) != nullptr) continue;
    cmd.AddCommand(std::move(*built));
  }
  return {};
}

errors::Result<std::unique_ptr<Command>> BuildQueryMethodCommand(const Builder& builder, const pb::MethodDescriptor& m,
                                                                 const ac::RpcCommandOptions* options) {
  static const ac::RpcCommandOptions kNone;
  const ac::RpcCommandOptions& o = options != nullptr ? *options : kNone;
  auto c = std::make_unique<Command>();
  if (!builder.FlagBuilder) return errors::Fail(errors::New("flag builder is required"));
  if (auto err = builder.FlagBuilder->ValidateAndComplete()) return errors::Fail(err);
  c->Use = o.use().empty() ? internal::DescriptorKebabName(m.name()) : o.use();
  c->Short = o.short_().empty() ? "Execute the " + m.name() + " RPC method" : o.short_();
  c->Long = o.long_();
  c->Example = o.example();
  c->Aliases.assign(o.alias().begin(), o.alias().end());
  c->SilenceUsage = true;
  // The options may gain the signer's flag option; the command keeps its own copy.
  ac::RpcCommandOptions flagOptions = o;
  auto slot = std::make_shared<flag::CtxSlot>();
  const flag::Builder& fb = *builder.FlagBuilder;
  auto binder = fb.AddMessageFlags(slot, c->Flags(),
                                   *internal::ResolveMessageType(*fb.TypeResolver, *m.input_type()), flagOptions);
  if (!binder) return errors::Fail(binder.error());
  c->Args = (*binder)->ArgsRule;
  const std::string path = "/" + m.service()->full_name() + "/" + m.name();
  const pb::Descriptor* output = m.output_type();
  c->RunE = [builder, binder = *binder, slot, path, output](Command& cmd,
                                                            const std::vector<std::string>& args) -> errors::Error {
    // Key names in positional arguments resolve through the running
    // command's keyring.
    slot->Context = &cmd.Context();
    errors::Error bound;
    auto request = binder->BuildMessage(args, bound);
    if (bound) return bound;
    if (!builder.GetClientConn) return errors::New("no gRPC client connection is set");
    auto conn = builder.GetClientConn(cmd);
    if (!conn) return conn.error();
    client::Metadata outgoing;
    if (const cli::Flag* h = cmd.LookupFlag("height"); h != nullptr) {
      if (const std::string height = h->Value->String(); !height.empty() && height != "0") {
        outgoing.emplace(std::string(client::GRPCBlockHeightHeader), height);
      }
    }
    client::CallOptions call;
    call.Outgoing = &outgoing;
    auto response = newMessage(*output);
    if (auto err = (*conn)->Invoke(client::GetClientContextFromCmd(cmd).CallContext(), path, request.get(),
                                   response.get(), call)) {
      return err;
    }
    const cli::Flag* noIndent = cmd.LookupFlag("no-indent");
    auto json = MarshalQueryResponse(*response, noIndent == nullptr || noIndent->Value->String() != "true");
    if (!json) return json.error();
    return outOrStdoutFormat(cmd, *json);
  };
  if (builder.AddQueryConnFlags) {
    builder.AddQueryConnFlags(*c);
    c->Flags().Bool("no-indent", "", false, "Do not indent JSON output");
  }
  return c;
}

}  // namespace framework::autocli
