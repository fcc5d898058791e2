/*
 * Exercises the sockets over loopback with real descriptors: address splitting, dialling,
 * listening, closing and the connection cap. Listeners bind port 0 and the tests read the chosen
 * port back, so no fixed port is needed. Names are answered by a resolver in the test, so no DNS
 * server is involved. Where an Accept must be blocked before the next step, a second thread
 * publishes its id and the test waits until that thread sleeps.
 */
#include "engine/libs/net/socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <map>
#include <thread>

#include "framework/core/blocked_test.h"

namespace engine::libs::net {
namespace {

namespace fe = framework::errors;
using framework::core::testing::PublishedID;
using framework::core::testing::ThreadID;
using framework::core::testing::WaitUntilAsleep;

// Knows one name, mapped to loopback, and fails for the rest with the message that the dial error
// is expected to carry.
class MapResolver final : public IPResolver {
 public:
  fe::Result<std::vector<IP>> LookupIP(std::string_view host) const override {
    if (host == "peer.test") return std::vector<IP>{IP::V4(127, 0, 0, 1)};
    return fe::Fail(fe::Newf("lookup {}: no such host", host));
  }
};

std::unique_ptr<TCPListener> MustListen() {
  auto l = TCPListener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value()) << l.error().Message();
  return std::move(*l);
}

// For addresses known to be valid: the result is used without a check.
uint16_t PortOf(const std::string& addr) { return SplitHostPort(addr)->second; }

TEST(TCPSocket, SplitHostPort) {
  struct Case {
    std::string in, host;
    int port;  // -1: the error below
    std::string err;
  } cases[] = {
      {"127.0.0.1:26656", "127.0.0.1", 26656, ""},
      {"[::1]:80", "::1", 80, ""},
      {":0", "", 0, ""},
      {"node.example:1", "node.example", 1, ""},
      {"host", "", -1, "address host: missing port in address"},
      {"a:b:c", "", -1, "address a:b:c: too many colons in address"},
      {"h:70000", "", -1, "address h:70000: invalid port"},
      {"h:", "", -1, "address h:: invalid port"},
      {"h:+1", "", -1, "address h:+1: invalid port"},
      {"[::1", "", -1, "address [::1: missing ']' in address"},
      {"[::1]80", "", -1, "address [::1]80: missing port in address"},
  };
  // Each failing row pins the full message. "h:70000" is a number out of range, while "h:" and
  // "h:+1" are not accepted as numbers at all.
  for (const auto& c : cases) {
    auto r = SplitHostPort(c.in);
    if (c.port < 0) {
      ASSERT_FALSE(r.has_value()) << c.in;
      EXPECT_EQ(r.error().Message(), c.err);
    } else {
      ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().Message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    }
  }
}

TEST(TCPSocket, DialAndAcceptCarryBytesBothWays) {
  auto l = MustListen();
  const std::string addr = l->Addr();
  ASSERT_NE(PortOf(addr), 0);
  // By IP and by a name the resolver knows.
  for (const std::string& target : {addr, "peer.test:" + std::to_string(PortOf(addr))}) {
    // The kernel completes the handshake from the listen queue, so one thread can dial first and
    // accept afterwards.
    auto c = DialTCP(target, std::chrono::seconds(5), MapResolver());
    ASSERT_TRUE(c.has_value()) << c.error().Message();
    auto s = l->Accept();
    ASSERT_TRUE(s.has_value()) << s.error().Message();
    // Each end's peer must be the other end's own address, which shows that the two descriptors
    // belong to the same connection.
    EXPECT_EQ(RemoteAddrOf(*s), LocalAddrOf(*c));
    EXPECT_EQ(RemoteAddrOf(*c), addr);
    ASSERT_EQ(::send(*c, "ping", 4, MSG_NOSIGNAL), 4);
    char buf[4];
    // MSG_WAITALL keeps a short read from failing the test when the bytes arrive in pieces.
    ASSERT_EQ(::recv(*s, buf, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    ::close(*c);
    ::close(*s);
  }
}

TEST(TCPSocket, DialErrors) {
  auto l = MustListen();
  const std::string addr = l->Addr();
  // Destroying the listener closes its socket; the address text was copied before, as it is read
  // from that socket.
  l.reset();  // nothing listens on the port now
  auto refused = DialTCP(addr, std::chrono::seconds(5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "dial tcp " + addr + ": connect: Connection refused");

  auto unknown = DialTCP("nowhere.test:1", std::chrono::seconds(5), MapResolver());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "dial tcp nowhere.test:1: lookup nowhere.test: no such host");

  // The port is missing, so the dial fails while splitting the text, before any lookup or socket.
  auto bad = DialTCP("127.0.0.1", std::chrono::seconds(5));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address");
}

TEST(TCPSocket, ListenErrors) {
  auto l = MustListen();
  // SO_REUSEADDR does not help here: on Linux a port with a live listener stays taken.
  auto taken = TCPListener::Listen(l->Addr());
  ASSERT_FALSE(taken.has_value());
  EXPECT_EQ(taken.error().Message(), "listen tcp " + l->Addr() + ": Address already in use");
}

TEST(TCPSocket, CloseWakesAcceptAndLaterAcceptsFail) {
  auto l = MustListen();
  PublishedID tid{0};
  auto waiting = std::async(std::launch::async, [&] {
    tid = ThreadID();
    return l->Accept();
  });
  // Closing earlier could hit the thread before it waits, and the test would then pass without
  // showing that Close wakes it.
  ASSERT_TRUE(WaitUntilAsleep(tid));
  // An empty Error converts to false, so this asserts success.
  ASSERT_FALSE(l->Close());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fe::Is(r.error(), ErrNetClosing));
  // The closed state lasts: a later Accept fails at once, and so does a second Close.
  auto again = l->Accept();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "use of closed network connection");
  EXPECT_TRUE(fe::Is(l->Close(), ErrNetClosing));
}

TEST(TCPSocket, LimitedListenerHoldsTheThirdUntilASlotFrees) {
  LimitedListener l(MustListen(), 2);
  std::vector<int> dialled;
  // All three dials succeed although nothing has been accepted: the cap limits accepts, not the
  // handshakes in the kernel's queue.
  for (int i = 0; i < 3; ++i) {
    auto c = DialTCP(l.Addr(), std::chrono::seconds(5));
    ASSERT_TRUE(c.has_value());
    dialled.push_back(*c);
  }
  auto first = l.Accept();
  auto second = l.Accept();
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(l.Open(), 2);

  // The third connection is in the kernel's queue already: Accept sleeps
  // only because of the cap.
  PublishedID tid{0};
  auto third = std::async(std::launch::async, [&] {
    tid = ThreadID();
    return l.Accept();
  });
  ASSERT_TRUE(WaitUntilAsleep(tid));
  // A zero wait just asks for the state: the third Accept has not returned.
  EXPECT_EQ(third.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Frees one of the two slots, which wakes the third Accept through the condition variable.
  first->Release();
  ASSERT_EQ(third.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto got = third.get();
  ASSERT_TRUE(got.has_value());
  // The second and third connections hold the slots now; the first no longer counts.
  EXPECT_EQ(l.Open(), 2);

  // A taken release frees its slot when called, even after the listener.
  auto [fd, release] = got->Take();
  ::close(fd);
  second->Release();
  // Closing the taken descriptor did not free its slot, so one is still held until `release` runs.
  EXPECT_EQ(l.Open(), 1);
  release();
  EXPECT_EQ(l.Open(), 0);
  for (int fd2 : dialled) ::close(fd2);
}

TEST(TCPSocket, CloseWakesAnAcceptWaitingForASlot) {
  LimitedListener l(MustListen(), 1);
  auto c = DialTCP(l.Addr(), std::chrono::seconds(5));
  ASSERT_TRUE(c.has_value());
  // Takes the single slot and must stay alive, because its destructor would free the slot and let
  // the next Accept past the cap.
  auto held = l.Accept();
  ASSERT_TRUE(held.has_value());
  PublishedID tid{0};
  auto waiting = std::async(std::launch::async, [&] {
    tid = ThreadID();
    return l.Accept();
  });
  ASSERT_TRUE(WaitUntilAsleep(tid));
  // The waiting Accept has not reached the inner listener, so it is the limited listener's own
  // flag and notification that must wake it.
  ASSERT_FALSE(l.Close());
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(fe::Is(r.error(), ErrNetClosing));
  ::close(*c);
}

}  // namespace
}  // namespace engine::libs::net
