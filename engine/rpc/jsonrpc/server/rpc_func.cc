/*
 * Turns the parameters of a call into the argument values its function takes, and the function's
 * outcome into a response. Both binders start from one zero value per declared argument and
 * overwrite only what the request supplies, so an argument left out by name or in a URI keeps its
 * zero. Arguments, their names and the bound values are matched by index, and the cache check
 * relies on that same order.
 */
#include "engine/rpc/jsonrpc/server/rpc_func.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace engine::rpc::jsonrpc::server {

namespace errors = framework::errors;
using framework::core::JSONValue;

namespace internal {

Error HexArgError(std::string_view kind) { return errors::Newf("got a hex string arg, but expected '{}'", kind); }

Result<std::string> DecodeHexArg(std::string_view text) {
  engine::libs::bytes::HexBytes b;
  // The decoder reads a JSON string, so the bare text is quoted first: 0xABCD goes in as "0xABCD".
  if (Error err = b.UnmarshalJSON("\"" + std::string(text) + "\"")) return errors::Fail(err);
  return b.Bytes();
}

Result<std::string> DecodeQuotedArg(std::string_view text) {
  // The text must bring its own quotes: "abc" with them binds abc, while a bare abc fails in the
  // codec.
  std::string s;
  if (Error err = engine::libs::json::Unmarshal(text, &s)) return errors::Fail(err);
  return s;
}

bool IsIntegerText(std::string_view text) {
  // Compiled once, on the first call. The pattern checks form and not range, so a digit string too
  // long for an int64 still matches; an empty text, "+5" and "0x10" do not.
  static const RE2 re("^-?[0-9]+$");
  return RE2::FullMatch(text, re);
}

}  // namespace internal

types::RPCResponse OutcomeResponse(types::JSONRPCID id, RouteOutcome outcome) {
  // A call error takes precedence over a marshaling error, and the result is used only when
  // neither is set.
  if (outcome.err) return types::RPCInternalError(std::move(id), outcome.err);
  if (outcome.marshal_err) {
    return types::RPCInternalError(
        std::move(id),
        errors::WithCause("error marshaling response: " + outcome.marshal_err.Message(), outcome.marshal_err));
  }
  return types::NewRPCSuccessResponseRaw(std::move(id), std::move(outcome.result));
}

Option Cacheable(std::vector<std::string> noCacheDefArgs) {
  return [names = std::move(noCacheDefArgs)](RPCFunc& rf) {
    rf.cacheable = true;
    // Replaces the whole set, so when the option is applied twice the later names win.
    rf.noCacheDefArgs = std::set<std::string>(names.begin(), names.end());
  };
}

Option Ws() {
  return [](RPCFunc& rf) { rf.ws = true; };
}

std::vector<std::string> SplitArgNames(std::string_view names) {
  std::vector<std::string> out;
  // Without this exit the loop would return one empty name for an empty list. Blanks are kept and
  // "a,,b" gives an empty middle name.
  if (names.empty()) return out;
  size_t start = 0;
  while (true) {
    const size_t comma = names.find(',', start);
    out.emplace_back(names.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {

std::vector<std::any> Zeros(const RPCFunc& rf) {
  std::vector<std::any> out;
  out.reserve(rf.args.size());
  for (const auto& d : rf.args) out.push_back(d.zero());
  return out;
}

// "[34 120 34]": the decimal values of the bytes.
std::string ByteList(std::string_view raw) {
  std::string out = "[";
  for (size_t i = 0; i < raw.size(); ++i) {
    if (i > 0) out += ' ';
    // Going through unsigned char keeps bytes from 0x80 up positive where char is signed: 0xFF
    // prints as 255.
    fmt::format_to(std::back_inserter(out), "{}", static_cast<unsigned>(static_cast<unsigned char>(raw[i])));
  }
  out += ']';
  return out;
}

}  // namespace

Result<std::vector<std::any>> jsonParamsToArgs(const RPCFunc& rf, std::string_view raw) {
  auto tree = framework::core::ParseJSON(raw);
  if (tree && (tree->kind == JSONValue::Kind::kObject || tree->kind == JSONValue::Kind::kNull)) {
    std::vector<std::any> vals = Zeros(rf);
    // Only declared names are looked up, so extra members of the object are ignored.
    for (size_t i = 0; i < rf.args.size() && i < rf.argNames.size(); ++i) {
      const JSONValue* m = tree->Find(rf.argNames[i]);
      if (m == nullptr || m->raw.empty()) continue;
      if (Error err = rf.args[i].from_json(m->raw, vals[i])) return errors::Fail(err);
    }
    return vals;
  }
  if (!tree || tree->kind != JSONValue::Kind::kArray) {
    const std::string why =
        tree ? fmt::format("cannot decode {} into a list of JSON values",
                           tree->kind == JSONValue::Kind::kString   ? "string"
                           : tree->kind == JSONValue::Kind::kNumber ? "number"
                                                                    : "boolean")
             : tree.error().Message();
    return errors::Fail(errors::Newf("unknown type for JSON params: {}. Expected map or array", why));
  }
  // Unlike the object form, a list must match the number of names exactly. For
  // "height,hash,query", [5] fails with "expected 3 parameters ([height hash query]), got 1
  // ([[53]])", 53 being the byte of "5".
  if (tree->items.size() != rf.argNames.size()) {
    std::string names = "[";
    for (size_t i = 0; i < rf.argNames.size(); ++i) {
      if (i > 0) names += ' ';
      names += rf.argNames[i];
    }
    names += ']';
    std::string got = "[";
    for (size_t i = 0; i < tree->items.size(); ++i) {
      if (i > 0) got += ' ';
      got += ByteList(tree->items[i].raw);
    }
    got += ']';
    return errors::Fail(errors::Newf("expected {} parameters ({}), got {} ({})", rf.argNames.size(), names,
                                     tree->items.size(), got));
  }
  std::vector<std::any> vals = Zeros(rf);
  for (size_t i = 0; i < rf.args.size() && i < tree->items.size(); ++i) {
    if (Error err = rf.args[i].from_json(tree->items[i].raw, vals[i])) return errors::Fail(err);
  }
  return vals;
}

Result<std::vector<std::any>> httpParamsToArgs(const RPCFunc& rf, const types::HTTPRequest& r) {
  std::vector<std::any> vals = Zeros(rf);
  for (size_t i = 0; i < rf.args.size() && i < rf.argNames.size(); ++i) {
    std::string text = r.QueryValue(rf.argNames[i]);
    // An empty query value counts as absent, so "height=7&query=" takes height from the query and
    // looks for query in the form.
    if (text.empty()) {
      // A form that cannot be read fails the call rather than leave the
      // value it may hold at zero.
      if (Error err = r.FormError()) return errors::Fail(err);
      text = r.FormValue(rf.argNames[i]);
    }
    if (text.empty()) continue;
    if (Error err = rf.args[i].from_uri(text, vals[i])) return errors::Fail(err);
  }
  return vals;
}

bool cacheableWithArgs(const RPCFunc& rf, const std::vector<std::any>& args) {
  if (!rf.cacheable) return false;
  for (size_t i = 1; i <= rf.args.size() && i <= rf.argNames.size(); ++i) {
    // A listed argument blocks caching while it holds its zero value; with height listed, a call
    // that omits height is not cacheable, and one with height 5 is. Listed names that match no
    // argument have no effect.
    if (!rf.noCacheDefArgs.contains(rf.argNames[i - 1])) continue;
    if (args.size() < i) return false;
    if (rf.args[i - 1].is_zero(args[i - 1])) return false;
  }
  return true;
}

}  // namespace engine::rpc::jsonrpc::server
