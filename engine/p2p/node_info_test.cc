/*
 * Tests node infos in four respects: the validity rules, the compatibility of two infos, the
 * protobuf bytes, and the exchange over a connection. The rule tests apply tables of edits to one
 * valid info and compare exact error texts, where an empty text means success. The size-limited
 * reader is fed by a stream that hands out limited pieces and records what was asked of it. The
 * exchange runs over an in-memory pipe whose two ends share a pair of locked byte queues, so
 * deadlines, hang-ups and failed writes need no network.
 */
#include "engine/p2p/node_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/core/bytes.h"
#include "framework/core/wait_test.h"
#include "framework/errors/panic.h"
#include "olvenar/p2p/types.pb.h"

namespace engine::p2p {
namespace {

namespace fe = framework::errors;
namespace protoio = engine::libs::protoio;
using engine::libs::bytes::HexBytes;
using engine::libs::net::IP;
using framework::core::testing::WaitFor;
using Clock = std::chrono::steady_clock;

// 40 hex digits, which is 20 bytes. The "bad ID" case drops the first digit, and the 39 left give
// the odd length error.
const std::string kID = "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef";

std::string Unhex(std::string_view hex) { return framework::core::HexDecode(hex).value(); }

// The baseline the other tests edit. Its values are repeated in expected texts (block version 11,
// "test-chain") and in the hand-encoded bytes of ProtobufForm, so a change here must be made there
// too.
DefaultNodeInfo ValidInfo() {
  DefaultNodeInfo info;
  info.ProtocolVersion = {8, 11, 1};
  info.DefaultNodeID = kID;
  info.ListenAddr = "tcp://0.0.0.0:26656";
  info.Network = "test-chain";
  info.Version = "0.38.0";
  // Ten distinct channel IDs, the last of them 00. They go through Unhex because a plain string
  // literal would be cut at that zero byte.
  info.Channels = HexBytes(Unhex("40202122233038606100"));
  info.Moniker = "node0";
  info.Other = {"on", "tcp://0.0.0.0:26657"};
  return info;
}

// Resolves nothing: a host name in a listen address fails without a lookup
// on the network.
class NoNames final : public engine::libs::net::IPResolver {
 public:
  fe::Result<std::vector<IP>> LookupIP(std::string_view host) const override {
    return fe::Fail(fe::Newf("lookup {}: no such host", host));
  }
};

// Cases named "X before Y" break two rules at once and expect the text of the earlier one; they
// pin the order of the checks, which single faults cannot show.
TEST(NodeInfo, ValidateAppliesItsSevenRulesInOrder) {
  std::string sixteen, seventeen;
  // Bytes 0 to 15 go to `sixteen` and byte 16 alone to `seventeen`; the next line puts the sixteen
  // in front. Both lists are free of duplicates, so the 17-channel case can fail on its count
  // alone.
  for (int i = 0; i < 17; ++i) (i < 16 ? sixteen : seventeen) += static_cast<char>(i);
  seventeen = sixteen + seventeen;
  using Edit = std::function<void(DefaultNodeInfo&)>;
  struct Case {
    std::string name;
    Edit edit;
    std::string err;  // empty: valid
  };
  // Near misses mark the edge of each rule: an empty version passes but a single space does not,
  // while an empty moniker is refused as well. Sixteen channels pass and 17 fail, and 17 with a
  // repeated 0 still reports the length, because the count is checked before duplicates.
  const std::vector<Case> cases = {
      {"as built", [](DefaultNodeInfo&) {}, ""},
      {"listen address without prefix", [](DefaultNodeInfo& i) { i.ListenAddr = "0.0.0.0:26656"; }, ""},
      {"16 channels", [&](DefaultNodeInfo& i) { i.Channels = HexBytes(sixteen); }, ""},
      {"no channels", [](DefaultNodeInfo& i) { i.Channels = HexBytes(); }, ""},
      {"empty version", [](DefaultNodeInfo& i) { i.Version = ""; }, ""},
      {"TxIndex off", [](DefaultNodeInfo& i) { i.Other.TxIndex = "off"; }, ""},
      {"TxIndex empty", [](DefaultNodeInfo& i) { i.Other.TxIndex = ""; }, ""},
      {"RPCAddress empty", [](DefaultNodeInfo& i) { i.Other.RPCAddress = ""; }, ""},
      {"network and versions unchecked",
       [](DefaultNodeInfo& i) {
         i.Network = "";
         i.ProtocolVersion = {0, 0, ~uint64_t{0}};
       },
       ""},
      // 1: the address, its error as it is.
      {"bad ID", [](DefaultNodeInfo& i) { i.DefaultNodeID = kID.substr(1); },
       "invalid address (" + kID.substr(1) + "@0.0.0.0:26656): odd length hex string"},
      {"no port", [](DefaultNodeInfo& i) { i.ListenAddr = "0.0.0.0"; },
       "invalid address (0.0.0.0): address 0.0.0.0: missing port in address"},
      {"unknown host", [](DefaultNodeInfo& i) { i.ListenAddr = "nohost.example:1"; },
       "error looking up host (nohost.example): lookup nohost.example: no such host"},
      {"bad address before bad version",
       [](DefaultNodeInfo& i) {
         i.ListenAddr = "";
         i.Version = "\t";
       },
       "invalid address (): address : missing port in address"},
      // 2: Version.
      {"version of one space", [](DefaultNodeInfo& i) { i.Version = " "; },
       "info.Version must be valid ASCII text without tabs, but got  "},
      {"version with a tab", [](DefaultNodeInfo& i) { i.Version = "1\t0"; },
       "info.Version must be valid ASCII text without tabs, but got 1\t0"},
      {"bad version before 17 channels",
       [&](DefaultNodeInfo& i) {
         // 0x7f is a control character, so it is refused although it lies within 7-bit ASCII.
         i.Version = "\x7f";
         i.Channels = HexBytes(seventeen);
       },
       "info.Version must be valid ASCII text without tabs, but got \x7f"},
      // 3, 4: channels.
      {"17 channels", [&](DefaultNodeInfo& i) { i.Channels = HexBytes(seventeen); },
       "info.Channels is too long (17). Max is 16"},
      {"17 channels with a duplicate", [&](DefaultNodeInfo& i) { i.Channels = HexBytes(sixteen + '\x00'); },
       "info.Channels is too long (17). Max is 16"},
      {"duplicate 0x30", [](DefaultNodeInfo& i) { i.Channels = HexBytes("\x30\x30"); },
       "info.Channels contains duplicate channel id 48"},
      {"duplicate before bad moniker",
       [](DefaultNodeInfo& i) {
         // The explicit length 3 matters: without it the string would end at its first zero byte
         // and hold no channels, leaving no duplicate to find.
         i.Channels = HexBytes(std::string("\x00\x01\x00", 3));
         i.Moniker = "";
       },
       "info.Channels contains duplicate channel id 0"},
      // 5: Moniker.
      {"moniker of three spaces", [](DefaultNodeInfo& i) { i.Moniker = "   "; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got    "},
      {"moniker with a tab", [](DefaultNodeInfo& i) { i.Moniker = "a\tb"; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got a\tb"},
      {"empty moniker", [](DefaultNodeInfo& i) { i.Moniker = ""; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got "},
      {"moniker beyond ASCII", [](DefaultNodeInfo& i) { i.Moniker = "n\xc3\xbc"; },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got n\xc3\xbc"},
      {"bad moniker before bad TxIndex",
       [](DefaultNodeInfo& i) {
         i.Moniker = " ";
         i.Other.TxIndex = "x";
       },
       "info.Moniker must be valid non-empty ASCII text without tabs, but got  "},
      // 6: TxIndex.
      {"TxIndex ON", [](DefaultNodeInfo& i) { i.Other.TxIndex = "ON"; },
       "info.Other.TxIndex should be either 'on', 'off', or empty string, got 'ON'"},
      {"bad TxIndex before bad RPCAddress",
       [](DefaultNodeInfo& i) {
         i.Other.TxIndex = "yes";
         i.Other.RPCAddress = " ";
       },
       "info.Other.TxIndex should be either 'on', 'off', or empty string, got 'yes'"},
      // 7: RPCAddress.
      {"RPCAddress of spaces", [](DefaultNodeInfo& i) { i.Other.RPCAddress = "  "; },
       "info.Other.RPCAddress=   must be valid ASCII text without tabs"},
      {"RPCAddress with a newline", [](DefaultNodeInfo& i) { i.Other.RPCAddress = "a\n"; },
       "info.Other.RPCAddress=a\n must be valid ASCII text without tabs"},
  };
  const NoNames resolver;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so one edit cannot leak into the next.
    DefaultNodeInfo info = ValidInfo();
    c.edit(info);
    EXPECT_EQ(info.Validate(resolver).Message(), c.err);
  }
}

// A second NodeInfo type, needed where code must tell a DefaultNodeInfo from any other. Its
// qualified name is part of an expected error text below, so renaming or moving it changes that
// text.
struct NotDefault final : NodeInfo {
  Error CompatibleWith(const NodeInfo&) const override { return {}; }
  p2p::ID ID() const override { return kID; }
  fe::Result<p2p::NetAddress> NetAddress() const override { return fe::Fail(fe::New("none")); }
  Error Validate() const override { return {}; }
};

// The receiver is our side and the argument the peer's: in the expected texts "Got" carries the
// peer's value and "expected" ours.
TEST(NodeInfo, CompatibleWithAppliesItsFiveRulesInOrder) {
  using Edit = std::function<void(DefaultNodeInfo& ours, DefaultNodeInfo& theirs)>;
  struct Case {
    std::string name;
    Edit edit;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"equal", [](DefaultNodeInfo&, DefaultNodeInfo&) {}, ""},
      {"P2P and App versions differ",
       [](DefaultNodeInfo&, DefaultNodeInfo& t) { t.ProtocolVersion = {9, 11, 7}; }, ""},
      {"one channel in common",
       [](DefaultNodeInfo& o, DefaultNodeInfo& t) {
         // Ours are 20 and 30, theirs 40 and 30. The shared 30 is enough, although it is second in
         // both lists.
         o.Channels = HexBytes("\x20\x30");
         t.Channels = HexBytes("\x40\x30");
       },
       ""},
      {"we serve no channel",
       [](DefaultNodeInfo& o, DefaultNodeInfo& t) {
         // The channel rule is lopsided: with no channels of our own any peer passes, while the
         // "peer serves none" case, with one channel on our side, is refused.
         o.Channels = HexBytes();
         t.Channels = HexBytes("\x40");
       },
       ""},
      {"block version",
       [](DefaultNodeInfo&, DefaultNodeInfo& t) { t.ProtocolVersion.Block = 12; },
       "peer is on a different Block version. Got 12, expected 11"},
      {"block version before network",
       [](DefaultNodeInfo&, DefaultNodeInfo& t) {
         t.ProtocolVersion.Block = 10;
         t.Network = "other";
       },
       "peer is on a different Block version. Got 10, expected 11"},
      {"network, byte for byte",
       [](DefaultNodeInfo&, DefaultNodeInfo& t) { t.Network = "Test-chain"; },
       "peer is on a different network. Got Test-chain, expected test-chain"},
      {"network before channels",
       [](DefaultNodeInfo& o, DefaultNodeInfo& t) {
         t.Network = "";
         o.Channels = HexBytes("\x20");
         t.Channels = HexBytes("\x30");
       },
       "peer is on a different network. Got , expected test-chain"},
      {"disjoint channels",
       [](DefaultNodeInfo& o, DefaultNodeInfo& t) {
         // The error prints channels as uppercase hex without separators, so 20 and 3a appear as
         // 203A.
         o.Channels = HexBytes("\x20\x3a");
         t.Channels = HexBytes("\x40\xab");
       },
       "peer has no common channels. Our channels: 203A ; Peer channels: 40AB"},
      {"peer serves none",
       [](DefaultNodeInfo& o, DefaultNodeInfo& t) {
         o.Channels = HexBytes("\x20");
         t.Channels = HexBytes();
       },
       "peer has no common channels. Our channels: 20 ; Peer channels: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides start equal, so the edit is the only difference between them.
    DefaultNodeInfo ours = ValidInfo(), theirs = ValidInfo();
    c.edit(ours, theirs);
    EXPECT_EQ(ours.CompatibleWith(theirs).Message(), c.err);
  }
  EXPECT_EQ(ValidInfo().CompatibleWith(NotDefault()).Message(),
            "wrong NodeInfo type. Expected DefaultNodeInfo, got engine::p2p::(anonymous namespace)::NotDefault");
}

TEST(NodeInfo, ProtobufForm) {
  // Encoded by hand in Python (varint tags and lengths, fields in number
  // order): the full info above, and the empty one, whose two sub-messages
  // are present though empty (0A 00, 42 00).
  const std::string full = Unhex(
      "0A060808100B18011228646561646265656664656164626565666465616462656566646561646265656664656164626565661A137463"
      "703A2F2F302E302E302E303A3236363536220A746573742D636861696E2A06302E33382E30320A402021222330386061003A056E6F"
      "64653042190A026F6E12137463703A2F2F302E302E302E303A3236363537");
  // The first eight bytes show the pattern: 0A 06 opens field 1 with 6 bytes, then 08 08, 10 0B
  // and 18 01 are the P2P, Block and App versions 8, 11 and 1.
  EXPECT_EQ(ValidInfo().ToProto().SerializeAsString(), full);
  EXPECT_EQ(DefaultNodeInfo().ToProto().SerializeAsString(), Unhex("0A004200"));

  olvenar::p2p::DefaultNodeInfo pb;
  ASSERT_TRUE(pb.ParseFromString(full));
  // Converting back and encoding again must give the same bytes, which shows that no field is lost
  // or swapped on the way in.
  auto back = DefaultNodeInfoFromToProto(&pb);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->ToProto().SerializeAsString(), full);
  EXPECT_EQ(back->ID(), kID);
  // 00 is the last channel in the list and 61 the one before it, so the search must reach the end
  // and must not take a zero byte for a terminator. 62 is not listed.
  EXPECT_TRUE(back->HasChannel(0x00));
  EXPECT_TRUE(back->HasChannel(0x61));
  EXPECT_FALSE(back->HasChannel(0x62));
  EXPECT_EQ(back->NetAddress()->String(), kID + "@0.0.0.0:26656");

  EXPECT_EQ(DefaultNodeInfoFromToProto(nullptr).error().Message(), "nil node info");
}

// Hands out at most `chunk` bytes per read and records the largest read
// asked for: a reader can only ask for room it has made.
class Trickle final : public protoio::InStream {
 public:
  Trickle(std::string s, size_t chunk) : s_(std::move(s)), chunk_(chunk) {}
  fe::Result<size_t> Read(char* buf, size_t n) override {
    largest = std::max(largest, n);
    // The smallest of the room offered, the chunk and what is left. Once all is handed out this is
    // 0, which readers take as the end of the stream.
    const size_t k = std::min({n, chunk_, s_.size() - pos});
    std::memcpy(buf, s_.data() + pos, k);
    pos += k;
    return k;
  }
  size_t largest = 0;
  size_t pos = 0;

 private:
  std::string s_;
  size_t chunk_;
};

// Encodes a varint length prefix, low seven bits first, with the high bit set on all bytes but the
// last. For 10240 the low bits are 0 and the rest is 80, giving 80 50; 0 still gives one byte,
// because the loop body runs before the test.
std::string Prefix(uint64_t n) {
  std::string out;
  do {
    out += static_cast<char>((n & 0x7f) | (n >= 0x80 ? 0x80 : 0));
    n >>= 7;
  } while (n != 0);
  return out;
}

TEST(NodeInfo, ReaderBufferGrowsWithTheBytesReceived) {
  // The largest prefix allowed, then ten bytes and the end: nothing may be
  // reserved for bytes the unauthenticated peer has not sent.
  Trickle hostile(Prefix(maxNodeInfoSize) + "0123456789", 4096);
  olvenar::p2p::DefaultNodeInfo got;
  // The prefix promises 10240 bytes and ten arrive, so the end falls inside the message and is not
  // a plain EOF.
  EXPECT_EQ(readNodeInfo(hostile, maxNodeInfoSize, &got), protoio::ErrUnexpectedEOF);
  // A reader that trusted the prefix could ask for all 10240 bytes at once; the bound of 1024
  // catches that.
  EXPECT_LE(hostile.largest, size_t{1024});

  // A prefix past the limit fails before any byte of the body is read.
  Trickle over(Prefix(maxNodeInfoSize + 1) + std::string(20, 'x'), 4096);
  EXPECT_EQ(readNodeInfo(over, maxNodeInfoSize, &got).Message(), "message exceeds max size (10241 > 10240)");
  // The stream would have given up to 4096 bytes per read, so a position of 2, the length of the
  // prefix, shows that the reader did not read ahead into the body.
  EXPECT_EQ(over.pos, Prefix(maxNodeInfoSize + 1).size());

  // A node info of exactly the limit, arriving in small pieces, reads whole.
  DefaultNodeInfo big = ValidInfo();
  big.Moniker = "m";
  const size_t base = big.ToProto().ByteSizeLong();
  // `base`, 133 bytes, counts a one-letter moniker, so the moniker grows to 10240 - 133 = 10107
  // letters. Its length prefix grows from one byte to two, which makes up for the letter already
  // counted, and the total is exactly 10240.
  big.Moniker.append(maxNodeInfoSize - base - 1, 'm');
  // Trims any excess over the limit. With the present baseline that is 0; it matters if other
  // field sizes shift the sum.
  big.Moniker.resize(big.Moniker.size() - (big.ToProto().ByteSizeLong() - maxNodeInfoSize));
  const std::string body = big.ToProto().SerializeAsString();
  ASSERT_EQ(body.size(), static_cast<size_t>(maxNodeInfoSize));
  // Pieces of at most 100 bytes spread the 10242 bytes over at least 103 reads, so the reader has
  // to keep its place across many short reads.
  Trickle slow(Prefix(body.size()) + body, 100);
  ASSERT_FALSE(readNodeInfo(slow, maxNodeInfoSize, &got));
  EXPECT_EQ(got.moniker(), big.Moniker);
}

// Compares readNodeInfo with the general delimited reader on the same bytes, instead of spelling
// out each expected error; the two must agree on good and broken frames alike.
TEST(NodeInfo, ReaderErrorsAreTheDelimitedReaders) {
  const std::string frame = protoio::MarshalDelimited(ValidInfo().ToProto()).value();
  // The long runs probe the varint limit. Nine bytes carry 63 bits, so a tenth may add just one
  // more: a tenth byte of 02 no longer fits in 64 bits. The lone 80 is a prefix cut off after a
  // byte that announces another.
  const std::vector<std::string> inputs = {
      "",
      Prefix(5),
      Prefix(5) + "ab",
      frame.substr(0, frame.size() - 1),
      std::string(10, '\xff') + "\x01",
      std::string(9, '\xff') + "\x02",
      std::string(11, '\x80'),
      "\x80",
      Prefix(maxNodeInfoSize + 1),
      Prefix(3) + "\x0a\xff\xff",  // a length past its message
      frame,
  };
  for (const std::string& in : inputs) {
    SCOPED_TRACE(framework::core::HexLower(in));
    // Pieces of 7 bytes split the valid frame's body across reads, so agreement does not depend on
    // getting the frame whole.
    Trickle ours(in, 7);
    protoio::StringInStream theirs(in);
    olvenar::p2p::DefaultNodeInfo a, b;
    const Error want = protoio::Reader(&theirs, maxNodeInfoSize).ReadMsg(b).err;
    const Error got = readNodeInfo(ours, maxNodeInfoSize, &a);
    EXPECT_EQ(got.Message(), want.Message());
    // Callers can branch on these values, so equality with each of them must agree as well as the
    // text.
    for (const Error& sentinel : {protoio::ErrEOF, protoio::ErrUnexpectedEOF, protoio::ErrVarintOverflow}) {
      EXPECT_EQ(got == sentinel, want == sentinel);
    }
    if (!want) {
      EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
    }
  }
}

// One direction of an in-memory connection.
struct Half {
  // Guards all the fields below. Both ends of the connection hold the same Half, one as its input
  // and the other as its output.
  std::mutex mu;
  std::condition_variable cv;
  std::string data;
  bool closed = false;
  // The default time point means no deadline.
  Clock::time_point read_deadline{};
  int readers = 0;  // reads waiting right now
};

// An end of an in-memory connection: writes never wait, reads wait for
// bytes, the close, or the deadline ("i/o timeout").
class PipeEnd final : public HandshakeConn {
 public:
  PipeEnd(std::shared_ptr<Half> in, std::shared_ptr<Half> out) : in_(std::move(in)), out_(std::move(out)) {}

  fe::Result<size_t> Read(char* buf, size_t n) override {
    std::unique_lock lock(in_->mu);
    ++in_->readers;
    // Lowers the count on each way out of Read. It is declared after the lock and so destroyed
    // before it, which keeps the change under the mutex.
    struct Leave {
      Half* h;
      ~Leave() { --h->readers; }
    } leave{in_.get()};
    while (in_->data.empty() && !in_->closed) {
      // Read again on each round, because SetDeadline may change it while this call sleeps, and
      // its notify wakes the wait. The local copy also keeps wait_until from looking at the shared
      // field while the mutex is released.
      const auto dl = in_->read_deadline;
      if (dl != Clock::time_point{} && Clock::now() >= dl) return fe::Fail(fe::New("i/o timeout"));
      if (dl == Clock::time_point{}) {
        in_->cv.wait(lock);
      } else {
        in_->cv.wait_until(lock, dl);
      }
    }
    // The loop ended with nothing buffered, so the stream is closed and 0 reports its end. Bytes
    // written before the close are still delivered first.
    if (in_->data.empty()) return size_t{0};
    const size_t k = std::min(n, in_->data.size());
    std::memcpy(buf, in_->data.data(), k);
    in_->data.erase(0, k);
    return k;
  }

  Error Write(std::string_view d) override {
    // Returned before the queue is touched, so the peer sees nothing of a failed write.
    if (write_error) return write_error;
    std::lock_guard lock(out_->mu);
    if (out_->closed) return fe::New("io: read/write on closed pipe");
    out_->data.append(d);
    out_->cv.notify_all();
    return {};
  }

  // Stores the deadline for reads alone, since writes never wait. A refused call is not counted in
  // `deadlines_set`.
  Error SetDeadline(Clock::time_point t) override {
    if (deadline_error) return deadline_error;
    std::lock_guard lock(in_->mu);
    in_->read_deadline = t;
    ++deadlines_set;
    // Wakes waiting reads so that they pick up the new deadline instead of sleeping on with the
    // old one.
    in_->cv.notify_all();
    return {};
  }

  // Closes both directions, one lock at a time, so both ends may hang up at once without a
  // deadlock. Reads waiting on either side wake and see the end of the stream.
  void Hangup() {
    for (Half* h : {in_.get(), out_.get()}) Close(h);
  }
  // Ends what this side sends; the other side still writes to it.
  void CloseWrite() { Close(out_.get()); }
  int Readers() {
    std::lock_guard lock(in_->mu);
    return in_->readers;
  }
  Clock::time_point Deadline() {
    std::lock_guard lock(in_->mu);
    return in_->read_deadline;
  }

  Error write_error;     // set before use
  Error deadline_error;  // set before use
  std::atomic<int> deadlines_set{0};

 private:
  static void Close(Half* h) {
    std::lock_guard lock(h->mu);
    h->closed = true;
    h->cv.notify_all();
  }

  std::shared_ptr<Half> in_, out_;
};

// Crosses the halves: the first end reads `ba` and writes `ab`, the second the reverse, so what
// one writes the other reads.
std::pair<std::shared_ptr<PipeEnd>, std::shared_ptr<PipeEnd>> Pipe() {
  auto ab = std::make_shared<Half>(), ba = std::make_shared<Half>();
  return {std::make_shared<PipeEnd>(ba, ab), std::make_shared<PipeEnd>(ab, ba)};
}

TEST(NodeInfo, HandshakeSwapsBothInfosAndClearsTheDeadline) {
  auto [a, b] = Pipe();
  DefaultNodeInfo info_a = ValidInfo(), info_b = ValidInfo();
  info_b.Moniker = "node1";
  info_b.DefaultNodeID = "00112233445566778899aabbccddeeff00112233";
  // A placeholder error that the thread overwrites with its result.
  fe::Result<DefaultNodeInfo> got_b = fe::Fail(fe::New("not run"));
  // The side needs its own thread because each handshake waits for the other's info. The thread
  // holds its own reference to the end of the pipe.
  std::thread side_b([&, b = b] { got_b = handshake(b, std::chrono::seconds(30), info_b); });
  auto got_a = handshake(a, std::chrono::seconds(30), info_a);
  // The thread writes `got_b`, so it must have ended before the result is looked at.
  side_b.join();
  ASSERT_TRUE(got_a.has_value()) << got_a.error().Message();
  ASSERT_TRUE(got_b.has_value()) << got_b.error().Message();
  EXPECT_EQ(got_a->ToProto().SerializeAsString(), info_b.ToProto().SerializeAsString());
  EXPECT_EQ(got_b->ToProto().SerializeAsString(), info_a.ToProto().SerializeAsString());
  // Set once, then cleared.
  EXPECT_EQ(a->deadlines_set.load(), 2);
  EXPECT_EQ(a->Deadline(), Clock::time_point{});
}

TEST(NodeInfo, HandshakeFailures) {
  struct Case {
    std::string name;
    std::function<void(PipeEnd& ours, PipeEnd& peer)> setup;
    std::string err;
  };
  // Setup runs before the handshake, and the pipe keeps what the peer wrote until it is read. In
  // the garbage case 02 announces two bytes, and FF FF is a varint that never ends, so the frame
  // is whole but does not parse.
  const std::vector<Case> cases = {
      {"peer sends 10241 bytes of node info",
       [](PipeEnd&, PipeEnd& peer) {
         ASSERT_FALSE(peer.Write(Prefix(maxNodeInfoSize + 1) + std::string(maxNodeInfoSize + 1, '\0')));
       },
       "message exceeds max size (10241 > 10240)"},
      {"peer sends garbage", [](PipeEnd&, PipeEnd& peer) { ASSERT_FALSE(peer.Write("\x02\xff\xff")); },
       "proto: cannot parse invalid wire-format data"},
      {"peer ends its side", [](PipeEnd&, PipeEnd& peer) { peer.CloseWrite(); }, "EOF"},
      {"peer says nothing until the deadline", [](PipeEnd&, PipeEnd&) {}, "i/o timeout"},
      {"deadline cannot be set", [](PipeEnd& ours, PipeEnd&) { ours.deadline_error = fe::New("bad deadline"); },
       "bad deadline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ours, peer] = Pipe();
    c.setup(*ours, *peer);
    // The 200 ms are used up in the silent peer's case, so this value sets how long that case
    // takes.
    auto got = handshake(ours, std::chrono::milliseconds(200), ValidInfo());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Message(), c.err);
    // A read may still be waiting after the error. Hanging up wakes it, and the check that follows
    // makes sure none is left when the next case starts.
    ours->Hangup();
    EXPECT_TRUE(WaitFor([&, o = ours] { return o->Readers() == 0; }));
  }
}

TEST(NodeInfo, HandshakeReturnsTheFirstErrorWithoutWaitingForTheOtherTask) {
  auto [ours, peer] = Pipe();
  ours->write_error = fe::New("broken pipe");
  // The peer sends nothing and the time limit is far away: only the write's
  // error can end the exchange, and the read is still waiting afterwards.
  auto got = handshake(ours, std::chrono::minutes(10), ValidInfo());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "broken pipe");
  // Waits for the count, because the reading task may not have entered Read yet when the write's
  // error comes back.
  EXPECT_TRUE(WaitFor([&, o = ours] { return o->Readers() == 1; }));
  // Closing the connection ends the reading task.
  ours->Hangup();
  EXPECT_TRUE(WaitFor([&, o = ours] { return o->Readers() == 0; }));
}

TEST(NodeInfo, HandshakeNeedsOurDefaultNodeInfo) {
  auto [ours, peer] = Pipe();
  // The panic must reach the calling thread as an exception for EXPECT_THROW to see it; the cast
  // to void drops the result on purpose.
  EXPECT_THROW((void)handshake(ours, std::chrono::seconds(1), NotDefault()), fe::Panic);
}

}  // namespace
}  // namespace engine::p2p
