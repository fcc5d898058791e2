#include "engine/libs/log/ov_logger.h"

#include <pty.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/log/tracing.h"
#include "framework/errors/panic.h"

namespace engine::libs::log {
namespace {

namespace fe = framework::errors;

OVOptions FixedClock() {
  // 2024-03-05 06:07:08.009 at UTC+01:00 (05:07:08.009 UTC).
  return OVOptions{[] { return framework::core::Time::Date(2024, 3, 5, 6, 7, 8, 9'000'123, 3600); }};
}

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QV_LOG_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Point {
  int x = 1, y = 2;
  std::string String() const { return fmt::format("({},{})", x, y); }
};

// The same entries for both line forms.
void WriteSample(const LoggerRef& base) {
  const auto l = base->With({"module", "consensus"});
  l->Info("Starting service", {"height", int64_t(5), "round", 0, "hash", Value::Bytes(std::string_view("\x0a\xff\x00", 3)), "ok", true});
  l->Debug("quoted values", {"a", "has space", "b", "x=y", "c", "null", "d", nullptr, "e", "q\"\\\n\x01"});
  l->Warn("odd pairs", {"only"});
  l->Error("errors and objects", {"err", fe::New("it broke"), "point", Point{}, "hex",
                                   engine::libs::bytes::HexBytes(std::string("\xab\x01", 2)), "f", 1.5, "u", uint64_t(18446744073709551615u)});
  l->Info("a message that is longer than forty-four code points", {"module", "p2p"});
  l->Info("héllo wörld", {"k", "ü"});
  base->Info("no module");
}

TEST(OVLogger, PlainLinesMatchGolden) {
  auto w = std::make_shared<BufferWriter>();
  WriteSample(NewOVLogger(w, FixedClock()));
  EXPECT_EQ(w->Contents(), Golden("plain.golden"));
}

TEST(OVLogger, JSONLinesMatchGolden) {
  auto w = std::make_shared<BufferWriter>();
  WriteSample(NewOVJSONLogger(w, FixedClock()));
  EXPECT_EQ(w->Contents(), Golden("json.golden"));
}

std::string FromHex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// Texts, keys, messages, integers and byte strings of tests/oracles/
// logfmt_vectors.py, each in a line of its own, through the sink and through
// the logger (whose line is built in its own call).
TEST(OVLogger, LinesMatchOracleTable) {
  std::ifstream in(std::string(QV_LOG_TESTDATA) + "/logfmt_vectors.txt");
  ASSERT_TRUE(in);
  const std::string head = "I[2024-03-05|06:07:08.009] ";
  const std::string unknown = head + "unknown" + std::string(38, ' ');
  std::string row;
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    const size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << row;
    const char kind = row[0];
    const std::string input = FromHex(std::string_view(row).substr(t1 + 1, t2 - t1 - 1));
    const std::string_view want_field = std::string_view(row).substr(t2 + 1);
    const bool refused = want_field.starts_with("!");
    const std::string want = refused ? std::string(want_field.substr(1)) : FromHex(want_field);
    const engine::libs::bytes::HexBytes hex(input);
    Value v;
    switch (kind) {
      case 's': v = Value(std::string_view(input)); break;
      case 'i': v = Value(std::stoll(input)); break;
      case 'u': v = Value(static_cast<uint64_t>(std::stoull(input))); break;
      case 'h': v = Value(hex); break;
      default: break;
    }
    auto w = std::make_shared<BufferWriter>();
    auto sink = NewOVFmtLogger(w, FixedClock());
    auto w2 = std::make_shared<BufferWriter>();
    auto logger = NewOVLogger(w2, FixedClock());
    if (kind == 'k') {
      const fe::Error err = sink->Log(std::vector<Value>{"level", "info", std::string_view(input), "v"});
      if (refused) {
        EXPECT_EQ(err.Message(), want) << row;
      } else {
        ASSERT_FALSE(err) << row;
        EXPECT_EQ(w->Contents(), unknown + want + "\n") << row;
      }
      continue;
    }
    if (kind == 'm') {
      ASSERT_FALSE(sink->Log(std::vector<Value>{"level", "info", "_msg", std::string_view(input), "k", "v"})) << row;
      logger->Info(input, {"k", "v"});
      EXPECT_EQ(w->Contents(), head + want + " k=v\n") << row;
      EXPECT_EQ(w2->Contents(), w->Contents()) << row;
      continue;
    }
    ASSERT_FALSE(sink->Log(std::vector<Value>{"level", "info", "k", v})) << row;
    EXPECT_EQ(w->Contents(), unknown + want + "\n") << row;
    logger->Info("unknown", {"k", v});
    EXPECT_EQ(w2->Contents(), w->Contents()) << row;
    if (kind == 'h') {  // raw byte strings are written as hexadecimal too
      auto w3 = std::make_shared<BufferWriter>();
      ASSERT_FALSE(NewOVFmtLogger(w3, FixedClock())->Log(std::vector<Value>{"level", "info", "k", Value::Bytes(input)}));
      EXPECT_EQ(w3->Contents(), w->Contents()) << row;
    }
  }
  EXPECT_GT(rows, 0);
}

TEST(OVLogger, SinkEdgeCases) {
  auto w = std::make_shared<BufferWriter>();
  auto sink = NewOVFmtLogger(w, FixedClock());
  // No level pair at all: "N" and the message "unknown"; no module part.
  ASSERT_FALSE(sink->Log(std::vector<Value>{"k", "v"}));
  EXPECT_EQ(w->Contents(), "N[2024-03-05|06:07:08.009] unknown                                      k=v\n");
  // Keys that logfmt cannot carry are errors of the sink.
  EXPECT_EQ(sink->Log(std::vector<Value>{"", "v"}).Message(), "invalid key");
  EXPECT_EQ(sink->Log(std::vector<Value>{" =\"", "v"}).Message(), "invalid key");
  EXPECT_EQ(sink->Log(std::vector<Value>{nullptr, "v"}).Message(), "nil key");
  EXPECT_EQ(sink->Log(std::vector<Value>{Value::Composite("[1 2]"), "v"}).Message(), "unsupported key type");
  // A list value is written by its verbose text.
  auto w2 = std::make_shared<BufferWriter>();
  ASSERT_FALSE(NewOVFmtLogger(w2, FixedClock())->Log(std::vector<Value>{"level", "info", "l", Value::Composite("[1 2]")}));
  EXPECT_EQ(w2->Contents(), "I[2024-03-05|06:07:08.009] unknown                                      l=\"[1 2]\"\n");
  EXPECT_THROW((void)sink->Log(std::vector<Value>{"level", 3}), fe::Panic);
}

TEST(OVLogger, UnencodablePairBecomesErrLine) {
  auto w = std::make_shared<BufferWriter>();
  auto l = NewOVLogger(w, FixedClock())->With({"module", "state"});
  l->Info("bad key", {"", "v", "x", 1});
  EXPECT_EQ(w->Contents(),
            "E[2024-03-05|06:07:08.009] bad key                                      module=state err=\"invalid key\"\n");
}

TEST(OVLogger, ColoursOnlyOnATerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  auto l = NewOVLogger(NewFdWriter(slave), FixedClock());
  l->Debug("d");
  l->Info("i");
  std::string got;
  char buf[512];
  while (got.find("i  ") == std::string::npos) {
    const ssize_t n = read(master, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  close(slave);
  close(master);
  // The terminal turns "\n" into "\r\n".
  const std::string pad(43, ' ');
  EXPECT_EQ(got, "\x1b[30;1mD[2024-03-05|06:07:08.009] d" + pad + " \r\n\x1b[39;49;22m" +
                     "I[2024-03-05|06:07:08.009] i" + pad + " \r\n");

  auto w = std::make_shared<BufferWriter>();
  NewOVLogger(w, FixedClock())->Error("e");
  EXPECT_EQ(w->Contents().find('\x1b'), std::string::npos);
}

TEST(OVLogger, LinesFromManyThreadsDoNotInterleave) {
  auto out = std::make_shared<BufferWriter>();
  auto l = NewOVLogger(NewSyncWriter(out), FixedClock());
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    ts.emplace_back([&, t] {
      auto lt = l->With({"module", fmt::format("m{}", t)});
      for (int i = 0; i < 200; ++i) lt->Info("line", {"thread", t, "i", i, "pad", std::string(100, 'x')});
    });
  }
  for (auto& t : ts) t.join();
  std::istringstream in(out->Contents());
  std::string line;
  int n = 0;
  const std::string pad(100, 'x');
  while (std::getline(in, line)) {
    ++n;
    ASSERT_EQ(line.rfind("I[2024-03-05|06:07:08.009] line", 0), 0u) << line;
    ASSERT_EQ(line.substr(line.size() - pad.size() - 4), "pad=" + pad) << line;
  }
  EXPECT_EQ(n, 8 * 200);
}

TEST(OVLogger, FrameworkLoggerWritesTheSameLines) {
  auto a = std::make_shared<BufferWriter>();
  auto b = std::make_shared<BufferWriter>();
  NewOVLogger(a, FixedClock())->With({"module", "x"})->Info("m", {"k", "v"});
  std::shared_ptr<framework::core::Logger> core = NewOVLogger(b, FixedClock());
  core->With({{"module", "x"}})->Info("m", {{"k", "v"}});
  EXPECT_EQ(a->Contents(), b->Contents());
}

TEST(OVLogger, TracingWritesTheStack) {
  auto w = std::make_shared<BufferWriter>();
  auto l = NewTracingLogger(NewOVJSONLogger(w, FixedClock()));
  const fe::Error wrapped = fe::Wrap(fe::New("inner"), "outer");
  l->Error("failed", {"err", wrapped, "plain", fe::New("no stack")});
  const std::string got = w->Contents();
  EXPECT_NE(got.find(R"(outer: inner",)"), std::string::npos) << got;
  EXPECT_NE(got.find("ov_logger_test.cc:"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("plain":"no stack")"), std::string::npos) << got;
}

}  // namespace
}  // namespace engine::libs::log
