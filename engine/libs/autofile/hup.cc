#include "engine/libs/autofile/hup.h"

#include <csignal>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace engine::libs::autofile {

namespace {

int pipeFds[2] = {-1, -1};

void onHangup(int) {
  int saved = errno;
  char b = 1;
  // Non-blocking: with a full pipe a wake-up is already pending.
  [[maybe_unused]] ssize_t r = ::write(pipeFds[1], &b, 1);
  errno = saved;
}

struct Dispatcher {
  std::mutex mu;  // held while callbacks run, so Unsubscribe waits for them
  std::map<uint64_t, std::function<void()>> subs;
  uint64_t next = 1;

  Dispatcher() {
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The reading end blocks.
    ::fcntl(pipeFds[0], F_SETFL, 0);
    struct sigaction sa {};
    sa.sa_handler = onHangup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &sa, nullptr);
    std::thread([this] { run(); }).detach();
  }

  void run() {
    char buf[64];
    for (;;) {
      ssize_t r = ::read(pipeFds[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return;
      std::lock_guard lk(mu);
      for (auto& [id, cb] : subs) cb();
    }
  }
};

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher();  // lives for the whole process
  return *d;
}

}  // namespace

uint64_t SubscribeHangup(std::function<void()> cb) {
  Dispatcher& d = dispatcher();
  std::lock_guard lk(d.mu);
  uint64_t id = d.next++;
  d.subs.emplace(id, std::move(cb));
  return id;
}

void UnsubscribeHangup(uint64_t id) {
  Dispatcher& d = dispatcher();
  std::lock_guard lk(d.mu);
  d.subs.erase(id);
}

}  // namespace engine::libs::autofile
