/*
 * Describes a node to its peers and swaps those descriptions over a new connection. handshake
 * sends our info and reads the peer's on two detached threads that report through a shared
 * Exchange, then turns the received message into a DefaultNodeInfo. readNodeInfo reads that
 * message within a size limit, and NetHandshakeConn lets an ordinary connection serve as the
 * stream. The conversion does not check field contents, and handshake calls neither Validate nor
 * CompatibleWith, so those are separate steps on its result.
 */
#include "engine/p2p/node_info.h"

#include <cxxabi.h>

#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "olvenar/p2p/types.pb.h"

namespace engine::p2p {

namespace fe = framework::errors;
namespace protoio = engine::libs::protoio;

namespace {

// Non-empty, every byte printable ASCII (32 to 126, so no tab), and not only
// spaces.
bool IsASCIIText(std::string_view s) {
  if (s.empty()) return false;
  // Text of spaces alone leaves both flags true and is refused; "a b" clears blank and passes.
  bool printable = true, blank = true;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    printable = printable && u >= 32 && u <= 126;
    blank = blank && u == ' ';
  }
  return printable && !blank;
}

// Readable type name for messages. The demangler returns a malloc'ed buffer, hence std::free as
// the deleter; if it fails, the raw name is used.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(type.name());
}

}  // namespace

fe::Result<p2p::NetAddress> DefaultNodeInfo::NetAddress() const {
  return NetAddress(engine::libs::net::SystemResolver());
}

fe::Result<p2p::NetAddress> DefaultNodeInfo::NetAddress(const engine::libs::net::IPResolver& resolver) const {
  return NewNetAddressString(IDAddressString(DefaultNodeID, ListenAddr), resolver);
}

Error DefaultNodeInfo::Validate() const { return Validate(engine::libs::net::SystemResolver()); }

// Returns the first failure, starting with the address. Building that address can resolve a host
// name, so this call may wait on the resolver.
Error DefaultNodeInfo::Validate(const engine::libs::net::IPResolver& resolver) const {
  if (auto addr = NetAddress(resolver); !addr) return addr.error();
  if (!Version.empty() && !IsASCIIText(Version)) {
    return fe::Newf("info.Version must be valid ASCII text without tabs, but got {}", Version);
  }
  const std::string& channels = Channels.Bytes();
  if (channels.size() > maxNumChannels) {
    return fe::Newf("info.Channels is too long ({}). Max is {}", channels.size(), maxNumChannels);
  }
  // One bit per possible channel byte. The cast to unsigned matters: a byte such as 0x80 could
  // otherwise be a negative index.
  std::bitset<256> seen;
  for (char c : channels) {
    const auto ch = static_cast<unsigned char>(c);
    if (seen[ch]) return fe::Newf("info.Channels contains duplicate channel id {}", ch);
    seen[ch] = true;
  }
  // Unlike Version and RPCAddress, the moniker may not be empty, so there is no test for that
  // before the check.
  if (!IsASCIIText(Moniker)) {
    return fe::Newf("info.Moniker must be valid non-empty ASCII text without tabs, but got {}", Moniker);
  }
  const std::string& tx_index = Other.TxIndex;
  if (!tx_index.empty() && tx_index != "on" && tx_index != "off") {
    return fe::Newf("info.Other.TxIndex should be either 'on', 'off', or empty string, got '{}'", tx_index);
  }
  if (!Other.RPCAddress.empty() && !IsASCIIText(Other.RPCAddress)) {
    return fe::Newf("info.Other.RPCAddress={} must be valid ASCII text without tabs", Other.RPCAddress);
  }
  return {};
}

// Needs the same Block version, the same network and at least one shared channel; the P2P and App
// versions are not compared. With our channels 0x20 and 0x21 and the peer's 0x21 and 0x30, the
// match on 0x21 is enough.
Error DefaultNodeInfo::CompatibleWith(const NodeInfo& other_info) const {
  const auto* other = dynamic_cast<const DefaultNodeInfo*>(&other_info);
  if (other == nullptr) {
    return fe::Newf("wrong NodeInfo type. Expected DefaultNodeInfo, got {}", TypeName(typeid(other_info)));
  }
  if (ProtocolVersion.Block != other->ProtocolVersion.Block) {
    return fe::Newf("peer is on a different Block version. Got {}, expected {}", other->ProtocolVersion.Block,
                    ProtocolVersion.Block);
  }
  if (Network != other->Network) {
    return fe::Newf("peer is on a different network. Got {}, expected {}", other->Network, Network);
  }
  // With no channels of our own there is nothing to share, so any peer passes.
  if (Channels.empty()) return {};
  for (char c : Channels.Bytes()) {
    if (other->HasChannel(static_cast<uint8_t>(c))) return {};
  }
  return fe::Newf("peer has no common channels. Our channels: {} ; Peer channels: {}", Channels.String(),
                  other->Channels.String());
}

bool DefaultNodeInfo::HasChannel(uint8_t ch) const {
  return Channels.Bytes().find(static_cast<char>(ch)) != std::string::npos;
}

olvenar::p2p::DefaultNodeInfo DefaultNodeInfo::ToProto() const {
  olvenar::p2p::DefaultNodeInfo pb;
  auto* pv = pb.mutable_protocol_version();
  pv->set_p2p(ProtocolVersion.P2P);
  pv->set_block(ProtocolVersion.Block);
  pv->set_app(ProtocolVersion.App);
  pb.set_default_node_id(DefaultNodeID);
  pb.set_listen_addr(ListenAddr);
  pb.set_network(Network);
  pb.set_version(Version);
  pb.set_channels(Channels.Bytes());
  pb.set_moniker(Moniker);
  auto* other = pb.mutable_other();
  other->set_tx_index(Other.TxIndex);
  other->set_rpc_address(Other.RPCAddress);
  return pb;
}

// Copies the fields as they are; only a null message is refused.
fe::Result<DefaultNodeInfo> DefaultNodeInfoFromToProto(const olvenar::p2p::DefaultNodeInfo* pb) {
  if (pb == nullptr) return fe::Fail(fe::New("nil node info"));
  DefaultNodeInfo info;
  info.ProtocolVersion = {pb->protocol_version().p2p(), pb->protocol_version().block(), pb->protocol_version().app()};
  info.DefaultNodeID = pb->default_node_id();
  info.ListenAddr = pb->listen_addr();
  info.Network = pb->network();
  info.Version = pb->version();
  info.Channels = engine::libs::bytes::HexBytes(pb->channels());
  info.Moniker = pb->moniker();
  info.Other = {pb->other().tx_index(), pb->other().rpc_address()};
  return info;
}

// Reads one length-prefixed message into out. A read of zero bytes means the stream has ended.
Error readNodeInfo(protoio::InStream& in, int64_t max_size, olvenar::p2p::DefaultNodeInfo* out) {
  // The length prefix, a byte per read so that nothing after the frame is
  // taken from the stream.
  uint64_t len = 0;
  int i = 0;
  for (;; ++i) {
    char byte;
    auto got = in.Read(&byte, 1);
    if (!got) return got.error();
    if (*got == 0) return i == 0 ? protoio::ErrEOF : protoio::ErrUnexpectedEOF;
    const auto b = static_cast<uint8_t>(byte);
    // The tenth byte holds bit 63 alone.
    if (i == 9 && b > 1) return protoio::ErrVarintOverflow;
    // Seven bits per byte, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300. A clear top bit ends
    // the prefix.
    len |= uint64_t{b & 0x7fu} << (7 * i);
    if ((b & 0x80) == 0) break;
    if (i == 9) return protoio::ErrVarintOverflow;
  }
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  // i + 1 is the number of prefix bytes, so the whole frame must fit int64_t. This has to come
  // before the cast below, where a length of 2^63 or more would turn negative and pass the
  // max_size test.
  if (len >= kMax || len + static_cast<uint64_t>(i + 1) > kMax) {
    return fe::Newf("invalid out-of-range message length {}", len);
  }
  if (static_cast<int64_t>(len) > max_size) return fe::Newf("message exceeds max size ({} > {})", len, max_size);

  // The peer is not authenticated: its prefix is only a bound, and the body
  // buffer grows with what actually arrives (at most doubling each read).
  constexpr size_t kFirstRead = 1024;
  std::string body;
  while (body.size() < len) {
    const size_t have = body.size();
    // For a length of 5000 the reads ask for at most 1024, 1024, 2048 and then 904 bytes, if each
    // one is filled.
    const size_t want = std::min<uint64_t>(len - have, std::max(kFirstRead, have));
    body.resize(have + want);
    auto got = in.Read(body.data() + have, want);
    if (!got) return got.error();
    if (*got == 0) return have == 0 ? protoio::ErrEOF : protoio::ErrUnexpectedEOF;
    // A read may return less than asked. Cutting the unused tail keeps body.size() equal to the
    // bytes received, which the loop counts on.
    body.resize(have + std::min(*got, want));
  }
  // A length of zero skips the loop and parses as a message with default fields.
  if (!out->ParseFromArray(body.data(), static_cast<int>(body.size()))) {
    return fe::New("proto: cannot parse invalid wire-format data");
  }
  return {};
}

namespace {

// Where the two tasks of one exchange report. Shared with them, so a task
// whose result is no longer awaited still has somewhere to put it.
struct Exchange {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Error> results;  // in order of arrival
  olvenar::p2p::DefaultNodeInfo peer;  // set before the reader's result

  void Report(Error err) {
    std::lock_guard lock(mu);
    results.push_back(std::move(err));
    cv.notify_all();
  }
};

// Runs fn on its own thread and reports exactly one result for it. The thread holds its own
// reference to ex, and a std::exception becomes an error, since one leaving a thread would end the
// process.
template <typename Fn>
void RunTask(const std::shared_ptr<Exchange>& ex, Fn fn) {
  std::thread([ex, fn = std::move(fn)]() mutable {
    Error err;
    try {
      err = fn(*ex);
    } catch (const std::exception& e) {
      err = fe::Newf("node info exchange task failed: {}", e.what());
    }
    ex->Report(std::move(err));
  }).detach();
}

}  // namespace

// Sends and receives at the same time, so two peers that both start by writing do not wait on each
// other. The first failure is returned at once, even while the other task is still running.
fe::Result<DefaultNodeInfo> handshake(const std::shared_ptr<HandshakeConn>& conn, std::chrono::nanoseconds timeout,
                                      const NodeInfo& ours) {
  const auto* our_info = dynamic_cast<const DefaultNodeInfo*>(&ours);
  if (our_info == nullptr) {
    // A wrong type here is a mistake in our own program, not the peer's, so it throws instead of
    // returning an error.
    throw fe::Panic(fmt::format("handshake: our node info must be a DefaultNodeInfo, got {}", TypeName(typeid(ours))));
  }
  // One absolute time for the whole exchange, not a fresh timeout for each read or write.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  if (Error err = conn->SetDeadline(deadline)) return fe::Fail(err);

  auto ex = std::make_shared<Exchange>();
  try {
    // The message is built before the thread starts, so the task keeps no reference to ours, which
    // may be gone if handshake returns early.
    RunTask(ex, [conn, pb = our_info->ToProto()](Exchange&) {
      std::string buffer;
      return protoio::WriteDelimited(conn.get(), pb, &buffer).err;
    });
    RunTask(ex, [conn](Exchange& e) {
      olvenar::p2p::DefaultNodeInfo pb;
      if (Error err = readNodeInfo(*conn, maxNodeInfoSize, &pb)) return err;
      std::lock_guard lock(e.mu);
      e.peer = std::move(pb);
      return Error();
    });
  } catch (const std::system_error& e) {
    // No thread for a task; one that did start ends with the deadline.
    return fe::Fail(fe::Newf("node info exchange: {}", e.what()));
  }

  {
    std::unique_lock lock(ex->mu);
    for (size_t taken = 0; taken < 2; ++taken) {
      // Results are never removed, so comparing the count with taken also notices one that arrived
      // before the wait began.
      ex->cv.wait(lock, [&] { return ex->results.size() > taken; });
      if (ex->results[taken]) return fe::Fail(ex->results[taken]);
    }
  }
  // Both tasks have reported by now, so nothing writes peer any more and it can be read without
  // the lock.
  auto info = DefaultNodeInfoFromToProto(&ex->peer);
  if (!info) return info;
  // Replaces the handshake's deadline, which would otherwise also apply to later traffic. Failed
  // exchanges return earlier and leave it set.
  if (Error err = conn->SetDeadline({})) return fe::Fail(err);
  return info;
}

namespace {

class NetHandshakeConn final : public HandshakeConn {
 public:
  explicit NetHandshakeConn(std::shared_ptr<conn::NetConn> c) : c_(std::move(c)) {}

  // Bytes win over an error that came with them. End of stream becomes a count of zero, the form
  // readNodeInfo expects.
  framework::errors::Result<size_t> Read(char* buf, size_t n) override {
    const conn::IOResult r = c_->Read(buf, n);
    if (r.n > 0) return r.n;
    if (!r.err || framework::errors::Is(r.err, engine::libs::protoio::ErrEOF)) return size_t{0};
    return framework::errors::Fail(r.err);
  }
  Error Write(std::string_view data) override { return c_->Write(data).err; }
  bool Closable() const override { return true; }
  Error Close() override { return c_->Close(); }
  Error SetDeadline(std::chrono::steady_clock::time_point deadline) override { return c_->SetDeadline(deadline); }

 private:
  std::shared_ptr<conn::NetConn> c_;
};

}  // namespace

// The wrapper shares ownership of c, so the connection outlives any task that still holds the
// wrapper.
std::shared_ptr<HandshakeConn> HandshakeConnOver(std::shared_ptr<conn::NetConn> c) {
  return std::make_shared<NetHandshakeConn>(std::move(c));
}

}  // namespace engine::p2p
