/*
 * Converts JSON-RPC messages between text, parsed JSON trees and plain structs, and builds the
 * usual answers and client requests. Reading goes from text through ParseJSON to a FromJSON
 * function, which checks the kind of the members it decodes and leaves identifiers to IDFromJSON.
 * Writing appends to a string in a fixed member order; params and results pass through as raw text
 * with a few characters escaped. The error constructors all end in NewRPCErrorResponse, and both
 * request builders end in NewRPCRequest. No function keeps state between calls, so a reader's
 * failure is visible only in the returned Result.
 */
#include "engine/rpc/jsonrpc/types/types.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "framework/core/bytes.h"
#include "framework/core/json.h"

namespace engine::rpc::jsonrpc::types {

namespace errors = framework::errors;
using framework::core::JSONValue;

// A text id and an integer id can look the same here: Str("7") and Int(7) both give 7. Compare ids
// with operator==, not through this text.
std::string JSONRPCID::String() const {
  if (const auto* s = string_id()) return s->value;
  if (const auto* i = int_id()) return std::to_string(i->value);
  return "";
}

// An absent id appends nothing, so whoever writes the id key must test present() first, or the key
// would be left without a value.
void JSONRPCID::AppendJSON(std::string& out) const {
  if (const auto* s = string_id()) {
    framework::core::AppendJSONString(out, s->value);
  } else if (const auto* i = int_id()) {
    fmt::format_to(std::back_inserter(out), "{}", i->value);
  }
}

// Writes the scientific form first to learn the decimal exponent, then picks the layout. 1.5e6 has
// exponent 6, so 1.5e+06 is returned as it is; 123456.5 has exponent 5 and is printed again in
// fixed form.
std::string FormatFloatShortest(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  // The shortest form of a double needs at most 17 significant digits, so sign, point and exponent
  // fit easily.
  char sci[64];
  auto r = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific);
  std::string_view s(sci, r.ptr - sci);
  const size_t e = s.find('e');
  int exp = 0;
  // from_chars refuses a leading plus, so that sign is stepped over, while a minus is left for it
  // to read: 1e-05 gives -5.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  if (exp < -4 || exp >= 6) return std::string(s);  // to_chars writes at least two exponent digits
  // Only exponents from -4 to 5 get here, which bounds the text to the significant digits plus a
  // sign, a point and a few zeros. A value such as 1e300 would not fit.
  char fixed[64];
  r = std::to_chars(fixed, fixed + sizeof fixed, d, std::chars_format::fixed);
  return std::string(fixed, r.ptr - fixed);
}

namespace {

std::string_view KindName(JSONValue::Kind k) {
  switch (k) {
    case JSONValue::Kind::kNull: return "null";
    case JSONValue::Kind::kBool: return "boolean";
    case JSONValue::Kind::kNumber: return "number";
    case JSONValue::Kind::kString: return "string";
    case JSONValue::Kind::kArray: return "array";
    case JSONValue::Kind::kObject: return "object";
  }
  // Reached only for a value outside the listed kinds. Without a default case a compiler can warn
  // when a kind is added and not named here.
  return "unknown";
}

// Raw JSON written inside the envelope: the HTML-sensitive characters and
// the two JavaScript line separators escaped, as in every string of the
// envelope. In valid JSON they can only stand inside strings.
void AppendRawEscaped(std::string& out, std::string_view raw) {
  // The first byte not yet copied. Plain runs are appended in one piece when an escape is due, and
  // the tail after the loop.
  size_t start = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    const char* esc = nullptr;
    size_t len = 1;
    if (c == '<') {
      esc = "\\u003c";
    } else if (c == '>') {
      esc = "\\u003e";
    } else if (c == '&') {
      esc = "\\u0026";
    } else if (c == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      // The separators U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9 in UTF-8. A sequence
      // cut off at the end of the text fails the length test and is copied unchanged.
      esc = raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      len = 3;
    }
    if (esc == nullptr) continue;
    out.append(raw.substr(start, i - start));
    out += esc;
    // The loop adds one more step: a three-byte separator at i = 4 moves i to 6 and start to 7,
    // where the next turn begins.
    i += len - 1;
    start = i + 1;
  }
  out.append(raw.substr(start));
}

// A missing member and a null one both count as not given: out keeps its value and no error
// results. The callers pass fields of a fresh struct, so not given reads as empty. Any other kind
// than a string fails.
Error TextMember(const JSONValue& obj, std::string_view name, std::string& out) {
  const JSONValue* m = obj.Find(name);
  if (m == nullptr || m->kind == JSONValue::Kind::kNull) return {};
  if (m->kind != JSONValue::Kind::kString) {
    return errors::Newf("cannot decode {} into the {} member", KindName(m->kind), name);
  }
  out = m->text;
  return {};
}

}  // namespace

// The tests run in the order finite, whole, in range, and the first to fail words the error.
// Numbers pass through a double, so 1.0 and 1e3 are accepted as 1 and 1000, and integers beyond
// 2^53 may be rounded.
Result<JSONRPCID> IDFromJSON(const JSONValue& v) {
  if (v.kind == JSONValue::Kind::kString) return JSONRPCID::Str(v.text);
  if (v.kind == JSONValue::Kind::kNumber) {
    double d = 0;
    // On a range error from_chars leaves d untouched, so the branch below has to supply the value
    // itself.
    auto r = std::from_chars(v.text.data(), v.text.data() + v.text.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
      // Past the float range: what the text rounds to, an infinity or (for
      // a negative exponent) zero.
      const size_t e = v.text.find_first_of("eE");
      // 1e-400 becomes 0, passes the later tests and gives the id 0, while 1e400 becomes an
      // infinity and is refused.
      if (e != std::string::npos && e + 1 < v.text.size() && v.text[e + 1] == '-') {
        d = 0;
      } else {
        d = v.text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
      }
    } else if (r.ec != std::errc()) {
      return errors::Fail(errors::Newf("json-rpc ID must be a finite number, got {}", v.text));
    }
    if (!std::isfinite(d)) {
      return errors::Fail(errors::Newf("json-rpc ID must be a finite number, got {}", FormatFloatShortest(d)));
    }
    if (std::trunc(d) != d) {
      return errors::Fail(errors::Newf("json-rpc ID must be a whole number, got {}", FormatFloatShortest(d)));
    }
    // 2^63 is exactly representable; every double below it fits an int64.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
      return errors::Fail(errors::Newf("json-rpc ID out of int64 range, got {}", FormatFloatShortest(d)));
    }
    // Converting a double outside the int64 range is undefined behaviour, so this cast depends on
    // the test above. The text 9223372036854775807 rounds up to 2^63 and is already refused there.
    return JSONRPCID::Int(static_cast<int64_t>(d));
  }
  // Null would end here too, which is why both readers look for it before they call.
  return errors::Fail(errors::Newf("json-rpc ID ({}) is of unknown type ({})", v.raw, KindName(v.kind)));
}

std::string RPCRequest::String() const {
  return fmt::format("RPCRequest{{{} {}/{}}}", ID.String(), Method, framework::core::HexUpper(Params));
}

std::string RPCError::Error() const {
  if (!Data.empty()) return fmt::format("RPC error {} - {}: {}", Code, Message, Data);
  return fmt::format("RPC error {} - {}", Code, Message);
}

// With both members set, only the error is shown here, whereas AppendResponse writes both.
std::string RPCResponse::String() const {
  if (Error) return fmt::format("RPCResponse{{{} {}}}", ID.String(), Error->Error());
  return fmt::format("RPCResponse{{{} {}}}", ID.String(), framework::core::HexUpper(Result));
}

// Params must already be valid JSON, since it is escaped but not parsed here. Without an id the id
// member is left out, and RPCRequestFromJSON reads such a message as a notification.
std::string MarshalRequest(const RPCRequest& r) {
  std::string out = "{\"jsonrpc\":";
  framework::core::AppendJSONString(out, r.JSONRPC);
  if (r.ID.present()) {
    out += ",\"id\":";
    r.ID.AppendJSON(out);
  }
  out += ",\"method\":";
  framework::core::AppendJSONString(out, r.Method);
  out += ",\"params\":";
  if (r.Params.empty()) {
    out += "null";
  } else {
    AppendRawEscaped(out, r.Params);
  }
  out += '}';
  return out;
}

// Result and error are tested separately, so a response with neither holds only jsonrpc and
// perhaps an id. Appending to the caller's string lets MarshalResponses build a batch without a
// temporary per item.
void AppendResponse(std::string& out, const RPCResponse& r) {
  out += "{\"jsonrpc\":";
  framework::core::AppendJSONString(out, r.JSONRPC);
  if (r.ID.present()) {
    out += ",\"id\":";
    r.ID.AppendJSON(out);
  }
  if (!r.Result.empty()) {
    out += ",\"result\":";
    AppendRawEscaped(out, r.Result);
  }
  if (r.Error) {
    fmt::format_to(std::back_inserter(out), ",\"error\":{{\"code\":{},\"message\":", r.Error->Code);
    framework::core::AppendJSONString(out, r.Error->Message);
    if (!r.Error->Data.empty()) {
      out += ",\"data\":";
      framework::core::AppendJSONString(out, r.Error->Data);
    }
    out += '}';
  }
  out += '}';
}

std::string MarshalResponse(const RPCResponse& r) {
  std::string out;
  AppendResponse(out, r);
  return out;
}

std::string MarshalResponses(std::span<const RPCResponse> rs) {
  if (rs.size() == 1) return MarshalResponse(rs[0]);
  std::string out = "[";
  for (size_t i = 0; i < rs.size(); ++i) {
    if (i > 0) out += ',';
    AppendResponse(out, rs[i]);
  }
  out += ']';
  return out;
}

// The text members are decoded before the id is looked at, so a method of the wrong kind is an
// error even in a message without an id.
Result<RPCRequest> RPCRequestFromJSON(const JSONValue& v) {
  if (v.kind != JSONValue::Kind::kObject) {
    return errors::Fail(errors::Newf("cannot decode {} into an RPC request", KindName(v.kind)));
  }
  RPCRequest req;
  if (Error err = TextMember(v, "jsonrpc", req.JSONRPC)) return errors::Fail(err);
  if (Error err = TextMember(v, "method", req.Method)) return errors::Fail(err);
  const JSONValue* id = v.Find("id");
  // Returns a new struct rather than req, which drops the members read so far. Callers recognise a
  // notification by ID.present() being false.
  if (id == nullptr || id->kind == JSONValue::Kind::kNull) return RPCRequest{};  // notification
  auto parsed = IDFromJSON(*id);
  if (!parsed) return errors::Fail(parsed.error());
  req.ID = std::move(*parsed);
  if (const JSONValue* p = v.Find("params")) req.Params = p->raw;
  return req;
}

Result<RPCRequest> ParseRPCRequest(std::string_view text) {
  auto tree = framework::core::ParseJSON(text);
  if (!tree) return errors::Fail(tree.error());
  return RPCRequestFromJSON(*tree);
}

// One bad item fails the whole list. Notifications stay in it as empty requests, so positions
// match those of the input.
Result<std::vector<RPCRequest>> ParseRPCRequests(std::string_view text) {
  auto tree = framework::core::ParseJSON(text);
  if (!tree) return errors::Fail(tree.error());
  if (tree->kind != JSONValue::Kind::kArray) {
    return errors::Fail(errors::Newf("cannot decode {} into a list of RPC requests", KindName(tree->kind)));
  }
  std::vector<RPCRequest> out;
  out.reserve(tree->items.size());
  for (const auto& item : tree->items) {
    auto r = RPCRequestFromJSON(item);
    if (!r) return errors::Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// Unlike a request, a response without an id keeps its other members, because an error answer may
// have no id to give.
Result<RPCResponse> RPCResponseFromJSON(const JSONValue& v) {
  if (v.kind != JSONValue::Kind::kObject) {
    return errors::Fail(errors::Newf("cannot decode {} into an RPC response", KindName(v.kind)));
  }
  RPCResponse resp;
  if (Error err = TextMember(v, "jsonrpc", resp.JSONRPC)) return errors::Fail(err);
  if (const JSONValue* id = v.Find("id"); id != nullptr && id->kind != JSONValue::Kind::kNull) {
    auto parsed = IDFromJSON(*id);
    if (!parsed) return errors::Fail(parsed.error());
    resp.ID = std::move(*parsed);
  }
  if (const JSONValue* r = v.Find("result")) resp.Result = r->raw;
  if (const JSONValue* e = v.Find("error"); e != nullptr && e->kind != JSONValue::Kind::kNull) {
    if (e->kind != JSONValue::Kind::kObject) {
      return errors::Fail(errors::Newf("cannot decode {} into the error member", KindName(e->kind)));
    }
    RPCError re;
    if (const JSONValue* c = e->Find("code"); c != nullptr && c->kind != JSONValue::Kind::kNull) {
      int code = 0;
      // The whole text must be consumed as an integer that fits an int: 1.0 stops at the point and
      // fails. The kind is tested as well, since a string member could also hold digits.
      auto r = std::from_chars(c->text.data(), c->text.data() + c->text.size(), code);
      if (c->kind != JSONValue::Kind::kNumber || r.ec != std::errc() || r.ptr != c->text.data() + c->text.size()) {
        return errors::Fail(errors::Newf("cannot decode {} into the code member", c->raw));
      }
      re.Code = code;
    }
    if (Error err = TextMember(*e, "message", re.Message)) return errors::Fail(err);
    if (Error err = TextMember(*e, "data", re.Data)) return errors::Fail(err);
    resp.Error = std::move(re);
  }
  return resp;
}

Result<RPCResponse> ParseRPCResponse(std::string_view text) {
  auto tree = framework::core::ParseJSON(text);
  if (!tree) return errors::Fail(tree.error());
  return RPCResponseFromJSON(*tree);
}

// Follows only nesting depth and string limits and does not validate, so the parser still has to
// judge the piece. In {"a":"}"} {"b":1} the brace inside the string is not counted, and the result
// is 9.
size_t FirstJSONValueLength(std::string_view s) {
  size_t i = 0;
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (i < s.size() && ws(s[i])) ++i;
  if (i == s.size()) return s.size();
  int depth = 0;
  bool in_string = false;
  const bool composite = s[i] == '{' || s[i] == '[';
  // Numbers, true, false and null have no closing mark, so they end at the first character that
  // cannot belong to them: 12 13 gives 2.
  if (!composite && s[i] != '"') {
    while (i < s.size() && !ws(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}' && s[i] != '{' && s[i] != '[' &&
           s[i] != '"') {
      ++i;
    }
    return i;
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so an escaped quote does not end the string. A
        // backslash at the very end pushes i past the size, the loop stops and the whole length is
        // returned.
        ++i;
      } else if (c == '"') {
        in_string = false;
        // Depth is still 0 only when the value is itself a string; inside an object or array the
        // scan goes on.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return s.size();
}

// Result stays empty, so the encoded answer has an error member and no result member. Empty data
// is left out as well.
RPCResponse NewRPCErrorResponse(JSONRPCID id, int code, std::string msg, std::string data) {
  RPCResponse r;
  r.JSONRPC = "2.0";
  r.ID = std::move(id);
  r.Error = RPCError{code, std::move(msg), std::move(data)};
  return r;
}

// Takes no id, because none can be known from text that did not parse.
RPCResponse RPCParseError(const Error& err) {
  return NewRPCErrorResponse({}, -32700, "Parse error. Invalid JSON", err.Message());
}
RPCResponse RPCInvalidRequestError(JSONRPCID id, const Error& err) {
  return NewRPCErrorResponse(std::move(id), -32600, "Invalid Request", err.Message());
}
RPCResponse RPCMethodNotFoundError(JSONRPCID id) {
  return NewRPCErrorResponse(std::move(id), -32601, "Method not found", "");
}
RPCResponse RPCInvalidParamsError(JSONRPCID id, const Error& err) {
  return NewRPCErrorResponse(std::move(id), -32602, "Invalid params", err.Message());
}
RPCResponse RPCInternalError(JSONRPCID id, const Error& err) {
  return NewRPCErrorResponse(std::move(id), -32603, "Internal error", err.Message());
}
RPCResponse RPCServerError(JSONRPCID id, const Error& err) {
  return NewRPCErrorResponse(std::move(id), -32000, "Server error", err.Message());
}

// An empty string has the same effect as no value. A JSON null result has to be passed as the text
// null.
RPCResponse NewRPCSuccessResponseRaw(JSONRPCID id, std::optional<std::string> result) {
  RPCResponse r;
  r.JSONRPC = "2.0";
  r.ID = std::move(id);
  if (result) r.Result = std::move(*result);
  return r;
}

RPCRequest NewRPCRequest(JSONRPCID id, std::string method, std::string params) {
  return RPCRequest{"2.0", std::move(id), std::move(method), std::move(params)};
}

// The encoders run here, one by one, and the first failure abandons the whole request.
Result<RPCRequest> MapToRequest(JSONRPCID id, std::string method, const std::map<std::string, ParamEncoder>& params) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, enc] : params) {
    auto v = enc();
    if (!v) return errors::Fail(v.error());
    if (!first) out += ',';
    first = false;
    framework::core::AppendJSONString(out, name);
    out += ':';
    out += *v;
  }
  out += '}';
  return NewRPCRequest(std::move(id), std::move(method), std::move(out));
}

Result<RPCRequest> ArrayToRequest(JSONRPCID id, std::string method, const std::vector<ParamEncoder>& params) {
  std::string out = "[";
  for (size_t i = 0; i < params.size(); ++i) {
    auto v = params[i]();
    if (!v) return errors::Fail(v.error());
    if (i > 0) out += ',';
    out += *v;
  }
  out += ']';
  return NewRPCRequest(std::move(id), std::move(method), std::move(out));
}

// The HTTP request is asked first, then the websocket connection. Ctx uses the same order, so both
// answers describe the same caller.
std::string Context::RemoteAddr() const {
  if (HTTPReq != nullptr) return HTTPReq->RemoteAddr();
  if (WSConn != nullptr) return WSConn->GetRemoteAddr();
  return "";
}

RequestContextRef Context::Ctx() const {
  if (HTTPReq != nullptr) return HTTPReq->Ctx();
  if (WSConn != nullptr) return WSConn->Context();
  return framework::core::Background();
}

}  // namespace engine::rpc::jsonrpc::types
