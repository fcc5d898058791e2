/*
 * Draws simulation accounts from a random source, builds and prints the record of a simulated
 * operation, and decodes JSON parameter overrides. AppParams::GetOrGenerate calls the
 * DecodeParamJSON overload that fits its target once it finds a non-empty override. The four
 * integer overloads share one template, and the time overload goes through the string one. Each
 * decoder writes its target only after the whole value is accepted, so a failed decode leaves the
 * target as it was. Accounts depend on the order of draws from the Rand, so that order is part of
 * the result.
 */
#include "framework/types/simulation/types.h"

#include <google/protobuf/message.h>

#include <charconv>
#include <limits>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/types/helpers.h"

namespace framework::types::simulation {

namespace {

// The shifts fix the byte order whatever the host's own is: a draw of 0x0102 gives the bytes 02 01
// and then six zeros.
core::Bytes SecretFrom(Rand& r) {
  core::Bytes b;
  b.reserve(32);
  for (int w = 0; w < 4; ++w) {
    uint64_t v = r.Uint64();
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  return b;
}

// The JSON kind is checked first, so a quoted "7" is refused here even though its text is a
// number. The text is then read straight into T, without passing through a floating-point value
// that could lose digits.
template <typename T>
errors::Error DecodeInteger(std::string_view json, T* target) {
  auto v = core::ParseJSON(json);
  if (!v) return v.error();
  if (v->kind != core::JSONValue::Kind::kNumber) return errors::Newf("expected a number, got {}", v->raw);
  T out{};
  const std::string& t = v->text;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  // The error code catches values outside T, such as 4294967296 for uint32_t, and a minus sign on
  // an unsigned T. The pointer check catches what is left over: 1.5 parses as 1 and stops at the
  // dot.
  if (ec != std::errc() || p != t.data() + t.size()) return errors::Newf("cannot read {} as an integer", t);
  *target = out;
  return errors::Error();
}

}  // namespace

std::vector<Account> RandomAccounts(Rand& r, int n) {
  std::vector<Account> accs;
  // A negative n would turn into a huge size_t, so it reserves nothing; the loop then runs zero
  // times and the result is empty.
  accs.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < n; ++i) {
    Account a;
    auto key = ::engine::crypto::secp256k1::GenPrivKeySecp256k1(SecretFrom(r));
    a.PrivKey = crypto::keys::NewPrivKey(crypto::keys::kSecp256k1, key.Bytes());
    a.PubKey = a.PrivKey->PubKey();
    a.Address = AccAddress(a.PubKey->Address());
    a.AddressBech32 = a.Address.String();
    // This secret must be drawn after the account key's. Each account uses eight Uint64 draws, and
    // swapping or adding one changes the accounts a seed gives.
    auto cons = ::engine::crypto::ed25519::GenPrivKeyFromSecret(SecretFrom(r));
    a.ConsKey = crypto::keys::NewPrivKey(crypto::keys::kEd25519, cons.Bytes());
    accs.push_back(std::move(a));
  }
  return accs;
}

std::string OperationMsg::String() const {
  std::string out = "{\"route\":";
  core::AppendJSONString(out, Route);
  out += ",\"name\":";
  core::AppendJSONString(out, Name);
  out += ",\"comment\":";
  core::AppendJSONString(out, Comment);
  out += OK ? ",\"ok\":true,\"msg\":" : ",\"ok\":false,\"msg\":";
  // Presence decides, not length: an encoding of zero bytes prints as "" and only an absent one as
  // null.
  if (Msg) {
    out.push_back('"');
    core::AppendBase64(out, *Msg);
    out.push_back('"');
  } else {
    out += "null";
  }
  out.push_back('}');
  return out;
}

void OperationMsg::LogEvent(const std::function<void(const std::string&, const std::string&, const std::string&)>&
                                eventLogger) const {
  eventLogger(Route, Name, OK ? "ok" : "failure");
}

OperationMsg NewOperationMsg(const google::protobuf::Message& msg, bool ok, std::string comment) {
  OperationMsg m;
  m.Name = codec::types::MsgTypeURL(msg);
  m.Route = GetModuleNameFromTypeURL(m.Name);
  if (m.Route.empty()) m.Route = m.Name;
  m.Comment = std::move(comment);
  m.OK = ok;
  std::string bytes;
  if (!msg.SerializeToString(&bytes)) {
    throw errors::Panic(errors::Newf("failed to marshal proto message: {}", msg.InitializationErrorString()));
  }
  m.Msg = std::move(bytes);
  return m;
}

OperationMsg NoOpMsg(std::string moduleName, std::string msgType, std::string comment) {
  OperationMsg m;
  m.Route = std::move(moduleName);
  m.Name = std::move(msgType);
  m.Comment = std::move(comment);
  return m;
}

errors::Error DecodeParamJSON(std::string_view json, int64_t* target) { return DecodeInteger(json, target); }
errors::Error DecodeParamJSON(std::string_view json, uint64_t* target) { return DecodeInteger(json, target); }
errors::Error DecodeParamJSON(std::string_view json, int32_t* target) { return DecodeInteger(json, target); }
errors::Error DecodeParamJSON(std::string_view json, uint32_t* target) { return DecodeInteger(json, target); }

errors::Error DecodeParamJSON(std::string_view json, bool* target) {
  auto v = core::ParseJSON(json);
  if (!v) return v.error();
  if (v->kind != core::JSONValue::Kind::kBool) return errors::Newf("expected a boolean, got {}", v->raw);
  *target = v->boolean;
  return errors::Error();
}

errors::Error DecodeParamJSON(std::string_view json, std::string* target) {
  auto v = core::ParseJSON(json);
  if (!v) return v.error();
  if (v->kind != core::JSONValue::Kind::kString) return errors::Newf("expected a string, got {}", v->raw);
  *target = v->text;
  return errors::Error();
}

errors::Error DecodeParamJSON(std::string_view json, math::Int* target) {
  math::Int v;
  if (errors::Error err = v.UnmarshalJSON(json)) return err;
  *target = v;
  return errors::Error();
}

errors::Error DecodeParamJSON(std::string_view json, math::LegacyDec* target) {
  math::LegacyDec v;
  if (errors::Error err = v.UnmarshalJSON(json)) return err;
  *target = v;
  return errors::Error();
}

errors::Error DecodeParamJSON(std::string_view json, core::Time* target) {
  std::string text;
  if (errors::Error err = DecodeParamJSON(json, &text)) return err;
  // The string overload has already refused unquoted input and removed the JSON quoting, so only
  // the bare timestamp is parsed here.
  auto t = core::ParseRFC3339(text);
  if (!t) return t.error();
  *target = *t;
  return errors::Error();
}

}  // namespace framework::types::simulation
