// Routes: a method name bound to a typed route function, and the three ways
// incoming parameters are bound to its parameters (a JSON object by name, a
// JSON array by position, the text values of a URI query).
//
// A route function takes the call Context by reference, then one value per
// argument name, and returns Result<R> (the result or an error):
//   Result<ResultStatus> Status(types::Context& ctx, std::optional<int64_t> height);
//   NewRPCFunc(Status, "height", Cacheable("height"))
// Each parameter type brings its decoders (ParamCodec below): integers,
// booleans, texts, byte strings (std::vector<uint8_t>, HexBytes), optional
// values of those, and anything else the engine JSON codec reads (lists,
// maps, records). The number of names must equal the number of parameters.
//
// Routes and the route table are built before serving and read by every
// server thread at once without locking; route functions are called
// concurrently and must be safe for that.
#ifndef ENGINE_RPC_JSONRPC_SERVER_RPC_FUNC_H_
#define ENGINE_RPC_JSONRPC_SERVER_RPC_FUNC_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/json/json.h"
#include "engine/rpc/jsonrpc/types/types.h"
#include "framework/errors/result.h"

namespace engine::rpc::jsonrpc::server {

using framework::errors::Error;
using framework::errors::Result;
using types::Context;

namespace internal {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
concept ByteString = std::is_same_v<T, std::vector<uint8_t>> || std::is_same_v<T, engine::libs::bytes::HexBytes>;

template <typename T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// The kind names of the hex message.
template <typename T>
constexpr std::string_view KindName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (Integer<T>) {
    if constexpr (std::is_signed_v<T>) {
      return sizeof(T) == 1 ? "int8" : sizeof(T) == 2 ? "int16" : sizeof(T) == 4 ? "int32" : "int64";
    } else {
      return sizeof(T) == 1 ? "uint8" : sizeof(T) == 2 ? "uint16" : sizeof(T) == 4 ? "uint32" : "uint64";
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (ByteString<T>) {
    return "bytes";
  } else if constexpr (engine::libs::json::internal::IsVector<T>::value) {
    return "slice";
  } else {
    return "struct";
  }
}

// The text decoders the special URI conversion needs, outside the template.
Error HexArgError(std::string_view kind);
Result<std::string> DecodeHexArg(std::string_view text);     // after "0x"
Result<std::string> DecodeQuotedArg(std::string_view text);  // a JSON string
bool IsIntegerText(std::string_view text);

template <typename T>
T BytesAs(std::string s) {
  if constexpr (std::is_same_v<T, engine::libs::bytes::HexBytes>) {
    return engine::libs::bytes::HexBytes(std::move(s));
  } else {
    return T(s.begin(), s.end());
  }
}

// The special conversion of a URI text: a value, nothing (nullopt: fall
// back to engine JSON), or an error.
template <typename T>
Result<std::optional<T>> SpecialConvert(std::string_view text) {
  using R = Result<std::optional<T>>;
  if constexpr (IsOptional<T>::value) {
    auto inner = SpecialConvert<typename T::value_type>(text);
    if (!inner) return framework::errors::Fail(inner.error());
    if (!*inner) return R(std::nullopt);
    return R(T(std::move(**inner)));
  } else {
    const bool is_int = IsIntegerText(text);
    const bool quoted = !text.empty() && text.front() == '"' && text.back() == '"';
    const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    if constexpr (Integer<T>) {
      if (is_int) {
        T v{};
        const std::string q = "\"" + std::string(text) + "\"";
        if (Error err = engine::libs::json::Unmarshal(q, &v)) return framework::errors::Fail(err);
        return R(v);
      }
    }
    if (hex) {
      if constexpr (!std::is_same_v<T, std::string> && !ByteString<T>) {
        return framework::errors::Fail(HexArgError(KindName<T>()));
      } else {
        auto b = DecodeHexArg(text.substr(2));
        if (!b) return framework::errors::Fail(b.error());
        if constexpr (std::is_same_v<T, std::string>) {
          return R(std::move(*b));
        } else {
          return R(BytesAs<T>(std::move(*b)));
        }
      }
    }
    if constexpr (ByteString<T>) {
      if (quoted) {
        auto s = DecodeQuotedArg(text);
        if (!s) return framework::errors::Fail(s.error());
        return R(BytesAs<T>(std::move(*s)));
      }
    }
    return R(std::nullopt);
  }
}

}  // namespace internal

// How values of one parameter type are read, compared with zero and named.
template <typename T>
struct ParamCodec {
  static Error FromJSON(std::string_view raw, T& out) { return engine::libs::json::Unmarshal(raw, &out); }
  static Error FromURI(std::string_view text, T& out) {
    auto special = internal::SpecialConvert<T>(text);
    if (!special) return special.error();
    if (*special) {
      out = std::move(**special);
      return {};
    }
    return engine::libs::json::Unmarshal(text, &out);
  }
  static bool IsZero(const T& v) {
    if constexpr (std::is_same_v<T, engine::libs::bytes::HexBytes>) {
      return v.empty();
    } else {
      return engine::libs::json::internal::IsZero(v);
    }
  }
};

// The type-erased decoders of one parameter; values travel as std::any
// holding exactly the parameter's type.
struct ParamDecoder {
  Error (*from_json)(std::string_view raw, std::any& out);
  Error (*from_uri)(std::string_view text, std::any& out);
  bool (*is_zero)(const std::any& v);
  std::any (*zero)();
  std::string_view kind;
};

template <typename T>
ParamDecoder MakeParamDecoder() {
  return ParamDecoder{
      [](std::string_view raw, std::any& out) -> Error {
        T v{};
        if (Error err = ParamCodec<T>::FromJSON(raw, v)) return err;
        out = std::move(v);
        return {};
      },
      [](std::string_view text, std::any& out) -> Error {
        T v{};
        if (Error err = ParamCodec<T>::FromURI(text, v)) return err;
        out = std::move(v);
        return {};
      },
      [](const std::any& v) { return ParamCodec<T>::IsZero(std::any_cast<const T&>(v)); },
      []() { return std::any(T{}); },
      internal::KindName<T>(),
  };
}

// What a call produced: the route's error (only its text survives), or the
// result encoded with the engine codec (absent for a null result), or the
// encoding's error.
struct RouteOutcome {
  Error err;
  std::optional<std::string> result;
  Error marshal_err;
};

// The answer for an outcome: RPCInternalError for an error, else
// NewRPCSuccessResponse.
types::RPCResponse OutcomeResponse(types::JSONRPCID id, RouteOutcome outcome);

struct RPCFunc {
  // Calls the function with the values (missing trailing ones are zero).
  std::function<RouteOutcome(Context&, std::vector<std::any>&)> f;
  std::vector<ParamDecoder> args;  // the parameters after the context
  std::vector<std::string> argNames;
  bool cacheable = false;
  bool ws = false;
  std::set<std::string> noCacheDefArgs;
};

using RPCFuncRef = std::shared_ptr<const RPCFunc>;
// Method name to route, built once and then shared read-only.
using FuncMap = std::map<std::string, RPCFuncRef, std::less<>>;

using Option = std::function<void(RPCFunc&)>;
// A successful answer may be cached; the named arguments must be given
// with a non-zero value for that.
Option Cacheable(std::vector<std::string> noCacheDefArgs = {});
template <typename... Names>
Option Cacheable(std::string first, Names... rest) {
  return Cacheable(std::vector<std::string>{std::move(first), std::string(rest)...});
}
// Websocket only: refused over HTTP.
Option Ws();

// Split at every ",", blanks kept; "" gives no names.
std::vector<std::string> SplitArgNames(std::string_view names);

namespace internal {

template <typename V>
std::optional<std::string> EncodeResult(const V& v, Error& marshal_err) {
  if constexpr (engine::libs::json::internal::IsSharedPtr<V>::value) {
    if (!v) return std::nullopt;  // an absent result writes no result member
  }
  auto enc = engine::libs::json::Marshal(v);
  if (!enc) {
    marshal_err = enc.error();
    return std::nullopt;
  }
  return std::move(*enc);
}

template <typename R, typename... A, size_t... I>
RouteOutcome CallWith(const std::function<Result<R>(Context&, A...)>& fn, Context& ctx, std::vector<std::any>& vals,
                      std::index_sequence<I...>) {
  Result<R> r = fn(ctx, std::move(std::any_cast<std::decay_t<A>&>(vals[I]))...);
  RouteOutcome out;
  if (!r) {
    // Only the text survives: nothing of the error's kind reaches the client.
    out.err = framework::errors::New(r.error().Message());
    return out;
  }
  out.result = EncodeResult(*r, out.marshal_err);
  return out;
}

}  // namespace internal

template <typename R, typename... A>
RPCFunc MakeRPCFunc(std::function<Result<R>(Context&, A...)> fn, std::string_view names, std::vector<Option> opts) {
  RPCFunc rf;
  rf.args = {MakeParamDecoder<std::decay_t<A>>()...};
  rf.argNames = SplitArgNames(names);
  rf.f = [fn = std::move(fn), decoders = rf.args](Context& ctx, std::vector<std::any>& vals) {
    for (size_t i = vals.size(); i < decoders.size(); ++i) vals.push_back(decoders[i].zero());
    return internal::CallWith(fn, ctx, vals, std::index_sequence_for<A...>{});
  };
  for (auto& o : opts) o(rf);
  return rf;
}

template <typename F, typename... Opts>
RPCFuncRef NewRPCFunc(F f, std::string_view names, Opts... opts) {
  return std::make_shared<const RPCFunc>(MakeRPCFunc(std::function{std::move(f)}, names, {std::move(opts)...}));
}

template <typename F, typename... Opts>
RPCFuncRef NewWSRPCFunc(F f, std::string_view names, Opts... opts) {
  return std::make_shared<const RPCFunc>(MakeRPCFunc(std::function{std::move(f)}, names, {std::move(opts)..., Ws()}));
}

// The values of the parameters after the context from raw JSON params (an
// object by name, an array by position; null binds every one to zero).
Result<std::vector<std::any>> jsonParamsToArgs(const RPCFunc& rf, std::string_view raw);
// The same from a request's query and form values; every parameter gets a
// value (absent ones their zero). A parameter the query leaves empty is
// looked up in the form, and a form body that cannot be read (FormError)
// fails the binding with its reason.
Result<std::vector<std::any>> httpParamsToArgs(const RPCFunc& rf, const types::HTTPRequest& r);
// Whether the answer may be cached, given the values after the context.
bool cacheableWithArgs(const RPCFunc& rf, const std::vector<std::any>& args);

}  // namespace engine::rpc::jsonrpc::server

#endif  // ENGINE_RPC_JSONRPC_SERVER_RPC_FUNC_H_
