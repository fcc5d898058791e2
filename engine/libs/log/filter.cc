/*
 * Puts a level mask in front of another logger and builds such filters from options or from a
 * textual setting. Options are functions that edit a FilterConfig; NewFilter runs them in order
 * and moves the result into a Filter. With never changes a Filter but returns a new one, whose
 * mask depends on the key-value pairs it was given. ParseLogLevel turns "module:level" items into
 * the same options, so both routes end in NewFilter.
 */
#include "engine/libs/log/filter.h"

#include <memory>
#include <string>

#include <fmt/format.h>

#include "engine/types/errors/errors.h"

namespace engine::libs::log {
namespace {

namespace fe = framework::errors;

class Filter final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;
  using Logger::Enabled;

  Filter(LoggerRef next, uint8_t allowed, uint8_t initially,
         std::shared_ptr<const std::vector<FilterConfig::KeyvalLevel>> keyvals)
      : next_(std::move(next)), allowed_(allowed), initially_(initially), keyvals_(std::move(keyvals)) {}

  // Levels are single bits of the mask. Debug is bit 1, so kAllowInfo (14) & 1 is 0 and the entry
  // is dropped with its values untouched.
  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    if ((allowed_ & static_cast<uint8_t>(level)) != 0) next_->Log(level, msg, kv);
  }
  // The next logger is asked as well, since an entry that passes here may still be dropped there.
  bool Enabled(Level level) const override {
    return (allowed_ & static_cast<uint8_t>(level)) != 0 && next_->Enabled(level);
  }

  std::shared_ptr<Logger> With(std::span<const Value> kv) override {
    bool known_key = false;
    // Walks the pairs from last to first, so the last matching pair of one call decides. The
    // decrement sits in the condition because size_t cannot go below zero.
    for (size_t i = kv.size() / 2; i-- > 0;) {
      const Value& k = kv[2 * i];
      const Value& v = kv[2 * i + 1];
      // A later option for the same pair overrides an earlier one.
      for (auto it = keyvals_->rbegin(); it != keyvals_->rend(); ++it) {
        const auto& e = *it;
        if (!(e.key == k)) continue;
        known_key = true;
        if (e.value == v) return std::make_shared<Filter>(next_->With(kv), e.allowed, initially_, keyvals_);
      }
    }
    // No pair matched in full. If a configured key appeared with another value, the mask goes back
    // to the initial one; unrelated keys keep the current mask. With a rule for module=consensus,
    // adding module=p2p resets it and adding height=5 does not.
    return std::make_shared<Filter>(next_->With(kv), known_key ? initially_ : allowed_, initially_, keyvals_);
  }

 private:
  LoggerRef next_;
  uint8_t allowed_;
  uint8_t initially_;
  // Shared by the filters derived through With, hence const: a change would reach them all.
  std::shared_ptr<const std::vector<FilterConfig::KeyvalLevel>> keyvals_;
};

Option Set(uint8_t allowed) {
  return [allowed](FilterConfig& c) { c.allowed = allowed; };
}

// The option can outlive this call, so it captures what Owned() returns rather than key and value
// as passed. Pairs are appended in option order, which With relies on to let later ones win.
Option SetWith(Value key, Value value, uint8_t allowed) {
  return [k = key.Owned(), v = value.Owned(), allowed](FilterConfig& c) {
    c.allowed_keyvals.push_back({k, v, allowed});
  };
}

std::string Bracketed(const std::vector<std::string_view>& items) {
  return fmt::format("[{}]", fmt::join(items, " "));
}

// Keeps empty pieces, so ",x" gives "" and "x", and an empty input gives one empty piece. The
// results are views into s, which must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t i = s.find(sep, start);
    if (i == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, i - start));
    start = i + 1;
  }
}

}  // namespace

Option AllowDebug() { return Set(kAllowDebug); }
Option AllowInfo() { return Set(kAllowInfo); }
Option AllowWarn() { return Set(kAllowWarn); }
Option AllowError() { return Set(kAllowError); }
Option AllowNone() { return Set(kAllowNone); }
Option AllowDebugWith(Value key, Value value) { return SetWith(key, value, kAllowDebug); }
Option AllowInfoWith(Value key, Value value) { return SetWith(key, value, kAllowInfo); }
Option AllowWarnWith(Value key, Value value) { return SetWith(key, value, kAllowWarn); }
Option AllowErrorWith(Value key, Value value) { return SetWith(key, value, kAllowError); }
Option AllowNoneWith(Value key, Value value) { return SetWith(key, value, kAllowNone); }

LoggerRef NewFilter(LoggerRef next, const std::vector<Option>& options) {
  // Without options allowed stays 0, and the filter drops everything.
  FilterConfig c;
  for (const auto& o : options) o(c);
  return std::make_shared<Filter>(std::move(next), c.allowed, c.allowed,
                                  std::make_shared<const std::vector<FilterConfig::KeyvalLevel>>(
                                      std::move(c.allowed_keyvals)));
}

fe::Result<Option> AllowLevel(std::string_view name) {
  if (name == "debug") return AllowDebug();
  if (name == "info") return AllowInfo();
  if (name == "warn") return AllowWarn();
  if (name == "error") return AllowError();
  if (name == "none") return AllowNone();
  return fe::Fail(fe::Newf(R"(expected either "debug", "info", "warn", "error" or "none" level, given {})", name));
}

fe::Result<LoggerRef> ParseLogLevel(std::string_view setting, LoggerRef logger, std::string_view default_level) {
  if (setting.empty()) return fe::Fail(engine::types::errors::ErrRequiredField::New("LogLevel"));
  // The views in list, item and parts point into this string, so it must not change once it has
  // been split.
  std::string l(setting);
  // A setting without a colon is a bare default level: "info" becomes "*:info". With a colon
  // anywhere the text stays as it is, so "debug,consensus:none" fails below on its first item.
  if (l.find(':') == std::string::npos) l = "*:" + l;
  const std::vector<std::string_view> list = Split(l, ',');
  std::vector<Option> options;
  bool default_given = false;
  for (std::string_view item : list) {
    const auto parts = Split(item, ':');
    if (parts.size() != 2) {
      return fe::Fail(fe::Newf(R"(expected list in a form of "module:level" pairs, given pair {}, list {})", item,
                               Bracketed(list)));
    }
    const std::string_view module = parts[0], level = parts[1];
    if (module == "*") {
      auto opt = AllowLevel(level);
      if (!opt) {
        return fe::Fail(fe::WithCause(
            fmt::format("failed to parse default log level (pair {}, list {}): {}", item, l, opt.error().Message()),
            opt.error()));
      }
      options.push_back(*opt);
      default_given = true;
      continue;
    }
    const Value key("module");
    const Value value{std::string(module)};
    if (level == "debug") {
      options.push_back(AllowDebugWith(key, value));
    } else if (level == "info") {
      options.push_back(AllowInfoWith(key, value));
    } else if (level == "warn") {
      options.push_back(AllowWarnWith(key, value));
    } else if (level == "error") {
      options.push_back(AllowErrorWith(key, value));
    } else if (level == "none") {
      options.push_back(AllowNoneWith(key, value));
    } else {
      return fe::Fail(fe::Newf(
          R"(expected either "debug", "info", "warn", "error" or "none" log level, given {} (pair {}, list {}))", level,
          item, Bracketed(list)));
    }
  }
  // Appending the default last is harmless, as it sets only allowed and the module options only
  // add pairs. A bad default_level is noticed only when the setting has no "*" item.
  if (!default_given) {
    auto opt = AllowLevel(default_level);
    if (!opt) return fe::Fail(opt.error());
    options.push_back(*opt);
  }
  return NewFilter(std::move(logger), options);
}

}  // namespace engine::libs::log
