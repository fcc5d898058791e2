/*
 * Turns a Value into the two texts that error messages use: the name of its type and its content.
 * Both visit the variant with a set of lambdas, one call choosing the lambda for the type held;
 * String calls itself for the items of a list and hands times to TimeText. ValueUpdateList walks
 * its stored pairs for whoever consumes a partial update, and Quote passes text to the JSON
 * quoting of the framework.
 */
#include "schema/value.h"

#include <fmt/format.h>

#include "framework/core/json.h"

namespace schema {

namespace {

// Joins several lambdas into one object that std::visit can call. The using line puts all their
// call operators into one overload set; without it the call would be ambiguous.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Splits the instant into a calendar day and the time within it. Rounding down keeps that time
// non-negative before 1970: -1 s gives the day 1969-12-31 and 86399 s, which is 23:59:59. Rounding
// toward zero would leave -1 s on 1970-01-01.
std::string TimeText(const Time& t) {
  // RFC 3339 in UTC with all nine fraction digits, so the text is stable.
  auto days = std::chrono::floor<std::chrono::days>(t);
  std::chrono::year_month_day ymd(days);
  auto ns = (t - days).count();
  int64_t secs = ns / 1000000000;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                     (secs / 60) % 60, secs % 60, ns % 1000000000);
}

}  // namespace

// Each lambda matches its type exactly, and an exact match wins over a numeric conversion, so an
// int8_t cannot end up as "int16". The tests compare these names inside error messages.
std::string Value::TypeName() const {
  return std::visit(Overload{
                        [](const std::monostate&) -> std::string { return "<nil>"; },
                        [](const std::string&) -> std::string { return "string"; },
                        [](const ByteString&) -> std::string { return "[]byte"; },
                        [](const int8_t&) -> std::string { return "int8"; },
                        [](const uint8_t&) -> std::string { return "uint8"; },
                        [](const int16_t&) -> std::string { return "int16"; },
                        [](const uint16_t&) -> std::string { return "uint16"; },
                        [](const int32_t&) -> std::string { return "int32"; },
                        [](const uint32_t&) -> std::string { return "uint32"; },
                        [](const int64_t&) -> std::string { return "int64"; },
                        [](const uint64_t&) -> std::string { return "uint64"; },
                        [](const bool&) -> std::string { return "bool"; },
                        [](const Time&) -> std::string { return "time.Time"; },
                        [](const Duration&) -> std::string { return "time.Duration"; },
                        [](const float&) -> std::string { return "float32"; },
                        [](const double&) -> std::string { return "float64"; },
                        [](const RawJSON&) -> std::string { return "json.RawMessage"; },
                        [](const ValueList&) -> std::string { return "[]any"; },
                        [](const std::shared_ptr<const ValueUpdates>&) -> std::string { return "ValueUpdates"; },
                    },
                    v_);
}

// Meant for reading, not for parsing back: strings in a list are not quoted, so a list of "a" and
// "b" and a list of the single text "a b" both print as [a b]. The generic lambda at the end
// serves the integers from 16 to 64 bits, and a set of updates prints only its type name.
std::string Value::String() const {
  return std::visit(Overload{
                        [](const std::monostate&) -> std::string { return "<nil>"; },
                        [](const std::string& s) -> std::string { return s; },
                        [](const ByteString& b) -> std::string {
                          std::string out = "[";
                          for (size_t i = 0; i < b.bytes.size(); ++i) {
                            if (i) out += ' ';
                            // Plain char may be signed, in which case byte 0xff would print as -1;
                            // the cast makes it 255.
                            out += std::to_string(static_cast<unsigned char>(b.bytes[i]));
                          }
                          return out + "]";
                        },
                        [](const int8_t& v) -> std::string { return std::to_string(v); },
                        [](const uint8_t& v) -> std::string { return std::to_string(v); },
                        [](const bool& v) -> std::string { return v ? "true" : "false"; },
                        [](const Time& t) -> std::string { return TimeText(t); },
                        [](const Duration& d) -> std::string { return fmt::format("{}ns", d.count()); },
                        [](const float& v) -> std::string { return fmt::format("{}", v); },
                        [](const double& v) -> std::string { return fmt::format("{}", v); },
                        [](const RawJSON& j) -> std::string { return j.text; },
                        [](const ValueList& l) -> std::string {
                          std::string out = "[";
                          for (size_t i = 0; i < l.size(); ++i) {
                            if (i) out += ' ';
                            // Nested lists recurse and give nested brackets.
                            out += l[i].String();
                          }
                          return out + "]";
                        },
                        [](const std::shared_ptr<const ValueUpdates>&) -> std::string { return "ValueUpdates"; },
                        [](const auto& v) -> std::string { return std::to_string(v); },
                    },
                    v_);
}

// Stopping early is not an error: the result is success either way. Repeated names are all
// delivered in stored order, so a consumer that keeps the last one sees a later pair replace an
// earlier one.
errors::Error ValueUpdateList::Iterate(const std::function<bool(std::string_view, const Value&)>& fn) const {
  for (const auto& [name, value] : updates_) {
    if (!fn(name, value)) break;
  }
  return {};
}

std::string Quote(std::string_view s) { return framework::core::QuoteJSONString(s); }

}  // namespace schema
