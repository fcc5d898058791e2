/*
 * Sends recordings to a statsd server as text lines in datagrams. Recording threads only format a
 * line and put it on a bounded queue; a single sender thread packs queued lines into packets and
 * writes them to the socket. The DogStatsD variant reuses that queue and thread but sends labels
 * as tags. A sink owns its socket and closes it once the sender has finished.
 */
#include "framework/telemetry/statsd_sink.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

namespace framework::telemetry {
namespace {

// Returns a connected datagram socket that the caller owns, so later sends need no address.
// Connecting exchanges no packets, so success does not show that a server is listening.
errors::Result<int> Dial(const std::string& addr) {
  // Splitting at the last colon keeps IPv6 literals whole: "[::1]:8125" gives "[::1]" and "8125",
  // and the brackets are then stripped for the resolver. ":8125" means the local host.
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos || colon + 1 == addr.size()) {
    return errors::Fail(errors::Newf("statsd address {} must be host:port", addr));
  }
  std::string host = addr.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  const std::string port = addr.substr(colon + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return errors::Fail(errors::Newf("failed to resolve statsd address {}: {}", addr, ::gai_strerror(rc)));
  }
  int fd = -1;
  // Tries the resolved addresses in turn and stops at the first that connects.
  for (addrinfo* a = res; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  if (fd < 0) return errors::Fail(errors::Newf("failed to connect to statsd address {}", addr));
  return fd;
}

// Plain statsd has no tags, so label values are appended to the key and label names are lost:
// {"tx", "count"} with chain_id=test-1 becomes tx.count.test-1. Colons are replaced because a
// colon ends the key.
std::string StatsdKey(Key key, const std::vector<Label>& labels) {
  std::vector<std::string_view> parts(key.begin(), key.end());
  for (const Label& l : labels) parts.push_back(l.Value);
  return FlattenKey(parts, '.', " :");
}

// The shortest text that reads back as the value.
std::string Shortest(double v) { return fmt::format("{}", v); }

}  // namespace

// The thread may enter run before the constructor returns, so every member run uses has to be
// declared ahead of sender_.
StatsdSink::StatsdSink(int fd) : fd_(fd), sender_([this] { run(); }) {}

StatsdSink::~StatsdSink() {
  {
    // Set under the lock, so the sender cannot miss it between checking its condition and going to
    // sleep. The join then waits for the queue to drain, and only after that may the socket be
    // closed.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_one();
  sender_.join();
  ::close(fd_);
}

errors::Result<std::shared_ptr<StatsdSink>> StatsdSink::New(const std::string& addr) {
  auto fd = Dial(addr);
  if (!fd) return errors::Fail(fd.error());
  return std::shared_ptr<StatsdSink>(new StatsdSink(*fd));
}

// Takes ownership of the descriptor, which must already be connected because run sends without an
// address.
std::shared_ptr<StatsdSink> StatsdSink::NewOnSocket(int fd) { return std::shared_ptr<StatsdSink>(new StatsdSink(fd)); }

// Never waits for the network: when the queue is full the new line is dropped and counted, and the
// older ones stay.
void StatsdSink::push(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= kQueueSize) {
      dropped_.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void StatsdSink::run() {
  std::string packet;
  std::unique_lock lock(mu_);
  while (true) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, everything sent
    packet.clear();
    // The first line is taken whatever its size; otherwise one longer than kMaxPacket would stay
    // at the front and the loop would never advance. Lines are not split across packets.
    while (!queue_.empty() && (packet.empty() || packet.size() + queue_.front().size() <= kMaxPacket)) {
      packet += queue_.front();
      queue_.pop_front();
    }
    // The lock is released during the system call so that recording threads can keep queueing.
    lock.unlock();
    // A lost datagram is what statsd accepts; nobody waits for an answer.
    (void)!::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL);
    lock.lock();
  }
}

void StatsdSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  // Fixed notation with six decimals, so 1.5 is sent as 1.500000.
  push(fmt::format("{}:{:f}|g\n", StatsdKey(key, labels), value));
}
void StatsdSink::EmitKey(Key key, float value) { push(fmt::format("{}:{:f}|kv\n", StatsdKey(key, {}), value)); }
void StatsdSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  push(fmt::format("{}:{:f}|c\n", StatsdKey(key, labels), value));
}
void StatsdSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  push(fmt::format("{}:{:f}|ms\n", StatsdKey(key, labels), value));
}

// The base starts the sender before hostname_ is set, which works because run touches only base
// members.
DogStatsdSink::DogStatsdSink(int fd, std::string hostname, bool propagate)
    : StatsdSink(fd), hostname_(std::move(hostname)), propagate_(propagate) {}

errors::Result<std::shared_ptr<DogStatsdSink>> DogStatsdSink::New(const std::string& addr, std::string hostname,
                                                                 bool propagate_hostname) {
  auto fd = Dial(addr);
  if (!fd) return errors::Fail(fd.error());
  return std::shared_ptr<DogStatsdSink>(new DogStatsdSink(*fd, std::move(hostname), propagate_hostname));
}

// With host name "node1" and propagation on, {"node1", "tx", "count"}, value 3, type "c" and
// chain_id=test-1 become "tx.count:3|c|#chain_id:test-1,host:node1".
void DogStatsdSink::send(Key key, std::string_view value, std::string_view type, const std::vector<Label>& labels) {
  // The host name travels as a tag (or is set by the agent), not in the key.
  std::vector<std::string_view> parts(key.begin(), key.end());
  // Only the first matching part is removed. The loop must end there, since erase invalidates the
  // iterator.
  for (auto it = parts.begin(); it != parts.end(); ++it) {
    if (*it == hostname_) {
      parts.erase(it);
      break;
    }
  }
  std::string line = FlattenKey(parts, '.', " :");
  line += ':';
  line += value;
  line += '|';
  line += type;
  std::vector<Label> tags = labels;
  if (propagate_) tags.push_back(Label{"host", hostname_});
  for (size_t i = 0; i < tags.size(); ++i) {
    // The first tag opens the section, so a line without tags has none.
    line += i == 0 ? "|#" : ",";
    const std::string_view n[] = {tags[i].Name};
    const std::string_view v[] = {tags[i].Value};
    line += FlattenKey(n, '.', " :");
    line += ':';
    line += FlattenKey(v, '.', " :");
  }
  line += '\n';
  push(std::move(line));
}

void DogStatsdSink::SetGaugeWithLabels(Key key, float value, const std::vector<Label>& labels) {
  send(key, Shortest(value), "g", labels);
}
void DogStatsdSink::EmitKey(Key key, float value) { send(key, Shortest(value), "kv", {}); }
void DogStatsdSink::IncrCounterWithLabels(Key key, float value, const std::vector<Label>& labels) {
  // The cast drops the fraction, so an increment of 2.7 is sent as 2.
  send(key, fmt::format("{}", static_cast<int64_t>(value)), "c", labels);
}
void DogStatsdSink::AddSampleWithLabels(Key key, float value, const std::vector<Label>& labels) {
  send(key, Shortest(value), "ms", labels);
}

}  // namespace framework::telemetry
