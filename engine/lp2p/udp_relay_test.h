// A UDP relay for tests of peers that vanish and come back: two sockets on
// 127.0.0.1 between a dialler and a host.
#ifndef ENGINE_LP2P_UDP_RELAY_TEST_H_
#define ENGINE_LP2P_UDP_RELAY_TEST_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace engine::lp2p::testing {

// Two UDP sockets between a dialler and a host: the host sees every
// dialler that comes through as one address, the outer socket's, as it
// sees a node that restarts on its port. Cut, it drops everything both
// ways, so a dialler that goes then leaves no word, as after a kill.
class UdpRelay {
 public:
  explicit UdpRelay(uint16_t target) {
    inner_ = Bind();
    outer_ = Bind();
    target_.sin_family = AF_INET;
    target_.sin_port = htons(target);
    target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(inner_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpRelay() {
    stop_.store(true);
    thread_.join();
    ::close(inner_);
    ::close(outer_);
  }
  // Where a dialler dials the host.
  uint16_t Port() const { return port_; }
  // Lifting a cut first waits until the relay has read (and dropped) what
  // arrived while it was on: a close sent during a cut must stay unheard
  // however late the relay's thread gets to it.
  void Cut(bool on) {
    if (!on) {
      const uint64_t want = drainAsked_.fetch_add(1) + 1;
      while (drainDone_.load() < want) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    cut_.store(on);
  }
  // Held, the host's answers are dropped and the dialler's packets still
  // pass: a handshake the host has begun stays unfinished.
  void HoldAnswers(bool on) { hold_.store(on); }
  // Datagrams passed from dialler to host so far.
  int FromDialler() const { return fromDialler_.load(); }

 private:
  static int Bind() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
  }
  void Run() {
    char buf[65536];
    sockaddr_in dialler{};
    while (!stop_.load()) {
      // Everything sent before this load is queued on the sockets already
      // (loopback): the reads below take it.
      const uint64_t asked = drainAsked_.load();
      pollfd fds[2] = {{inner_, POLLIN, 0}, {outer_, POLLIN, 0}};
      ::poll(fds, 2, 50);
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        auto n = ::recvfrom(inner_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        if (cut_.load()) continue;
        dialler = from;
        fromDialler_.fetch_add(1);
        ::sendto(outer_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&target_), sizeof target_);
      }
      for (;;) {
        auto n = ::recv(outer_, buf, sizeof buf, 0);
        if (n < 0) break;
        if (cut_.load() || hold_.load() || dialler.sin_port == 0) continue;
        ::sendto(inner_, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&dialler), sizeof dialler);
      }
      drainDone_.store(asked);
    }
  }

  int inner_ = -1, outer_ = -1;
  sockaddr_in target_{};
  uint16_t port_ = 0;
  std::atomic<bool> cut_{false}, hold_{false}, stop_{false};
  std::atomic<int> fromDialler_{0};
  std::atomic<uint64_t> drainAsked_{0}, drainDone_{0};
  std::thread thread_;
};

}  // namespace engine::lp2p::testing

#endif  // ENGINE_LP2P_UDP_RELAY_TEST_H_
