/*
 * Checks which entries get through a filter by recording them as text, and checks that dropped
 * entries cost no formatting. Recorder keeps one transcript for a logger and those derived from
 * it, so a single string comparison covers levels, order and the effect of With. The ParseLogLevel
 * cases use it to compare two modules side by side.
 */
#include "engine/libs/log/filter.h"

#include <gtest/gtest.h>

#include "engine/libs/log/ov_logger.h"
#include "engine/types/errors/errors.h"

// Counts how often its text form is asked for.
struct Counting {
  // A pointer, so that copies of the object held by log values all add to the test's one counter.
  int* calls;
  std::string String() const {
    ++*calls;
    return "x";
  }
};

template <>
struct fmt::formatter<Counting> : fmt::formatter<std::string_view> {
  // Goes through String(), so formatting the object once adds exactly one to the counter.
  auto format(const Counting& c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(c.String(), ctx);
  }
};

namespace engine::libs::log {
namespace {

namespace fe = framework::errors;

// Records each entry's level and message.
class Recorder final : public Logger {
 public:
  using Logger::Log;
  using Logger::With;
  explicit Recorder(std::shared_ptr<std::string> out) : out_(std::move(out)) {}
  void Log(Level level, std::string_view msg, std::span<const Value>) override {
    *out_ += fmt::format("{}:{};", LevelName(level), msg);
  }
  // The new logger shares out_, so its entries land in the same transcript; the pairs are dropped,
  // as only the filter's choice is under test.
  std::shared_ptr<Logger> With(std::span<const Value>) override { return std::make_shared<Recorder>(out_); }

 private:
  std::shared_ptr<std::string> out_;
};

void AllLevels(const LoggerRef& l) {
  l->Debug("d");
  l->Info("i");
  l->Warn("w");
  l->Error("e");
}

TEST(LogFilter, LevelsAndModules) {
  struct Case {
    std::vector<Option> opts;
    const char* want;
  } cases[] = {
      {{AllowDebug()}, "debug:d;info:i;warn:w;error:e;"},
      {{AllowInfo()}, "info:i;warn:w;error:e;"},
      {{AllowWarn()}, "warn:w;error:e;"},
      {{AllowError()}, "error:e;"},
      {{AllowNone()}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    auto out = std::make_shared<std::string>();
    auto f = NewFilter(std::make_shared<Recorder>(out), c.opts);
    AllLevels(f);
    EXPECT_EQ(*out, c.want);
    // Enabled answers exactly for the levels that are written.
    for (Level l : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError})
      EXPECT_EQ(f->Enabled(l), out->find(fmt::format("{}:", LevelName(l))) != std::string::npos) << c.want;
  }
  // The filter allows the error level, yet the answer is false, because the logger behind it is
  // asked too.
  EXPECT_FALSE(NewFilter(NewNopLogger(), {AllowDebug()})->Enabled(Level::kError));

  auto out = std::make_shared<std::string>();
  auto f = NewFilter(std::make_shared<Recorder>(out), {AllowInfo(), AllowDebugWith("module", "consensus")});
  auto cons = f->With({"module", "consensus"});
  cons->Debug("c1");
  cons->With({"height", 5})->Debug("c2");     // an unrelated key keeps the level
  cons->With({"module", "p2p"})->Debug("p");  // a known key with another value falls back
  f->Debug("root");
  // The last matching pair of one With decides.
  f->With({"module", "p2p", "module", "consensus"})->Debug("c3");
  // "p" and "root" are absent: both were sent at debug level to filters that hold the info mask.
  EXPECT_EQ(*out, "debug:c1;debug:c2;debug:c3;");
}

TEST(LogFilter, DroppedEntryFormatsNothing) {
  int calls = 0;
  auto w = std::make_shared<BufferWriter>();
  auto f = NewFilter(NewOVLogger(w), {AllowInfo()});
  const Counting c{&calls};
  // Passes the counter both inside a lazy format and as a plain value, so neither path may call
  // String() for an entry that is dropped.
  f->Debug("dropped", {"lazy", NewLazySprintf("{}", c), "obj", c});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(w->Contents(), "");
  f->Info("written", {"lazy", NewLazySprintf("<{}>", c)});
  // Still counted from zero, so the written entry formatted its lazy value once, not once per
  // check or copy.
  EXPECT_EQ(calls, 1);
  EXPECT_NE(w->Contents().find("lazy=<x>"), std::string::npos);
}

TEST(LogFilter, LazyBlockHash) {
  struct Block {
    // The two raw bytes 01 ab must come out as uppercase hex, "01AB". The explicit length fixes
    // the size at two bytes.
    std::string Hash() const { return std::string("\x01\xab", 2); }
  } block;
  auto w = std::make_shared<BufferWriter>();
  NewOVLogger(w)->Info("m", {"hash", NewLazyBlockHash(block)});
  EXPECT_NE(w->Contents().find(" hash=01AB\n"), std::string::npos) << w->Contents();
}

TEST(ParseLogLevel, Settings) {
  struct Case {
    const char* setting;
    const char* want;  // levels let through for ("module", "consensus") and ("module", "mempool"), or the error
  } cases[] = {
      {"info", "C:info:i;|M:info:i;"},
      {"consensus:debug", "C:debug:d;info:i;|M:info:i;"},
      {"*:error,consensus:debug", "C:debug:d;info:i;|M:"},
      {"consensus:none,mempool:debug,*:debug", "C:|M:debug:d;info:i;"},
      {"consensus:debug,consensus:none", "C:|M:info:i;"},
      {"debug,consensus:none",
       R"(expected list in a form of "module:level" pairs, given pair debug, list [debug consensus:none])"},
      {"*:verbose",
       R"(failed to parse default log level (pair *:verbose, list *:verbose): expected either "debug", "info", "warn", "error" or "none" level, given verbose)"},
      {"consensus:trace",
       R"(expected either "debug", "info", "warn", "error" or "none" log level, given trace (pair consensus:trace, list [consensus:trace]))"},
      {",consensus:debug",
       R"(expected list in a form of "module:level" pairs, given pair , list [ consensus:debug])"},
      {"a:b:c", R"(expected list in a form of "module:level" pairs, given pair a:b:c, list [a:b:c])"},
      {"", "LogLevel is required"},
  };
  // In want, "C:" and "|M:" mark what got through for consensus and mempool. With
  // "*:error,consensus:debug" consensus logs both entries, while mempool falls back to error and
  // logs neither, so its part is empty. When the same module is given twice, the later level wins.
  for (const auto& c : cases) {
    auto out = std::make_shared<std::string>();
    auto l = ParseLogLevel(c.setting, std::make_shared<Recorder>(out), "info");
    if (!l) {
      // For a setting that is refused, want holds the full error message instead of a transcript.
      EXPECT_EQ(l.error().Message(), c.want) << c.setting;
      continue;
    }
    *out += "C:";
    (*l)->With({"module", "consensus"})->Debug("d");
    (*l)->With({"module", "consensus"})->Info("i");
    *out += "|M:";
    (*l)->With({"module", "mempool"})->Debug("d");
    (*l)->With({"module", "mempool"})->Info("i");
    EXPECT_EQ(*out, c.want) << c.setting;
  }
  auto empty = ParseLogLevel("", NewNopLogger(), "info");
  ASSERT_FALSE(empty);
  EXPECT_NE(fe::As<engine::types::errors::ErrRequiredField>(empty.error()), nullptr);
  auto wrapped = ParseLogLevel("*:verbose", NewNopLogger(), "info");
  ASSERT_FALSE(wrapped);
  // A bad "*" level is reported with added context, and the underlying error must remain reachable
  // as its cause.
  EXPECT_TRUE(wrapped.error()->HasCause());
  // The setting itself is valid but has no "*" item, so the unknown default "loud" is used and
  // refused.
  EXPECT_FALSE(ParseLogLevel("consensus:debug", NewNopLogger(), "loud"));
}

}  // namespace
}  // namespace engine::libs::log
