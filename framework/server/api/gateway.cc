/*
 * Answers HTTP requests from gRPC query methods, with JSON on the HTTP side. The constructors turn
 * the router's HTTP bindings into a table of routes, which later calls only read. Handle lets
 * Decode pick a route and fill the request message from the path and from either the JSON body or
 * the query string, then calls the method over a client connection or directly with a context for
 * the asked height. Replies go out through ResponseJSON, which tries a quick writer before the
 * general one. Errors become a JSON status whose HTTP code follows from the gRPC code.
 */
#include "framework/server/api/gateway.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "framework/codec/proto_json.h"
#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/errors/panic.h"
#include "framework/errors/status.h"

namespace framework::server::api {

namespace pb = ::google::protobuf;
using FD = pb::FieldDescriptor;

// One HTTP binding, taken apart once so that Decode can compare it with a request segment by
// segment. "/bank/balances/{address}" gives two literals and one kOne with the text "address".
struct Gateway::Route {
  struct Segment {
    // kOne takes exactly one path segment; kRest takes its own and those after it, slashes
    // included, and stands only at the end.
    enum Kind { kLiteral, kOne, kRest } kind;
    std::string text;  // the literal, or the bound field's dotted path
  };
  std::string verb;
  // "*" means that the JSON body fills the request; with other values Decode reads the query
  // string and leaves the body alone.
  std::string body;
  std::vector<Segment> segments;
  // Number of literal segments, by which Decode ranks routes that match the same path.
  int literals = 0;
  std::string grpcPath;
  // Not owned: it comes from the router, which the gateway holds for as long as its routes.
  const codec::MethodDesc* method = nullptr;
  // Owned by protobuf's generated factory; New() on them makes the messages to be filled.
  const pb::Message* request = nullptr;   // prototypes
  const pb::Message* response = nullptr;
};

namespace {

constexpr uint32_t kGrpcNotFoundCode = 5;
// For a path that is known, but only under another verb. HTTPStatusOf turns it into 501, not 405.
constexpr uint32_t kGrpcUnimplementedCode = 12;

errors::Error Invalid(std::string msg) { return errors::Status(errors::kGrpcInvalidArgument, std::move(msg)); }

// Gives -1 for anything but a hex digit, which is how Unescape notices a bad escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; in a query string '+' is a blank too.
errors::Result<std::string> Unescape(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must be present: "%41" gives 4 * 16 + 1 = 65, the letter A, while "%4" at the
      // end of the text is refused.
      const int hi = i + 2 < s.size() ? Hex(s[i + 1]) : -1;
      const int lo = i + 2 < s.size() ? Hex(s[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        return errors::Fail(Invalid(fmt::format("invalid URL escape {:?}", std::string(s.substr(i, 3)))));
      }
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    out.push_back(query && c == '+' ? ' ' : c);
  }
  return out;
}

// The views point into path, which must outlive them. There is always at least one segment: "" and
// "/" both give a single empty one. "/a/b/" gives "a", "b" and "", so a trailing slash counts when
// Decode compares lengths.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

// Takes exactly these spellings, so "yes" and "tRUE" are refused. out is written only on success.
bool ParseBool(std::string_view v, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : kTrue) {
    if (v == t) return out = true, true;
  }
  for (auto f : kFalse) {
    if (v == f) return out = false, true;
  }
  return false;
}

// The whole text must be one decimal number that fits T: "12x", " 12" and "+12" fail, as do "-1"
// for an unsigned type and "4294967296" for uint32_t. out may have been written even when the
// answer is false (12 for "12x"), so callers must not use it then.
template <typename T>
bool ParseInt(std::string_view v, T& out) {
  if (v.empty()) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size();
}

bool ParseDouble(std::string_view v, double& out) {
  if (v.empty()) return false;
  // strtod needs a terminating zero, which a string_view does not promise, hence the copy.
  // Comparing end with the end of the copy refuses trailing text.
  std::string s(v);
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// Sets (or, for a repeated field, adds) one scalar value at a dotted field
// path. Unknown names are left alone; a value that does not fit the field's
// type is an error.
errors::Error SetField(pb::Message& root, std::string_view dotted, std::string_view value) {
  // Goes down one message per name: for "pagination.limit" the first round enters pagination and
  // the second sets limit in it.
  pb::Message* msg = &root;
  while (true) {
    const size_t dot = dotted.find('.');
    const std::string_view name = dotted.substr(0, dot);
    const pb::Descriptor* d = msg->GetDescriptor();
    const FD* f = d->FindFieldByName(std::string(name));
    // For a path such as "pagination.nothing" the outer message has been created by now and stays
    // set, though empty.
    if (f == nullptr) return {};
    const pb::Reflection* r = msg->GetReflection();
    if (dot != std::string_view::npos) {
      // The path carries no index, so there is no telling which element of a repeated message
      // would be meant.
      if (f->cpp_type() != FD::CPPTYPE_MESSAGE || f->is_repeated()) {
        return Invalid(fmt::format("invalid path: {:?} is not a message", f->name()));
      }
      // Creates the nested message on first use and returns the same one later, so "a.b" and "a.c"
      // fill one a between them.
      msg = r->MutableMessage(msg, f);
      dotted.remove_prefix(dot + 1);
      continue;
    }
    const bool rep = f->is_repeated();
    auto bad = [&] { return Invalid(fmt::format("invalid value {:?} for field {:?}", std::string(value), f->name())); };
    switch (f->cpp_type()) {
      case FD::CPPTYPE_STRING: {
        std::string s(value);
        if (f->type() == FD::TYPE_STRING) {
          // A text field holds UTF-8 only: the request's wire form would not
          // decode again otherwise.
          for (size_t i = 0; i < s.size();) {
            uint32_t cp = 0;
            const size_t n = core::DecodeUTF8(s, i, cp);
            if (n == 0) return Invalid(fmt::format("invalid UTF-8 in field {:?}", f->name()));
            i += n;
          }
        }
        if (f->type() == FD::TYPE_BYTES) {
          // Standard or URL-safe base64, padding optional.
          std::string text(value);
          // For example "-_8" becomes "+/8" and then gets one '=' to complete the group of four.
          for (char& ch : text) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
          while (text.size() % 4 != 0) text.push_back('=');
          auto raw = core::Base64Decode(text);
          if (!raw) return bad();
          s = std::move(*raw);
        }
        rep ? r->AddString(msg, f, std::move(s)) : r->SetString(msg, f, std::move(s));
        return {};
      }
      case FD::CPPTYPE_BOOL: {
        bool b = false;
        if (!ParseBool(value, b)) return bad();
        rep ? r->AddBool(msg, f, b) : r->SetBool(msg, f, b);
        return {};
      }
      case FD::CPPTYPE_INT32: {
        int32_t x = 0;
        if (!ParseInt(value, x)) return bad();
        rep ? r->AddInt32(msg, f, x) : r->SetInt32(msg, f, x);
        return {};
      }
      case FD::CPPTYPE_INT64: {
        int64_t x = 0;
        if (!ParseInt(value, x)) return bad();
        rep ? r->AddInt64(msg, f, x) : r->SetInt64(msg, f, x);
        return {};
      }
      case FD::CPPTYPE_UINT32: {
        uint32_t x = 0;
        if (!ParseInt(value, x)) return bad();
        rep ? r->AddUInt32(msg, f, x) : r->SetUInt32(msg, f, x);
        return {};
      }
      case FD::CPPTYPE_UINT64: {
        uint64_t x = 0;
        if (!ParseInt(value, x)) return bad();
        rep ? r->AddUInt64(msg, f, x) : r->SetUInt64(msg, f, x);
        return {};
      }
      case FD::CPPTYPE_DOUBLE:
      case FD::CPPTYPE_FLOAT: {
        double x = 0;
        if (!ParseDouble(value, x)) return bad();
        if (f->cpp_type() == FD::CPPTYPE_DOUBLE) {
          rep ? r->AddDouble(msg, f, x) : r->SetDouble(msg, f, x);
        } else {
          rep ? r->AddFloat(msg, f, static_cast<float>(x)) : r->SetFloat(msg, f, static_cast<float>(x));
        }
        return {};
      }
      case FD::CPPTYPE_ENUM: {
        // The name is tried first, then the number. A number that the enumeration does not define
        // is refused, not stored.
        const pb::EnumValueDescriptor* e = f->enum_type()->FindValueByName(std::string(value));
        int32_t n = 0;
        if (e == nullptr && ParseInt(value, n)) e = f->enum_type()->FindValueByNumber(n);
        if (e == nullptr) return bad();
        rep ? r->AddEnum(msg, f, e) : r->SetEnum(msg, f, e);
        return {};
      }
      case FD::CPPTYPE_MESSAGE:
        return Invalid(fmt::format("invalid path: {:?} is a message, not a value", f->name()));
    }
    return bad();
  }
}

// Builds the error body, for example {"code":5,"message":"Not Found","details":[]}. The details
// list is always empty.
std::string StatusJSON(uint32_t code, std::string_view message) {
  std::string out = "{\"code\":" + std::to_string(code) + ",\"message\":";
  core::AppendJSONString(out, message, false);
  out += ",\"details\":[]}";
  return out;
}

Response ErrorResponse(const errors::Error& err) {
  errors::GrpcStatus st = errors::GRPCStatusOf(err);
  // An error must not go out as a success: code 0 would become HTTP 200, so 2 is sent in its
  // place, which gives 500.
  const uint32_t code = st.code == 0 ? 2 : st.code;  // Unknown
  Response r;
  r.Status = HTTPStatusOf(code);
  r.Body = StatusJSON(code, st.message);
  return r;
}


// The common shape of query answers written straight from the message:
// scalars, strings, bytes, enumerations, nested and repeated messages.
// Anything else (maps, oneofs, floating point, well-known types, strings
// with characters the writer would escape) gives false, and the general
// writer answers instead, so both always agree.
bool SimpleString(const std::string& v) {
  for (unsigned char c : v) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '=' || c == '\'') {
      return false;
    }
  }
  return true;
}

bool WriteFast(const pb::Message& msg, std::string& out);

// index is -1 for a singular field and the element's position for a repeated one. When the answer
// is false, out may already hold part of a text, which the caller has to throw away.
bool WriteValue(const pb::Message& msg, const FD* f, int index, std::string& out) {
  const pb::Reflection* r = msg.GetReflection();
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FD::CPPTYPE_STRING: {
      // The reference may point into scratch, which therefore has to live as long as v.
      std::string scratch;
      const std::string& v = rep ? r->GetRepeatedStringReference(msg, f, index, &scratch) : r->GetStringReference(msg, f, &scratch);
      if (f->type() == FD::TYPE_BYTES) {
        out.push_back('"');
        out += core::Base64Encode(v);
        out.push_back('"');
        return true;
      }
      if (!SimpleString(v)) return false;
      out.push_back('"');
      out += v;
      out.push_back('"');
      return true;
    }
    case FD::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f)) ? "true" : "false";
      return true;
    case FD::CPPTYPE_INT32:
      out += std::to_string(rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f));
      return true;
    case FD::CPPTYPE_UINT32:
      out += std::to_string(rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f));
      return true;
    case FD::CPPTYPE_INT64:
      // 64-bit integers are quoted, as protobuf's JSON mapping has it: readers that keep numbers
      // as doubles are exact only up to 2^53. The 32-bit ones fit and stay bare.
      out += '"' + std::to_string(rep ? r->GetRepeatedInt64(msg, f, index) : r->GetInt64(msg, f)) + '"';
      return true;
    case FD::CPPTYPE_UINT64:
      out += '"' + std::to_string(rep ? r->GetRepeatedUInt64(msg, f, index) : r->GetUInt64(msg, f)) + '"';
      return true;
    case FD::CPPTYPE_ENUM: {
      const pb::EnumValueDescriptor* e = rep ? r->GetRepeatedEnum(msg, f, index) : r->GetEnum(msg, f);
      // For a number the enumeration does not define, reflection makes up a descriptor that the
      // lookup by number does not find, so such values go to the general writer.
      if (e == nullptr || e->type()->FindValueByNumber(e->number()) != e || !SimpleString(e->name())) return false;
      out += '"' + e->name() + '"';
      return true;
    }
    case FD::CPPTYPE_MESSAGE:
      return WriteFast(rep ? r->GetRepeatedMessage(msg, f, index) : r->GetMessage(msg, f), out);
    default:
      return false;
  }
}

bool WriteFast(const pb::Message& msg, std::string& out) {
  const pb::Descriptor* d = msg.GetDescriptor();
  // Well-known types have JSON forms of their own. A proto3 optional field counts as a oneof here
  // as well, so messages with one are left to the general writer.
  if (d->file()->package() == "google.protobuf" || d->oneof_decl_count() > 0 || d->extension_range_count() > 0) {
    return false;
  }
  const pb::Reflection* r = msg.GetReflection();
  out.push_back('{');
  bool first = true;
  for (int i = 0; i < d->field_count(); ++i) {
    const FD* f = d->field(i);
    // Lets through only the plain case, where singular messages track presence and nothing else
    // does. A scalar with presence would need unset told apart from zero.
    if (f->is_map() || f->has_presence() != (f->cpp_type() == FD::CPPTYPE_MESSAGE && !f->is_repeated())) return false;
    // An unset message is left out, while zero scalars and empty lists are written, as in
    // {"height":"0","items":[]}.
    if (!f->is_repeated() && f->cpp_type() == FD::CPPTYPE_MESSAGE && !r->HasField(msg, f)) continue;
    // The index cannot decide about the comma, since field 0 may have been skipped.
    if (!first) out.push_back(',');
    first = false;
    out.push_back('"');
    out += f->name();
    out += "\":";
    if (f->is_repeated()) {
      out.push_back('[');
      const int n = r->FieldSize(msg, f);
      for (int k = 0; k < n; ++k) {
        if (k > 0) out.push_back(',');
        if (!WriteValue(msg, f, k, out)) return false;
      }
      out.push_back(']');
    } else if (!WriteValue(msg, f, -1, out)) {
      return false;
    }
  }
  out.push_back('}');
  return true;
}

}  // namespace

errors::Result<std::string> ResponseJSON(const pb::Message& msg) {
  // If WriteFast gives up halfway, its unfinished text stays in this local string and is dropped;
  // the general writer starts afresh.
  std::string out;
  if (WriteFast(msg, out)) return out;
  return codec::ProtoMarshalJSON(msg);
}

namespace {
}  // namespace

// Several gRPC codes share one HTTP status (3, 9 and 11 all give 400), so a client that needs the
// exact cause has to read the code in the body. Codes above 16 count as 500.
int HTTPStatusOf(uint32_t code) {
  switch (code) {
    case 0: return 200;
    case 1: return 499;   // Canceled
    case 2: return 500;   // Unknown
    case 3: return 400;   // InvalidArgument
    case 4: return 504;   // DeadlineExceeded
    case 5: return 404;   // NotFound
    case 6: return 409;   // AlreadyExists
    case 7: return 403;   // PermissionDenied
    case 8: return 429;   // ResourceExhausted
    case 9: return 400;   // FailedPrecondition
    case 10: return 409;  // Aborted
    case 11: return 400;  // OutOfRange
    case 12: return 501;  // Unimplemented
    case 13: return 500;  // Internal
    case 14: return 503;  // Unavailable
    case 15: return 500;  // DataLoss
    case 16: return 401;  // Unauthenticated
    default: return 500;
  }
}

// Queries run in this process: conn_ stays empty, so Handle gets a context from make_ctx_ and
// calls the method itself.
Gateway::Gateway(std::shared_ptr<const baseapp::GRPCQueryRouter> router, ContextMaker make_ctx)
    : router_(std::move(router)), make_ctx_(std::move(make_ctx)) {
  AddRoutes();
}

// Queries go out over conn, while the router still supplies the bindings and message names. conn
// must not be null, because Handle chooses its way by conn_ and this constructor sets no context
// maker.
Gateway::Gateway(std::shared_ptr<const baseapp::GRPCQueryRouter> router,
                 std::shared_ptr<const client::GRPCClientConn> conn)
    : router_(std::move(router)), conn_(std::move(conn)) {
  AddRoutes();
}

void Gateway::AddRoutes() {
  for (const auto& b : router_->Bindings()) {
    if (b.HTTP.Path.empty()) continue;
    auto route = std::make_unique<Route>();
    route->verb = b.HTTP.Verb;
    route->body = b.HTTP.Body;
    route->grpcPath = b.Path;
    route->method = router_->Method(b.Path);
    // A binding that cannot be served stops the construction here, so it does not wait for the
    // first request to show.
    if (route->method == nullptr) throw errors::Panic("no method for route " + b.Path);
    auto proto = [&](const std::string& name) {
      const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
      if (d == nullptr) throw errors::Panic("unknown message type " + name + " of route " + b.Path);
      return pb::MessageFactory::generated_factory()->GetPrototype(d);
    };
    route->request = proto(route->method->RequestName);
    route->response = proto(route->method->ResponseName);
    const auto segs = SplitPath(b.HTTP.Path);
    for (size_t i = 0; i < segs.size(); ++i) {
      const std::string_view s = segs[i];
      if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        std::string_view inner = s.substr(1, s.size() - 2);
        Route::Segment seg{Route::Segment::kOne, std::string(inner)};
        const size_t eq = inner.find('=');
        if (eq != std::string_view::npos) {
          // After '=' only "**" in the last segment is accepted: "{denom=**}" becomes a kRest
          // named "denom", while "{denom=*}" throws. Decode relies on this, since it looks for
          // kRest only in the last segment and hands it the whole tail of the path.
          if (inner.substr(eq + 1) != "**" || i + 1 != segs.size()) {
            throw errors::Panic("unsupported path template " + b.HTTP.Path);
          }
          seg = Route::Segment{Route::Segment::kRest, std::string(inner.substr(0, eq))};
        }
        route->segments.push_back(std::move(seg));
      } else {
        route->segments.push_back(Route::Segment{Route::Segment::kLiteral, std::string(s)});
        ++route->literals;
      }
    }
    routes_.push_back(std::move(route));
  }
}

// Defined here, where Route is complete, because destroying the routes' unique pointers needs the
// full type.
Gateway::~Gateway() = default;

// Chooses the route, then fills a new request message. The returned route pointer leads into
// routes_ and is good for as long as the gateway lives.
errors::Result<std::pair<const Gateway::Route*, std::unique_ptr<pb::Message>>> Gateway::Decode(
    const Request& req) const {
  const auto segs = SplitPath(req.Path);
  const Route* best = nullptr;
  bool pathMatched = false;
  for (const auto& r : routes_) {
    const size_t n = r->segments.size();
    const bool rest = n > 0 && r->segments.back().kind == Route::Segment::kRest;
    // A route ending in kRest needs at least n segments, the others exactly n.
    if (rest ? segs.size() < n : segs.size() != n) continue;
    bool ok = true;
    for (size_t i = 0; i < n && ok; ++i) {
      // Literals are compared as sent, before any percent-decoding.
      if (r->segments[i].kind == Route::Segment::kLiteral) ok = segs[i] == r->segments[i].text;
    }
    if (!ok) continue;
    pathMatched = true;
    if (r->verb != req.Method) continue;
    // The most literals win, so "/blocks/latest" with 2 beats "/blocks/{height}" with 1 in
    // whatever order they were added. On a tie the earlier route stays.
    if (best == nullptr || r->literals > best->literals) best = r.get();
  }
  if (best == nullptr) {
    if (pathMatched) return errors::Fail(errors::Status(kGrpcUnimplementedCode, "Method Not Allowed"));
    return errors::Fail(errors::Status(kGrpcNotFoundCode, "Not Found"));
  }

  std::unique_ptr<pb::Message> msg(best->request->New());
  if (best->body == "*") {
    // Packed values name their types as this system writes them
    // ("/halvoro.crypto.secp256k1.PubKey"), without the library's host.
    pb::util::JsonParseOptions opts;
    // Must stay in scope until the conversion is done, as the resolver may be held by it.
    std::unique_ptr<pb::util::TypeResolver> owned;
    pb::util::TypeResolver* resolver = codec::JSONTypeResolver(msg->GetDescriptor()->file()->pool(), &owned);
    std::string bin;
    // With these default options a JSON name that the message does not have is an error, whereas
    // SetField passes over an unknown name in the query string.
    auto st = pb::util::JsonToBinaryString(resolver, "/" + msg->GetDescriptor()->full_name(), req.Body, &bin, opts);
    if (!st.ok()) return errors::Fail(Invalid(std::string(st.message())));
    if (!msg->ParseFromString(bin)) return errors::Fail(Invalid("the request body does not decode"));
  }
  // Fields set from the path, which the query string may not set again. The views point into the
  // route's own texts.
  std::vector<std::string_view> bound;
  for (size_t i = 0; i < best->segments.size(); ++i) {
    const auto& seg = best->segments[i];
    if (seg.kind == Route::Segment::kLiteral) continue;
    // The path was split before decoding, so an escaped slash stays within its segment: "a%2Fb" is
    // bound as "a/b".
    std::string_view raw = segs[i];
    if (seg.kind == Route::Segment::kRest) {
      // The rest of the request path, from this segment on.
      const char* from = segs[i].data();
      // For "{denom=**}" after "/x/" and the path "/x/ibc/ABC", from lies at offset 3 and the
      // length is 10 - 3 = 7, which gives "ibc/ABC".
      raw = std::string_view(from, static_cast<size_t>(req.Path.data() + req.Path.size() - from));
    }
    // A path such as "/balances/" ends in an empty segment, which matches "{address}" by count and
    // is turned down here.
    if (raw.empty()) return errors::Fail(Invalid("missing parameter " + seg.text));
    auto value = Unescape(raw, false);
    if (!value) return errors::Fail(value.error());
    // A path parameter that does not parse names the parameter, as every
    // gateway route has answered it.
    if (auto err = SetField(*msg, seg.text, *value)) {
      return errors::Fail(Invalid(fmt::format("type mismatch, parameter: {}, error: {}", seg.text,
                                              errors::GRPCStatusOf(err).message)));
    }
    bound.push_back(seg.text);
  }
  // The query string fills the request only where the body does not.
  if (best->body != "*" && !req.Query.empty()) {
    std::string_view q = req.Query;
    while (!q.empty()) {
      // Pairs and names are cut apart before decoding, so "%26" and "%3D" can carry '&' and '='
      // inside a value.
      const size_t amp = q.find('&');
      const std::string_view pair = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      auto key = Unescape(pair.substr(0, eq), true);
      if (!key) return errors::Fail(key.error());
      // A name without '=' gets an empty value, which suits a string field but is an error for a
      // number or a bool.
      auto value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
      if (!value) return errors::Fail(value.error());
      bool skip = false;
      for (auto b : bound) {
        // With "id" bound, both "id" and "id.x" are skipped, while "ids" is not, since the
        // character after the prefix must be a dot.
        if (*key == b || (key->size() > b.size() && key->compare(0, b.size(), b) == 0 && (*key)[b.size()] == '.')) {
          skip = true;
        }
      }
      if (skip) continue;
      // A name given twice adds two elements to a repeated field; in a singular field the later
      // value replaces the earlier.
      if (auto err = SetField(*msg, *key, *value)) return errors::Fail(err);
    }
  }
  return std::make_pair(best, std::move(msg));
}

errors::Result<std::unique_ptr<pb::Message>> Gateway::Bind(const Request& req) const {
  auto d = Decode(req);
  if (!d) return errors::Fail(d.error());
  // d->second is part of a local object and would not be moved on its own, and a unique pointer
  // cannot be copied.
  return std::move(d->second);
}

Response Gateway::Handle(const Request& req) const {
  auto decoded = Decode(req);
  if (!decoded) return ErrorResponse(decoded.error());
  const Route& route = *decoded->first;
  if (conn_) {
    std::unique_ptr<pb::Message> reply(route.response->New());
    Response out;
    client::CallOptions opts;
    // The options only point at the request's metadata and at out's header, so both must stay in
    // place during Invoke.
    opts.Outgoing = &req.Metadata;
    opts.Header = &out.Header;
    if (auto err = conn_->Invoke(core::Background(), route.grpcPath, decoded->second.get(), reply.get(), opts)) {
      Response failed = ErrorResponse(err);
      // Header entries received before the failure are kept for the client.
      failed.Header = std::move(out.Header);
      return failed;
    }
    auto json = ResponseJSON(*reply);
    if (!json) return ErrorResponse(errors::Status(errors::kGrpcInternal, json.error().Message()));
    out.Body = std::move(*json);
    return out;
  }
  std::optional<int64_t> height;
  if (req.BlockHeight) {
    int64_t h = 0;
    // Without the header, height stays empty and make_ctx_ decides what that means. 0 passes;
    // negative numbers and text that is not a number are refused.
    if (!ParseInt(*req.BlockHeight, h) || h < 0) {
      return ErrorResponse(Invalid(fmt::format("invalid height header {:?}: {:?}", kBlockHeightHeader, *req.BlockHeight)));
    }
    height = h;
  }
  auto ctx = make_ctx_(height);
  if (!ctx) return ErrorResponse(ctx.error());

  std::shared_ptr<const pb::Message> answer;
  // Exec takes the decoded message and gives back a message. Handler works on wire bytes, so the
  // request is serialized for it and its answer parsed into a new response; both ways then share
  // the JSON step.
  if (route.method->Exec) {
    auto r = route.method->Exec(*ctx, *decoded->second);
    if (!r) return ErrorResponse(r.error());
    answer = std::move(*r);
  } else {
    auto bytes = route.method->Handler(*ctx, decoded->second->SerializeAsString(), router_->Codec());
    if (!bytes) return ErrorResponse(bytes.error());
    std::shared_ptr<pb::Message> m(route.response->New());
    if (!m->ParseFromString(*bytes)) {
      return ErrorResponse(errors::Status(errors::kGrpcInternal, "failed to decode the response"));
    }
    answer = std::move(m);
  }
  auto json = ResponseJSON(*answer);
  if (!json) return ErrorResponse(errors::Status(errors::kGrpcInternal, json.error().Message()));
  Response out;
  out.Body = std::move(*json);
  // Echoes the header text as it was sent; if there was none, there is none in the answer.
  out.BlockHeight = req.BlockHeight;
  return out;
}

}  // namespace framework::server::api
