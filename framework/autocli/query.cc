/*
 * Turns the methods of a query service into commands that send a request to a node and print the
 * reply. BuildQueryMethodCommand packs one run into a callback: get a connection, set the height
 * header, invoke the method, marshal the reply to JSON and print it through outOrStdoutFormat as
 * JSON or YAML. The runs of one command share a RunCache, which makes the reply prototype and the
 * encoders on first use. Errors travel up as values, and the callback prints nothing unless the
 * earlier steps succeeded.
 */
#include "framework/autocli/query.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <chrono>
#include <mutex>

#include "framework/autocli/common.h"
#include "framework/client/cmd.h"
#include "framework/client/context.h"
#include "framework/client/flags/flags.h"
#include "framework/codec/yaml.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin.h"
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
  // Dynamic messages must not outlive their factory, so a single one is made when first needed and
  // is not destroyed.
  static pb::DynamicMessageFactory* dynamic = new pb::DynamicMessageFactory();
  return std::unique_ptr<pb::Message>(dynamic->GetPrototype(&d)->New());
}

// Looks the field up by name, since the message may be a dynamic one without generated accessors.
// On a miss it returns null and sets `err`; a hit leaves `err` alone, so callers check `err`
// before using the field.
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
  // Both parts of a protobuf Duration carry the same sign, so a plain sum works: 1 s and 500000000
  // ns make 1500000000 ns, printed as "1.5s".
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
  // The sign stays in front of the point.
  std::string sign;
  if (digits.starts_with('-')) {
    sign = "-";
    digits.erase(0, 1);
  }
  // More than 18 digits leave at least one before the point: "1500000000000000000" (19 digits)
  // becomes "1.500000000000000000". Shorter amounts are padded on the left, so "1" becomes
  // "0.000000000000000001" and an empty amount becomes zero.
  constexpr size_t kPrecision = 18;
  if (digits.size() > kPrecision) {
    digits.insert(digits.size() - kPrecision, ".");
  } else {
    digits = "0." + std::string(kPrecision - digits.size(), '0') + digits;
  }
  const std::string text = sign + digits;
  // Nothing above checks for non-digits; the parse rejects them, and its error shows the padded
  // text, "0.00000000000000001x" for "1x".
  auto dec = math::LegacyNewDecFromStr(text);
  if (!dec) return errors::WithCause("invalid amount: " + text + ": " + dec.error().Message(), dec.error());
  const std::string coin = dec->String() + name;
  // ValidateDenom returns an error, which tests true when set, so a bad denomination fails here
  // just as a negative amount does.
  if (dec->IsNegative() || types::ValidateDenom(name)) return errors::New("invalid decimal coin " + coin);
  lj::AppendJSONString(coin, out);
  return {};
}

}  // namespace

errors::Error outOrStdoutFormat(Command& cmd, const std::string& json) {
  // Only the stored context's output format is read: no copy of it.
  const client::Context* stored = client::FindClientContext(cmd.Context());
  std::string format = stored != nullptr ? stored->OutputFormat : "";
  const cli::Flag* output = cmd.LookupFlag(client::flags::kFlagOutput);
  // The flag's default must not override a stored format, so the flag counts only when it was
  // given or nothing is stored. With neither source the format stays empty and the JSON is
  // printed.
  if (format.empty() || (output != nullptr && output->Changed)) {
    format = output != nullptr ? output->Value->String() : "";
  }
  // Declared outside the branch because `text` may be a view into it until the output is written.
  std::string yaml;
  std::string_view text = json;
  if (format == "text") {
    auto converted = codec::JSONToYAML(json);
    if (!converted) return converted.error();
    yaml = std::move(*converted);
    text = yaml;
  }
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  // If the text is all whitespace, `b` is npos and just the line break is printed.
  const size_t b = text.find_first_not_of(kSpace);
  text = b == std::string_view::npos ? std::string_view() : text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  cmd.OutOrStdout() << text << "\n";
  return {};
}

namespace {

std::unique_ptr<lj::Encoder> newResponseEncoder(bool indent) {
  lj::EncoderOptions eo;
  eo.Indent = indent ? "  " : "";
  eo.DoNotSortFields = true;
  eo.EnumAsString = true;
  eo.LodexNameAsTypeURL = true;
  eo.MarshalMappings = true;
  auto enc = std::make_unique<lj::Encoder>(std::move(eo));
  enc->DefineTypeEncoding("google.protobuf.Duration", encodeDuration);
  enc->DefineTypeEncoding("halvoro.base.v1beta1.DecCoin", encodeDecCoin);
  return enc;
}

errors::Result<std::string> marshalResponse(const lj::Encoder& enc, const pb::Message& response) {
  auto json = enc.Marshal(response);
  if (!json) {
    return errors::Fail(errors::WithCause(
        "cannot marshal response " + response.ShortDebugString() + ": " + json.error().Message(), json.error()));
  }
  return json;
}

// What a command's runs share, made on its first run: the response type and
// the two encoders (indented and not) with their plans.
struct RunCache {
  explicit RunCache(const pb::Descriptor& output) : output_(output) {}
  const lj::Encoder& encoder(bool indent) {
    // `indent` picks slot 0 or 1. Each encoder is built once, even under concurrent runs, and not
    // at all if no run asks for it.
    std::call_once(once_[indent], [&] { enc_[indent] = newResponseEncoder(indent); });
    return *enc_[indent];
  }
  std::unique_ptr<pb::Message> newResponse() {
    // A null prototype is remembered too: the type has no generated class, and newMessage falls
    // back to a dynamic message.
    std::call_once(typeOnce_, [&] { prototype_ = pb::MessageFactory::generated_factory()->GetPrototype(&output_); });
    return prototype_ != nullptr ? std::unique_ptr<pb::Message>(prototype_->New()) : newMessage(output_);
  }

 private:
  // Held by reference, so the descriptor must outlive the command whose callback keeps this cache.
  const pb::Descriptor& output_;
  std::once_flag once_[2], typeOnce_;
  std::unique_ptr<lj::Encoder> enc_[2];
  const pb::Message* prototype_ = nullptr;
};

}  // namespace

errors::Result<std::string> MarshalQueryResponse(const pb::Message& response, bool indent) {
  return marshalResponse(*newResponseEncoder(indent), response);
}

errors::Result<std::shared_ptr<const client::GRPCClientConn>> GetClientQueryConn(Command& cmd) {
  auto ctx = client::ReadPersistentCommandFlags(cmd, client::GetClientContextFromCmd(cmd));
  if (!ctx) return errors::Fail(ctx.error());
  return std::shared_ptr<const client::GRPCClientConn>(std::make_shared<client::Context>(std::move(*ctx)));
}

errors::Error AddQueryServiceCommands(const Builder& builder, Command& cmd, const ac::ServiceCommandDescriptor& d) {
  return addServiceCommands(builder, cmd, d, Kind::kQuery);
}

errors::Result<std::unique_ptr<Command>> BuildQueryMethodCommand(const Builder& builder, const pb::MethodDescriptor& m,
                                                                 const ac::RpcCommandOptions* options) {
  const std::string path = "/" + m.service()->full_name() + "/" + m.name();
  auto cache = std::make_shared<RunCache>(*m.output_type());
  // Copies the connection function and the path instead of referring to the builder, so a run does
  // not depend on the builder still existing. Copies of the callback share one cache.
  auto exec = [getConn = builder.GetClientConn, path, cache](Command& cmd, pb::Message& request) -> errors::Error {
    if (!getConn) return errors::New("no gRPC client connection is set");
    auto conn = getConn(cmd);
    if (!conn) return conn.error();
    client::Metadata outgoing;
    if (const cli::Flag* h = cmd.LookupFlag("height"); h != nullptr) {
      if (const std::string height = h->Value->String(); !height.empty() && height != "0") {
        outgoing.emplace(std::string(client::GRPCBlockHeightHeader), height);
      }
    }
    client::CallOptions call;
    // Passed by pointer: `outgoing` has to live until Invoke returns.
    call.Outgoing = &outgoing;
    auto response = cache->newResponse();
    const client::Context* stored = client::FindClientContext(cmd.Context());
    if (auto err = (*conn)->Invoke(stored != nullptr ? stored->CallContext() : client::Context().CallContext(), path,
                                   &request, response.get(), call)) {
      return err;
    }
    // The flag is absent when the builder adds no connection flags; the output is then indented.
    const cli::Flag* noIndent = cmd.LookupFlag("no-indent");
    auto json = marshalResponse(cache->encoder(noIndent == nullptr || noIndent->Value->String() != "true"), *response);
    if (!json) return json.error();
    return outOrStdoutFormat(cmd, *json);
  };
  auto c = buildMethodCommandCommon(builder, m, options, std::move(exec));
  if (!c) return c;
  if (builder.AddQueryConnFlags) {
    builder.AddQueryConnFlags(**c);
    (*c)->Flags().Bool("no-indent", "", false, "Do not indent JSON output");
  }
  return c;
}

}  // namespace framework::autocli
