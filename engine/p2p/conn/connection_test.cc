#include "engine/p2p/conn/connection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/libs/protoio/io.h"
#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"

namespace engine::p2p::conn {
namespace {

namespace fe = framework::errors;
namespace protoio = libs::protoio;
using framework::core::HexDecode;
using framework::core::HexUpper;
using framework::core::testing::WaitFor;
using libs::log::Level;
using libs::log::Value;
using olvenar::p2p::Packet;
using namespace std::chrono_literals;

// Records "level|message|err=<text>" per entry (the err pair only when set).
class Recorder final : public libs::log::Logger {
 public:
  using libs::log::Logger::Log;
  using libs::log::Logger::With;
  void Log(Level level, std::string_view msg, std::span<const Value> kv) override {
    std::string line = fmt::format("{}|{}", libs::log::LevelName(level), msg);
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      if (kv[i].text() == "err" && kv[i + 1].kind() == Value::Kind::kError) {
        line += "|err=" + kv[i + 1].AsError().Message();
      }
    }
    std::lock_guard lock(mu_);
    lines_.push_back(line);
  }
  std::shared_ptr<libs::log::Logger> With(std::span<const Value>) override { return nullptr; }
  bool Has(const std::string& line) {
    std::lock_guard lock(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The index of the first line equal to `line`, or -1.
  int IndexOf(const std::string& line) {
    std::lock_guard lock(mu_);
    auto it = std::find(lines_.begin(), lines_.end(), line);
    return it == lines_.end() ? -1 : static_cast<int>(it - lines_.begin());
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Reads a network connection as a packet reader's input.
class ConnIn final : public protoio::InStream {
 public:
  explicit ConnIn(Stream* s) : s_(s) {}
  fe::Result<size_t> Read(char* buf, size_t n) override {
    IOResult r = s_->Read(buf, n);
    if (r.n > 0) return r.n;
    if (!r.err || fe::Is(r.err, protoio::ErrEOF)) return size_t{0};
    return fe::Fail(r.err);
  }

 private:
  Stream* s_;
};

// Counts closes of the stream it passes everything to.
class CountingConn final : public Stream {
 public:
  explicit CountingConn(std::shared_ptr<Stream> s) : s_(std::move(s)) {}
  IOResult Read(char* buf, size_t n) override { return s_->Read(buf, n); }
  IOResult Write(std::string_view d) override { return s_->Write(d); }
  Error Close() override {
    closes.fetch_add(1);
    return s_->Close();
  }
  std::atomic<int> closes{0};

 private:
  std::shared_ptr<Stream> s_;
};

std::pair<std::shared_ptr<FdConn>, std::shared_ptr<FdConn>> SocketPair() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  return {std::make_shared<FdConn>(sv[0]), std::make_shared<FdConn>(sv[1])};
}

ChannelDescriptor Desc(uint8_t id, int priority, int sendCap = 0, int recvCap = 0) {
  ChannelDescriptor d;
  d.ID = id;
  d.Priority = priority;
  d.SendQueueCapacity = sendCap;
  d.RecvMessageCapacity = recvCap;
  return d;
}

// Unlimited rates; every batch flushed at once.
MConnConfig FastConfig() {
  MConnConfig c = DefaultMConnConfig();
  c.SendRate = 0;
  c.RecvRate = 0;
  c.FlushThrottle = 0s;
  return c;
}

std::string PacketBytes(int32_t ch, bool eof, std::string_view data) {
  Packet p;
  auto* m = p.mutable_packet_msg();
  m->set_channel_id(ch);
  m->set_eof(eof);
  m->set_data(std::string(data));
  return *protoio::MarshalDelimited(p);
}

// One MConnection on a socket pair; the test plays the other end raw.
struct Harness {
  explicit Harness(std::vector<ChannelDescriptor> descs, MConnConfig cfg = FastConfig(), Clock* clk = nullptr)
      : log(std::make_shared<Recorder>()) {
    auto [a, b] = SocketPair();
    mine = std::make_shared<CountingConn>(a);
    raw = b;
    rawIn = std::make_unique<ConnIn>(raw.get());
    reader = protoio::NewDelimitedReader(rawIn.get(), 1 << 20);
    mc = std::make_unique<MConnection>(
        mine, descs,
        [this](uint8_t ch, std::string_view msg) {
          std::lock_guard lk(mu);
          got.emplace_back(ch, std::string(msg));
        },
        [this](const Error& err) {
          std::lock_guard lk(mu);
          errs.push_back(err);
        },
        cfg, clk == nullptr ? &clock : clk);
    mc->SetLogger(log);
  }
  // A routine may sleep in a rate wait, which ends only as time moves.
  ~Harness() {
    (void)raw->Close();
    std::atomic<bool> gone{false};
    std::thread ticker([&] {
      while (!gone.load()) {
        clock.Advance(100ms);
        std::this_thread::sleep_for(1ms);
      }
    });
    mc.reset();
    gone = true;
    ticker.join();
  }

  Packet ReadPacket() {
    Packet p;
    auto r = reader->ReadMsg(p);
    EXPECT_FALSE(r.err) << r.err.Message();
    return p;
  }
  std::string ReadRaw(size_t n) {
    std::string out(n, '\0');
    size_t have = 0;
    while (have < n) {
      IOResult r = raw->Read(out.data() + have, n - have);
      if (r.err) break;
      have += r.n;
    }
    out.resize(have);
    return out;
  }
  void WriteRaw(std::string_view b) { ASSERT_FALSE(raw->Write(b).err); }
  size_t Errors() {
    std::lock_guard lk(mu);
    return errs.size();
  }
  std::string FirstError() {
    std::lock_guard lk(mu);
    return errs.empty() ? "" : errs[0].Message();
  }
  size_t Received() {
    std::lock_guard lk(mu);
    return got.size();
  }

  VirtualClock clock;
  std::shared_ptr<Recorder> log;
  std::shared_ptr<CountingConn> mine;
  std::shared_ptr<FdConn> raw;
  std::unique_ptr<ConnIn> rawIn;
  std::unique_ptr<protoio::Reader> reader;
  std::mutex mu;
  std::vector<std::pair<uint8_t, std::string>> got;
  std::vector<Error> errs;
  std::unique_ptr<MConnection> mc;
};

// Fixed bytes from the protobuf wire format, worked out by hand: field 1/2/3
// tags 0A/12/1A, each packet after its varint length.
// The connection's own packet codec against the generated one.
TEST(MConnection, PacketCodecMatchesTheGeneratedOne) {
  for (int32_t ch : {0, 1, 0x20, 200, 255, -1}) {
    for (bool eof : {false, true}) {
      for (size_t n : {0, 1, 127, 128, 1024}) {
        SCOPED_TRACE(testing::Message() << "channel " << ch << " eof " << eof << " size " << n);
        const std::string data(n, 'd');
        std::string mine = "prefix";
        const size_t put = detail::AppendPacketMsg(&mine, ch, eof, data);
        EXPECT_EQ(put, mine.size() - 6);
        EXPECT_EQ(HexUpper(mine.substr(6)), HexUpper(PacketBytes(ch, eof, data)));
      }
    }
  }
  struct Case {
    std::string name;
    std::string frame;  // without the length prefix
    bool viewed;
  };
  const auto body = [](int32_t ch, bool eof, std::string_view data) {
    std::string b = PacketBytes(ch, eof, data);
    return b.substr(1);  // every frame here is shorter than 128 bytes
  };
  const Case cases[] = {
      {"plain", body(0x20, true, "abc"), true},
      {"channel 0, no eof, no data", body(0, false, ""), true},
      {"negative channel", body(-1, true, "a"), true},
      {"fields reversed", *HexDecode("1A09" "1A03616263" "1001" "0820"), true},
      {"eof as 2", *HexDecode("1A04" "0820" "1002"), true},
      {"repeated channel", *HexDecode("1A04" "0820" "0821"), false},
      {"unknown field", *HexDecode("1A04" "0820" "2001"), false},
      {"data as a varint", *HexDecode("1A04" "0820" "1801"), false},
      {"a ping after the message", body(0x20, true, "a") + *HexDecode("0A00"), false},
      {"two messages merge", body(0x20, false, "a") + body(0x21, true, ""), false},
      {"ping", *HexDecode("0A00"), false},
      {"data longer than the message", *HexDecode("1A04" "1A056162"), false},
      {"cut", *HexDecode("1A09"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = detail::ViewPacketMsg(c.frame);
    ASSERT_EQ(view.has_value(), c.viewed);
    if (!view) continue;
    Packet p;
    ASSERT_TRUE(p.ParseFromString(c.frame));
    ASSERT_TRUE(p.has_packet_msg());
    EXPECT_EQ(view->channel, p.packet_msg().channel_id());
    EXPECT_EQ(view->eof, p.packet_msg().eof());
    EXPECT_EQ(view->data, p.packet_msg().data());
  }
}

TEST(MConnection, PacketsOnTheWire) {
  Harness h({Desc(0x20, 1)});
  ASSERT_FALSE(h.mc->Start());
  EXPECT_EQ(h.mc->maxPacketMsgSize(), 1034);

  ASSERT_TRUE(h.mc->Send(0x20, "abc"));
  EXPECT_EQ(HexUpper(h.ReadRaw(12)), "0B1A09082010011A03616263");

  // A ping from the peer is answered with a pong.
  h.WriteRaw(*HexDecode("020A00"));
  EXPECT_EQ(HexUpper(h.ReadRaw(3)), "021200");

  // Our own ping comes with the ping interval.
  h.clock.Advance(60s);
  EXPECT_EQ(HexUpper(h.ReadRaw(3)), "020A00");
  EXPECT_TRUE(WaitFor([&] { return h.log->Has("debug|Starting pong timer"); }));
}

TEST(MConnection, MessagesAreCutIntoPackets) {
  struct Case {
    size_t size;
    std::vector<size_t> pieces;  // data bytes per packet; the last has eof
  };
  const Case cases[] = {
      {0, {0}}, {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {2048, {1024, 1024}}, {2049, {1024, 1024, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Harness h({Desc(0x40, 1)});
    ASSERT_FALSE(h.mc->Start());
    std::string msg(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) msg[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(h.mc->Send(0x40, msg));
    std::string joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      Packet p = h.ReadPacket();
      ASSERT_TRUE(p.has_packet_msg());
      EXPECT_EQ(p.packet_msg().channel_id(), 0x40);
      EXPECT_EQ(p.packet_msg().data().size(), c.pieces[i]);
      EXPECT_EQ(p.packet_msg().eof(), i + 1 == c.pieces.size());
      joined += p.packet_msg().data();
    }
    EXPECT_EQ(joined, msg);
  }
}

// Holds the send routine in its rate wait: a rate of 1 byte per second
// allows one batch per sample, so each Advance of a sample lets out one
// batch of 10 packets.
struct Throttled {
  explicit Throttled(std::vector<ChannelDescriptor> descs) : h(std::move(descs), Config()) {}
  static MConnConfig Config() {
    MConnConfig c = FastConfig();
    c.SendRate = 1;
    return c;
  }
  Harness h;
};

TEST(MConnection, ChannelsShareBandwidthByPriority) {
  // Channel 0x10 only fills the first sample, so that both busy channels are
  // queued before the next batch is chosen.
  Throttled t({Desc(0x10, 1), Desc(0x20, 1), Desc(0x30, 10)});
  Harness& h = t.h;
  ASSERT_FALSE(h.mc->Start());
  ASSERT_TRUE(h.mc->Send(0x10, "x"));
  EXPECT_EQ(h.ReadPacket().packet_msg().channel_id(), 0x10);
  const std::string big(300 * 1024, 'm');
  ASSERT_TRUE(h.mc->Send(0x20, big));
  ASSERT_TRUE(h.mc->Send(0x30, big));

  // One batch per sample; 19 samples stay before the first statistics tick.
  std::mutex mu;
  std::vector<int> order;
  std::thread reader([&] {
    for (int i = 0; i < 190; ++i) {
      const int ch = h.ReadPacket().packet_msg().channel_id();
      std::lock_guard lk(mu);
      order.push_back(ch);
    }
  });
  for (size_t batch = 1; batch <= 19; ++batch) {
    ASSERT_TRUE(WaitFor([&] { return h.clock.Sleepers() > 0; }));
    h.clock.Advance(100ms);
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard lk(mu);
      return order.size() >= 10 * batch;
    }));
  }
  reader.join();

  // Equal ratios go to the channel listed first; then ten packets of the
  // priority-10 channel for each one of the other.
  std::vector<int> want;
  while (want.size() < order.size()) {
    want.push_back(0x20);
    for (int i = 0; i < 10; ++i) want.push_back(0x30);
  }
  want.resize(order.size());
  EXPECT_EQ(order, want) << ::testing::PrintToString(order);
  // Over whole rounds of eleven packets, ten times the bytes.
  const auto n30 = std::count(order.begin(), order.begin() + 176, 0x30);
  const auto n20 = std::count(order.begin(), order.begin() + 176, 0x20);
  EXPECT_EQ(n20, 16);
  EXPECT_EQ(n30, 10 * n20);
}

TEST(MConnection, RecentlySentDecaysEveryStatsTick) {
  // "x" on channel 1: 10 bytes with its prefix (0A 1A 07 08 01 10 01 1A 01 78).
  Harness h({Desc(0x01, 1)});
  ASSERT_FALSE(h.mc->Start());
  ASSERT_TRUE(h.mc->Send(0x01, "x"));
  EXPECT_EQ(HexUpper(h.ReadRaw(10)), "091A0708011001" "1A0178");
  // Each step is the previous value times 0.8, truncated.
  for (int64_t want : {10, 8, 6, 4, 3, 2, 1, 0}) {
    SCOPED_TRACE(want);
    ASSERT_TRUE(WaitFor([&] { return h.mc->Status().Channels[0].RecentlySent == want; }));
    h.clock.Advance(kUpdateStats);
  }
}

TEST(MConnection, CanSendOnlyWhileNothingIsQueued) {
  // The peer reads nothing, so a large message stays partly sent.
  Harness h({Desc(0x20, 1, 5)}, FastConfig());
  ASSERT_FALSE(h.mc->Start());
  EXPECT_TRUE(h.mc->CanSend(0x20));
  ASSERT_TRUE(h.mc->Send(0x20, std::string(4 << 20, 'a')));
  EXPECT_FALSE(h.mc->CanSend(0x20));
  // Room in the queue does not make it sendable.
  EXPECT_TRUE(h.mc->TrySend(0x20, "b"));
  EXPECT_FALSE(h.mc->CanSend(0x20));
  EXPECT_EQ(h.mc->Status().Channels[0].SendQueueSize, 2);
  EXPECT_EQ(h.mc->Status().Channels[0].SendQueueCapacity, 5);

  std::thread drain([&] { h.ReadRaw((4 << 20) + 5000); });
  EXPECT_TRUE(WaitFor([&] { return h.mc->CanSend(0x20); }));
  (void)h.raw->Close();
  drain.join();
}

TEST(MConnection, SendWaitsForRoomAtMostTenSeconds) {
  Harness h({Desc(0x20, 1, 1)});
  ASSERT_FALSE(h.mc->Start());
  ASSERT_TRUE(h.mc->Send(0x20, std::string(4 << 20, 'a')));  // being sent, blocked
  ASSERT_TRUE(WaitFor([&] { return h.mc->TrySend(0x20, "q"); }));  // fills the queue
  EXPECT_FALSE(h.mc->TrySend(0x20, "r"));
  std::atomic<int> result{-1};
  std::thread sender([&] { result = h.mc->Send(0x20, "s") ? 1 : 0; });
  h.clock.Advance(9s);
  EXPECT_EQ(result.load(), -1);
  ASSERT_TRUE(WaitFor([&] {
    h.clock.Advance(100ms);
    return result.load() != -1;
  }));
  sender.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_TRUE(h.log->Has("debug|Send failed"));
}

TEST(MConnection, UnknownChannelsAndStoppedConnectionsRefuseToSend) {
  Harness h({Desc(0x20, 1)});
  EXPECT_FALSE(h.mc->Send(0x20, "a"));  // not started
  EXPECT_FALSE(h.mc->TrySend(0x20, "a"));
  EXPECT_FALSE(h.mc->CanSend(0x20));
  ASSERT_FALSE(h.mc->Start());
  EXPECT_FALSE(h.mc->Send(0x99, "a"));
  EXPECT_TRUE(h.log->Has("error|Cannot send bytes, unknown channel 99"));
  EXPECT_FALSE(h.mc->CanSend(0xAB));
  EXPECT_TRUE(h.log->Has("error|Unknown channel AB"));
  ASSERT_FALSE(h.mc->Stop());
  EXPECT_FALSE(h.mc->Send(0x20, "a"));
  EXPECT_FALSE(h.mc->CanSend(0x20));
  EXPECT_EQ(h.Errors(), 0u);
}

// What the peer sends, and how the connection ends.
TEST(MConnection, HostilePacketsEndTheConnection) {
  const std::string full(1024, 'f');
  struct Case {
    std::string name;
    std::string bytes;
    std::string err;
    std::string log;
  };
  const std::string fieldFour = *HexDecode("02" "2200");  // field 4: no kind known
  const Case cases[] = {
      {"channel 256", PacketBytes(256, true, "a"), "unknown channel 100", "debug|Connection failed @ recvRoutine"},
      {"channel -1", PacketBytes(-1, true, "a"), "unknown channel -1", "debug|Connection failed @ recvRoutine"},
      {"unregistered channel", PacketBytes(0x99, true, "a"), "unknown channel 99",
       "debug|Connection failed @ recvRoutine"},
      {"full last packet on channel 0x80", PacketBytes(0x80, true, full), "message exceeds max size (1035 > 1034)",
       "debug|Connection failed @ recvRoutine (reading byte)"},
      {"over capacity", PacketBytes(0x20, false, "123456") + PacketBytes(0x20, true, "78901"),
       "received message exceeds available capacity: 10 < 11", "debug|Connection failed @ recvRoutine"},
      {"empty packet", *HexDecode("00"), "unknown message type p2p.Packet", "error|Connection failed @ recvRoutine"},
      {"unknown kind", fieldFour, "unknown message type p2p.Packet", "error|Connection failed @ recvRoutine"},
      {"bad encoding", *HexDecode("03FFFFFF"), "proto: cannot parse invalid wire-format data",
       "debug|Connection failed @ recvRoutine (reading byte)"},
      {"cut inside a packet", *HexDecode("0B1A09"), "unexpected EOF",
       "debug|Connection failed @ recvRoutine (reading byte)"},
      {"end of stream", "", "EOF", "info|Connection is closed @ recvRoutine (likely by the other side)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h({Desc(0x20, 1, 0, 10), Desc(0x80, 1)});
    ASSERT_FALSE(h.mc->Start());
    h.WriteRaw(c.bytes);
    ASSERT_EQ(::shutdown(h.raw->fd(), SHUT_WR), 0);
    ASSERT_TRUE(WaitFor([&] { return h.Errors() > 0; }));
    EXPECT_EQ(h.FirstError(), c.err);
    EXPECT_TRUE(h.log->Has(c.log + "|err=" + c.err) || h.log->Has(c.log)) << c.log;
    EXPECT_FALSE(h.mc->IsRunning());
    EXPECT_EQ(h.Received(), 0u);
    EXPECT_EQ(h.Errors(), 1u);
  }
}

TEST(MConnection, PacketsThatFitAreDelivered) {
  const std::string full(1024, 'f');
  struct Case {
    std::string name;
    std::string bytes;
    uint8_t ch;
    std::string msg;
  };
  const Case cases[] = {
      // Two bytes shorter than a last packet: 1033 bytes.
      {"full pieces on channel 0x80", PacketBytes(0x80, false, full) + PacketBytes(0x80, true, "z"), 0x80, full + "z"},
      {"exactly the capacity", PacketBytes(0x20, false, "12345") + PacketBytes(0x20, true, "67890"), 0x20,
       "1234567890"},
      {"empty message", PacketBytes(0x20, true, ""), 0x20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h({Desc(0x20, 1, 0, 10), Desc(0x80, 1)});
    ASSERT_FALSE(h.mc->Start());
    h.WriteRaw(c.bytes);
    ASSERT_TRUE(WaitFor([&] { return h.Received() > 0; }));
    std::lock_guard lk(h.mu);
    EXPECT_EQ(h.got[0].first, c.ch);
    EXPECT_EQ(h.got[0].second, c.msg);
    EXPECT_TRUE(h.errs.empty());
  }
}

TEST(MConnection, PanicInARoutineStopsTheConnection) {
  auto [a, b] = SocketPair();
  auto log = std::make_shared<Recorder>();
  std::mutex mu;
  std::vector<std::string> errs;
  MConnection mc(
      a, {Desc(0x20, 1)}, [](uint8_t, std::string_view) { throw fe::Panic("boom"); },
      [&](const Error& err) {
        std::lock_guard lk(mu);
        errs.push_back(err.Message());
      },
      FastConfig());
  mc.SetLogger(log);
  ASSERT_FALSE(mc.Start());
  ASSERT_FALSE(b->Write(PacketBytes(0x20, true, "x")).err);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lk(mu);
    return !errs.empty();
  }));
  EXPECT_EQ(errs[0], "recovered from panic: boom");
  EXPECT_TRUE(log->Has("error|MConnection panicked"));
  EXPECT_FALSE(mc.IsRunning());
}

TEST(MConnection, PongTimeout) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    Harness h({Desc(0x20, 1)});
    ASSERT_FALSE(h.mc->Start());
    h.clock.Advance(60s);
    EXPECT_EQ(HexUpper(h.ReadRaw(3)), "020A00");
    ASSERT_TRUE(WaitFor([&] { return h.log->Has("debug|Starting pong timer"); }));
    if (answered) {
      h.WriteRaw(*HexDecode("021200"));
      ASSERT_TRUE(WaitFor([&] { return h.log->Has("debug|Receive Pong"); }));
    }
    h.clock.Advance(44s);
    if (answered) {
      // The pong stopped the timer; the next ping is still 16 s away.
      h.clock.Advance(2s);
      EXPECT_TRUE(h.mc->IsRunning());
      EXPECT_EQ(h.Errors(), 0u);
      continue;
    }
    EXPECT_TRUE(h.mc->IsRunning());
    h.clock.Advance(1s);
    ASSERT_TRUE(WaitFor([&] { return h.Errors() > 0; }));
    EXPECT_EQ(h.FirstError(), "pong timeout");
    const int timeout = h.log->IndexOf("debug|Pong timeout");
    const int failed = h.log->IndexOf("error|Connection failed @ sendRoutine|err=pong timeout");
    EXPECT_GE(timeout, 0);
    EXPECT_GT(failed, timeout);
    // The peer's hang-up after the stop is no second error.
    (void)h.raw->Close();
    EXPECT_TRUE(WaitFor([&] { return !h.mc->IsRunning(); }));
    EXPECT_EQ(h.Errors(), 1u);
  }
}

// A peer that connects and never reads: once the socket's buffers are full
// the send routine sits in a write, where no ping goes out and no pong
// timer runs; the write itself must give up within the pong timeout.
TEST(MConnection, APeerThatNeverReadsIsStoppedByTheWriteDeadline) {
  auto [ours, theirs] = SocketPair();
  MConnConfig cfg = FastConfig();
  cfg.PingInterval = 300ms;
  cfg.PongTimeout = 200ms;
  std::mutex mu;
  std::vector<std::string> errs;
  MConnection mc(
      ours, {Desc(0x20, 1, 4)}, nullptr,
      [&](const Error& err) {
        std::lock_guard lk(mu);
        errs.push_back(err.Message());
      },
      cfg);
  ASSERT_FALSE(mc.Start());
  const std::string chunk(64 * 1024, 'x');
  ASSERT_TRUE(WaitFor([&] {
    (void)mc.TrySend(0x20, chunk);
    std::lock_guard lk(mu);
    return !errs.empty();
  }));
  EXPECT_TRUE(WaitFor([&] { return !mc.IsRunning(); }));
  std::lock_guard lk(mu);
  EXPECT_EQ(errs, std::vector<std::string>{"i/o timeout"});
}

// Time that never moves, with waits that have no time limit: no timer ever
// fires, so a queued message leaves only if queueing it woke the routine.
class StillClock final : public Clock {
 public:
  int64_t Now() override { return 1; }
  void Sleep(Duration) override {}
  std::chrono::system_clock::time_point WallOf(int64_t) override { return {}; }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, int64_t) override {
    waits.fetch_add(1);
    cv.wait(lk);
  }
  std::atomic<int> waits{0};  // waits begun
};

// Lockstep: each message is queued while the routine has just flushed the
// one before and is going to sleep, where a lost wake-up would strand it.
TEST(MConnection, EachMessageWakesAnIdleSendRoutine) {
  StillClock still;
  auto [ours, theirs] = SocketPair();
  MConnection mc(ours, {Desc(0x20, 1)}, nullptr, nullptr, FastConfig(), &still);
  ASSERT_FALSE(mc.Start());
  ASSERT_FALSE(theirs->SetReadDeadline(std::chrono::steady_clock::now() + 30s));
  ConnIn in(theirs.get());
  auto reader = protoio::NewDelimitedReader(&in, 1 << 20);
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(mc.TrySend(0x20, std::to_string(i)));
    Packet p;
    auto r = reader->ReadMsg(p);
    ASSERT_FALSE(r.err) << "message " << i << ": " << r.err.Message();
    ASSERT_EQ(p.packet_msg().data(), std::to_string(i));
  }
}

// A Send waiting for room, where no time limit can end the wait: only the
// routine taking the message ahead of it lets it in.
TEST(MConnection, SendWaitingForRoomGetsInWhenAMessageLeaves) {
  StillClock still;
  Harness h({Desc(0x20, 1, 1)}, FastConfig(), &still);
  ASSERT_FALSE(h.mc->Start());
  ASSERT_TRUE(h.mc->Send(0x20, std::string(4 << 20, 'a')));  // being sent, blocked
  ASSERT_TRUE(WaitFor([&] { return h.mc->TrySend(0x20, "q"); }));  // fills the queue
  const int before = still.waits.load();
  std::atomic<int> result{-1};
  std::thread sender([&] { result = h.mc->Send(0x20, "s") ? 1 : 0; });
  // The routine is held in its write: the wait that begins is the sender's.
  ASSERT_TRUE(WaitFor([&] { return still.waits.load() > before; }));
  std::thread drain([&] { h.ReadRaw((4 << 20) + 5000); });
  EXPECT_TRUE(WaitFor([&] { return result.load() != -1; }));
  EXPECT_EQ(result.load(), 1);
  (void)h.mc->Stop();  // lets a stranded sender go
  sender.join();
  (void)h.raw->Close();
  drain.join();
}

TEST(MConnection, WriteFailureIsReportedOnce) {
  Harness h({Desc(0x20, 1)});
  ASSERT_FALSE(h.mc->Start());
  ASSERT_EQ(::shutdown(h.raw->fd(), SHUT_RD), 0);
  (void)h.raw->Close();
  // Writes fail once the peer is gone; both routines may meet an error.
  ASSERT_TRUE(WaitFor([&] {
    (void)h.mc->TrySend(0x20, "x");
    return h.Errors() > 0;
  }));
  EXPECT_TRUE(WaitFor([&] { return !h.mc->IsRunning(); }));
  EXPECT_EQ(h.Errors(), 1u);
}

TEST(MConnection, FlushStopWritesWhatIsQueued) {
  Harness h({Desc(0x20, 1, 3), Desc(0x30, 1, 3)});
  ASSERT_FALSE(h.mc->Start());
  std::string expect;
  std::thread reader([&] { expect = h.ReadRaw(1 << 20); });
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.mc->Send(0x20, std::string(3000, 'a')));
    ASSERT_TRUE(h.mc->Send(0x30, std::string(3000, 'b')));
  }
  h.mc->FlushStop();
  reader.join();
  // Both channels' 18000 bytes, with the packet overhead.
  EXPECT_EQ(std::count(expect.begin(), expect.end(), 'a'), 9000);
  EXPECT_EQ(std::count(expect.begin(), expect.end(), 'b'), 9000);
  EXPECT_EQ(h.mine->closes.load(), 1);
  h.mc->FlushStop();  // already stopped: nothing
  (void)h.mc->Stop();
  EXPECT_EQ(h.mine->closes.load(), 1);
  EXPECT_EQ(h.Errors(), 0u);
}

TEST(MConnection, ConstructionRefusesBadSettings) {
  struct Case {
    std::string name;
    MConnConfig cfg;
    ChannelDescriptor desc;
    std::string panic;
  };
  MConnConfig equal = DefaultMConnConfig();
  equal.PongTimeout = equal.PingInterval;
  const Case cases[] = {
      {"pong timeout equal to ping interval", equal, Desc(0x20, 1),
       "pongTimeout must be less than pingInterval (otherwise, next ping will reset pong timer)"},
      {"priority 0", DefaultMConnConfig(), Desc(0x20, 0), "Channel default priority must be a positive integer"},
      {"priority -1", DefaultMConnConfig(), Desc(0x20, -1), "Channel default priority must be a positive integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = SocketPair();
    try {
      MConnection m(a, {c.desc}, nullptr, nullptr, c.cfg);
      ADD_FAILURE() << "no panic";
    } catch (const fe::Panic& p) {
      EXPECT_EQ(p.text(), c.panic);
    }
  }
}

TEST(MConnection, StatusListsChannelsInOrder) {
  Harness h({Desc(0x30, 10, 7), Desc(0x20, 1)});
  EXPECT_EQ(h.mc->String(), "MConn{}");
  ConnectionStatus st = h.mc->Status();
  ASSERT_EQ(st.Channels.size(), 2u);
  EXPECT_EQ(st.Channels[0].ID, 0x30);
  EXPECT_EQ(st.Channels[0].Priority, 10);
  EXPECT_EQ(st.Channels[0].SendQueueCapacity, 7);
  EXPECT_EQ(st.Channels[1].ID, 0x20);
  EXPECT_EQ(st.Channels[1].SendQueueCapacity, 1);  // the default
}

// Two connections on real time; a large message and many small ones.
struct Linked {
  Linked(MConnConfig cfg, std::vector<ChannelDescriptor> descs) {
    auto [a, b] = SocketPair();
    auto onErr = [this](const Error&) { errors.fetch_add(1); };
    left = std::make_unique<MConnection>(
        a, descs, [](uint8_t, std::string_view) {}, onErr, cfg);
    right = std::make_unique<MConnection>(
        b, descs,
        [this](uint8_t ch, std::string_view msg) {
          std::lock_guard lk(mu);
          got[ch].push_back(std::string(msg));
        },
        onErr, cfg);
    if (left->Start() || right->Start()) std::abort();
  }
  size_t Count(uint8_t ch) {
    std::lock_guard lk(mu);
    return got[ch].size();
  }
  std::atomic<int> errors{0};
  std::mutex mu;
  std::map<uint8_t, std::vector<std::string>> got;
  std::unique_ptr<MConnection> left, right;
};

TEST(MConnection, LargeMessageArrivesWhole) {
  MConnConfig cfg = DefaultMConnConfig();
  cfg.SendRate = 0;
  cfg.RecvRate = 0;
  Linked l(cfg, {Desc(0x30, 10)});
  std::string msg(1 << 20, '\0');
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<char>(i * 131 + 7);
  ASSERT_TRUE(l.left->Send(0x30, msg));
  ASSERT_TRUE(WaitFor([&] { return l.Count(0x30) == 1; }));
  std::lock_guard lk(l.mu);
  EXPECT_TRUE(l.got[0x30][0] == msg);
  EXPECT_EQ(l.errors.load(), 0);
}

// Concurrency: Send, TrySend, CanSend and Status from four threads at once.
TEST(MConnection, SendersOnFourThreads) {
  MConnConfig cfg = DefaultMConnConfig();
  cfg.SendRate = 0;
  cfg.RecvRate = 0;
  Linked l(cfg, {Desc(0x20, 1, 4), Desc(0x30, 3, 4)});
  constexpr int kEach = 300;
  std::atomic<int> tried{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const uint8_t ch = t % 2 == 0 ? 0x20 : 0x30;
      for (int i = 0; i < kEach; ++i) {
        std::string msg = fmt::format("{}-{}-{}", t, i, std::string(static_cast<size_t>(i % 1500), 'p'));
        if (t < 2) {
          EXPECT_TRUE(l.left->Send(ch, std::move(msg)));
        } else if (l.left->TrySend(ch, std::move(msg))) {
          tried.fetch_add(1);
        }
        (void)l.left->CanSend(ch);
        ConnectionStatus st = l.left->Status();
        EXPECT_EQ(st.Channels.size(), 2u);
      }
    });
  }
  for (auto& t : threads) t.join();
  const size_t want = 2 * kEach + static_cast<size_t>(tried.load());
  ASSERT_TRUE(WaitFor([&] { return l.Count(0x20) + l.Count(0x30) == want; }));
  EXPECT_TRUE(l.left->CanSend(0x20));
  EXPECT_EQ(l.errors.load(), 0);
}

}  // namespace
}  // namespace engine::p2p::conn
