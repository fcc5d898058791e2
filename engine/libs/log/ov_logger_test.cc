/*
 * Runs the plain-text and JSON line loggers over memory buffers, a pseudo-terminal and a pipe, and
 * compares the bytes that come out. Expected text comes from golden files, a table of hex-coded
 * rows, the standard library's integer text, or a second entry listed pair by pair and given
 * straight to the sink. A fixed clock goes into each logger and sink, so whole lines can be
 * compared exactly. The later tests share one writer between threads and look for mixed lines,
 * then check the framework's logger interface and the tracing wrapper.
 */
#include "engine/libs/log/ov_logger.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "engine/libs/bytes/hex_bytes.h"
#include "engine/libs/log/tracing.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::libs::log {
namespace {

namespace fe = framework::errors;

// The nanoseconds 9'000'123 are 9 ms and 123 ns, so plain lines end their time in .009 and drop
// the rest. The offset of 3600 seconds makes local and UTC hours differ, which shows up a form
// that uses the wrong one.
OVOptions FixedClock() {
  // 2024-03-05 06:07:08.009 at UTC+01:00 (05:07:08.009 UTC).
  return OVOptions{[] { return framework::core::Time::Date(2024, 3, 5, 6, 7, 8, 9'000'123, 3600); }};
}

// A file that cannot be opened gives an empty string, so it shows up as a mismatch with the logged
// lines and not as an open error. Binary mode keeps the bytes as stored.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QV_LOG_TESTDATA) + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A value type known to the test alone, whose String method gives "(1,2)" for the default point.
struct Point {
  int x = 1, y = 2;
  std::string String() const { return fmt::format("({},{})", x, y); }
};

// The same entries for both line forms.
void WriteSample(const LoggerRef& base) {
  const auto l = base->With({"module", "consensus"});
  // The byte string is given with its length of 3 because it ends in a zero byte; taken as a C
  // string it would stop after two bytes.
  l->Info("Starting service", {"height", int64_t(5), "round", 0, "hash", Value::Bytes(std::string_view("\x0a\xff\x00", 3)), "ok", true});
  // Sets the text "null" beside a real null, and puts a space, an equals sign, a quote, a
  // backslash, a newline and a control byte into values.
  l->Debug("quoted values", {"a", "has space", "b", "x=y", "c", "null", "d", nullptr, "e", "q\"\\\n\x01"});
  l->Warn("odd pairs", {"only"});
  // The unsigned value is the largest of 64 bits; if it passed through a signed integer it would
  // come out as -1.
  l->Error("errors and objects", {"err", fe::New("it broke"), "point", Point{}, "hex",
                                   engine::libs::bytes::HexBytes(std::string("\xab\x01", 2)), "f", 1.5, "u", uint64_t(18446744073709551615u)});
  // The message has 52 code points, so it is past the padding width of 44. The call's module also
  // competes with the one from the context.
  l->Info("a message that is longer than forty-four code points", {"module", "p2p"});
  // The message is 11 code points but 13 bytes in UTF-8, so padding counted in bytes would come
  // out two columns short.
  l->Info("héllo wörld", {"k", "ü"});
  // Logs through the base logger after With was called on it, so this line shows that the derived
  // context did not leak back.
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

// Turns two hex digits into one byte, so "0aff" gives the bytes 0x0a and 0xff. An odd last digit
// is ignored, and a pair that does not start with a hex digit makes stoi throw.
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
  // "unknown" has 7 characters; 37 spaces pad it to 44 and one more separates it from the first
  // pair, which makes 38.
  const std::string unknown = head + "unknown" + std::string(38, ' ');
  std::string row;
  int rows = 0;
  while (std::getline(in, row)) {
    ++rows;
    // A row is a kind letter, the input in hex and the expected field, split by tabs. Without a
    // first tab, t1 + 1 wraps to 0 and the second search finds nothing either, so the check on t2
    // covers both.
    const size_t t1 = row.find('\t'), t2 = row.find('\t', t1 + 1);
    ASSERT_NE(t2, std::string::npos) << row;
    const char kind = row[0];
    const std::string input = FromHex(std::string_view(row).substr(t1 + 1, t2 - t1 - 1));
    const std::string_view want_field = std::string_view(row).substr(t2 + 1);
    // An expected field that starts with "!" holds the sink's error message as plain text;
    // otherwise it is hex, where "!" cannot occur.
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
      // Key rows go to the sink alone, because it returns the error itself, while the logger would
      // write an error line in its place.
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
      // Here the expected field is the message with its padding, so the test adds just the
      // separating space and the pair.
      ASSERT_FALSE(sink->Log(std::vector<Value>{"level", "info", "_msg", std::string_view(input), "k", "v"})) << row;
      logger->Info(input, {"k", "v"});
      EXPECT_EQ(w->Contents(), head + want + " k=v\n") << row;
      EXPECT_EQ(w2->Contents(), w->Contents()) << row;
      continue;
    }
    ASSERT_FALSE(sink->Log(std::vector<Value>{"level", "info", "k", v})) << row;
    EXPECT_EQ(w->Contents(), unknown + want + "\n") << row;
    // The sink entry above has no message and is written as "unknown"; giving the logger that very
    // message makes the two lines comparable.
    logger->Info("unknown", {"k", v});
    EXPECT_EQ(w2->Contents(), w->Contents()) << row;
    if (kind == 'h') {  // raw byte strings are written as hexadecimal too
      auto w3 = std::make_shared<BufferWriter>();
      ASSERT_FALSE(NewOVFmtLogger(w3, FixedClock())->Log(std::vector<Value>{"level", "info", "k", Value::Bytes(input)}));
      EXPECT_EQ(w3->Contents(), w->Contents()) << row;
    }
  }
  // Without this, an empty table would pass with nothing compared.
  EXPECT_GT(rows, 0);
}

// The logger writes its own entries without listing them first, with its
// context worked out when it was made, unless the context or the call's
// pairs need the general path. Either way a line is what the sink makes of
// the listed entry (level, context, message, pairs) and, when the sink
// refuses it, of the error entry in its place; panics are the same too.
TEST(OVLogger, LoggerLinesAreTheListedEntryLines) {
  const Point point;
  const engine::libs::bytes::HexBytes hex(std::string("\x0a\xff", 2));
  const std::vector<std::vector<Value>> contexts = {
      {},
      {"module", "consensus"},
      {"module", "p2p", "peer", "ab", "height", int64_t(-3)},
      {"module", "unknown", "k", "v"},  // "unknown" is no module
      {"level", "warn"},
      {"level", Level::kError, "a", 1},
      {"level", ""},  // an empty level panics
      {"_msg", "from context", "x", "y"},
      {"module", "a", "module", "b"},  // the last wins
      {"lazy", NewLazySprintf("n={}", 5)},
      {"", "v"},  // an invalid key: every line becomes an error line
      {"module", 5},  // a module that is no text panics
      {"level", 2.5},  // so does a level of another type
      {"odd"},
      {"q", "has space", "n", nullptr, "e", fe::New("it broke"), "f", 1.5, "b", false},
  };
  // Each call is crossed with each context at two levels: 15 contexts, 13 calls and 2 levels make
  // 390 comparisons.
  const std::vector<std::vector<Value>> calls = {
      {},
      {"height", int64_t(1234567), "txs", 42, "hash", hex, "peer", "node-7@10.0.0.7:26656"},
      {"only"},
      {"module", "override"},
      {"level", "debug", "k", 1},
      {"_msg", "replaced"},
      {"", "v"},
      {" =\"", "v"},
      {"k", "null", "s", "", "t", "tab\there", "u", "ü", "bad", "\xff"},
      {"u", uint64_t(18446744073709551615u), "i", int64_t(INT64_MIN), "z", 0, "bytes", Value::Bytes("\x01\x02")},
      {"point", point, "err", fe::Error(), "lvl", Level::kWarn, "c", Value::Composite("[1 2]")},
      {nullptr, "v"},
      {Value::Bytes("raw"), "key of bytes", hex, "key of hex"},
  };
  struct Outcome {
    std::string text;  // the lines, or the panic's text after "panic: "
  };
  // Turns a panic into text, so that two runs that panic alike compare equal. Anything written
  // before the panic is dropped from the comparison, and other exceptions pass through and fail
  // the test.
  auto run = [](auto&& f) -> Outcome {
    try {
      return {f()};
    } catch (const fe::Panic& p) {
      return {"panic: " + p.text()};
    }
  };
  for (size_t ci = 0; ci < contexts.size(); ++ci) {
    for (size_t ki = 0; ki < calls.size(); ++ki) {
      const auto& ctx = contexts[ci];
      const auto& kv = calls[ki];
      for (const Level level : {Level::kInfo, Level::kError}) {
        const Outcome got = run([&] {
          auto w = std::make_shared<BufferWriter>();
          auto l = NewOVLogger(w, FixedClock())->With(std::span<const Value>(ctx));
          l->Log(level, "msg", std::span<const Value>(kv));
          return w->Contents();
        });
        const Outcome want = run([&] {
          std::vector<Value> c(ctx.begin(), ctx.end());
          // The odd context has to be filled up before the message is appended. Otherwise {"odd"}
          // would take "_msg" as its value and shift the pairs that follow.
          if (c.size() % 2 != 0) c.push_back(Value(ErrMissingValue()));
          // The order of level, context, message and call pairs matters, since the tables repeat
          // keys such as "level", "module" and "_msg" and position settles which one counts.
          std::vector<Value> entry = {"level", level};
          entry.insert(entry.end(), c.begin(), c.end());
          entry.insert(entry.end(), {"_msg", "msg"});
          entry.insert(entry.end(), kv.begin(), kv.end());
          if (kv.size() % 2 != 0) entry.push_back(Value(ErrMissingValue()));
          auto w = std::make_shared<BufferWriter>();
          auto sink = NewOVFmtLogger(w, FixedClock());
          if (const fe::Error err = sink->Log(entry)) {
            // The error entry keeps the completed context and the message but leaves out the
            // call's pairs. Its own result is discarded, so a context that is itself refused does
            // not lead to a third attempt.
            std::vector<Value> failure = {"level", Level::kError};
            failure.insert(failure.end(), c.begin(), c.end());
            failure.insert(failure.end(), {"_msg", "msg", "err", err});
            (void)sink->Log(failure);
          }
          return w->Contents();
        });
        EXPECT_EQ(got.text, want.text) << "context " << ci << ", call " << ki;
      }
    }
  }
}

// Integers of every digit count, at both ends of each count, signed and
// unsigned, against the standard library's text.
TEST(OVLogger, IntegersOfEveryLength) {
  std::vector<Value> values;
  std::vector<std::string> want;
  auto add = [&](auto v) {
    values.emplace_back(v);
    want.push_back(std::to_string(v));
  };
  uint64_t p = 1;
  // p runs through the powers of ten from 1 to 10^19, the largest that fits 64 bits. The last
  // multiplication wraps, which is defined for unsigned integers, and the result is not used.
  for (int k = 0; k < 20; ++k, p *= 10) {
    // A power of ten and its predecessor are the ends of neighbouring digit counts, such as 1000
    // and 999.
    add(p);
    add(p - 1);
    // The largest signed value is about 9.2 * 10^18, so 10^18 is the last power tested signed and
    // 10^19 is left to the unsigned pair above.
    if (p <= uint64_t{INT64_MAX}) {
      add(static_cast<int64_t>(p));
      add(-static_cast<int64_t>(p));
      add(static_cast<int64_t>(p - 1));
      add(1 - static_cast<int64_t>(p));
    }
  }
  add(UINT64_MAX);
  add(INT64_MAX);
  // Its magnitude has no signed 64-bit counterpart, so code that simply negates a negative number
  // would overflow here.
  add(INT64_MIN);
  // Both sides of the 32-bit limit, 4294967295 and 4294967296, have ten digits, so the loop over
  // powers of ten does not reach this edge.
  add(uint64_t{UINT32_MAX});
  add(uint64_t{UINT32_MAX} + 1);
  for (size_t i = 0; i < values.size(); ++i) {
    auto w = std::make_shared<BufferWriter>();
    NewOVLogger(w, FixedClock())->Info("m", {"n", values[i]});
    const std::string line = w->Contents();
    // The leading " n=" ties the number to its start, so extra digits or a stray sign before it
    // would fail too.
    const std::string tail = " n=" + want[i] + "\n";
    // Stops before the subtraction below, which would wrap around on a line shorter than the tail.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << want[i];
  }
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
  // A level of the wrong type throws a panic, unlike a bad key, which comes back as an Error.
  EXPECT_THROW((void)sink->Log(std::vector<Value>{"level", 3}), fe::Panic);
}

TEST(OVLogger, UnencodablePairBecomesErrLine) {
  auto w = std::make_shared<BufferWriter>();
  auto l = NewOVLogger(w, FixedClock())->With({"module", "state"});
  // The valid pair x=1 is lost along with the bad one, and the line's letter becomes E although
  // the call was Info.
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
  // The terminal hands the bytes on in its own time and in pieces: read
  // until both lines are through, the last one's end included.
  std::string got;
  const bool through = framework::core::testing::WaitFor([&] {
    pollfd p{master, POLLIN, 0};
    // The zero timeout keeps the read from blocking when nothing has arrived, so control returns
    // to WaitFor, which decides when to give up.
    if (poll(&p, 1, 0) == 1) {
      char buf[512];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return std::count(got.begin(), got.end(), '\n') >= 2;
  });
  EXPECT_TRUE(through) << got;
  close(slave);
  close(master);
  // The terminal turns "\n" into "\r\n".
  const std::string pad(43, ' ');
  // The debug line is coloured and the info line is not. The reset code comes after the debug
  // line's newline, so it stands directly before the info line.
  EXPECT_EQ(got, "\x1b[30;1mD[2024-03-05|06:07:08.009] d" + pad + " \r\n\x1b[39;49;22m" +
                     "I[2024-03-05|06:07:08.009] i" + pad + " \r\n");

  // A buffer is no terminal, so even an error line must hold no escape byte.
  auto w = std::make_shared<BufferWriter>();
  NewOVLogger(w, FixedClock())->Error("e");
  EXPECT_EQ(w->Contents().find('\x1b'), std::string::npos);
}

TEST(OVLogger, LinesFromManyThreadsDoNotInterleave) {
  auto out = std::make_shared<BufferWriter>();
  auto l = NewOVLogger(NewSyncWriter(out), FixedClock());
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while the threads run; the logger is
    // shared by reference.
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
    // The pad is the last pair, and the 4 is the length of "pad=". With the prefix check above,
    // this pins both ends of the line.
    ASSERT_EQ(line.substr(line.size() - pad.size() - 4), "pad=" + pad) << line;
  }
  EXPECT_EQ(n, 8 * 200);
}

// Lines longer than a pipe holds are written in pieces as the reader
// drains it; the writer's lock keeps each line's pieces together even
// though the logger writes the descriptor itself.
TEST(OVLogger, LongLinesThroughOneDescriptorDoNotInterleave) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  constexpr int kThreads = 6, kLines = 12;
  constexpr size_t kPad = 100'000;  // beyond the pipe's 64 KiB
  std::string got;
  // The reader has to run while the writers do: a single line is larger than the pipe, so with
  // nobody reading, the first write would block for good.
  std::thread reader([&] {
    char buf[1 << 16];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  {
    auto l = NewOVLogger(NewSyncWriter(NewFdWriter(fds[1])), FixedClock());
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&, t] {
        // Each thread fills its lines with its own letter, from a to f, so a piece from another
        // thread can be recognised.
        const std::string pad(kPad, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) l->Info("line", {"pad", pad});
      });
    }
    for (auto& t : ts) t.join();
  }
  // The reader sees the end of the pipe once the write end is closed, so this must come before the
  // join or the join would hang. The writers are already joined by then, and got is read only
  // after the reader has finished.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  std::istringstream in(got);
  std::string line;
  int n = 0;
  const std::string head = "I[2024-03-05|06:07:08.009] line" + std::string(41, ' ') + "pad=";
  while (std::getline(in, line)) {
    ++n;
    ASSERT_EQ(line.size(), head.size() + kPad) << n;
    ASSERT_EQ(line.substr(0, head.size()), head) << n;
    // Looks for the first character that differs from the pad's first letter; finding one means
    // that another thread's piece landed in this line.
    ASSERT_EQ(line.find_first_not_of(line[head.size()], head.size()), std::string::npos) << "line " << n << " mixed";
  }
  EXPECT_EQ(n, kThreads * kLines);
}

TEST(OVLogger, FrameworkLoggerWritesTheSameLines) {
  auto a = std::make_shared<BufferWriter>();
  auto b = std::make_shared<BufferWriter>();
  NewOVLogger(a, FixedClock())->With({"module", "x"})->Info("m", {"k", "v"});
  // Held by the framework's base type, so With and Info below go through that interface, which
  // takes braced pairs instead of a flat list.
  std::shared_ptr<framework::core::Logger> core = NewOVLogger(b, FixedClock());
  core->With({{"module", "x"}})->Info("m", {{"k", "v"}});
  EXPECT_EQ(a->Contents(), b->Contents());
}

TEST(OVLogger, TracingWritesTheStack) {
  auto w = std::make_shared<BufferWriter>();
  auto l = NewTracingLogger(NewOVJSONLogger(w, FixedClock()));
  // Two errors are logged: a wrapped one, whose stack is expected in the output, and one straight
  // from New, which must stay a plain string.
  const fe::Error wrapped = fe::Wrap(fe::New("inner"), "outer");
  l->Error("failed", {"err", wrapped, "plain", fe::New("no stack")});
  const std::string got = w->Contents();
  EXPECT_NE(got.find(R"(outer: inner",)"), std::string::npos) << got;
  // The stack is recognised by this source file's name followed by a colon, so renaming the file
  // means changing this text.
  EXPECT_NE(got.find("ov_logger_test.cc:"), std::string::npos) << got;
  EXPECT_NE(got.find(R"("plain":"no stack")"), std::string::npos) << got;
}

}  // namespace
}  // namespace engine::libs::log
