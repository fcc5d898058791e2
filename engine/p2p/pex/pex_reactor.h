// The peer exchange reactor ("PEX") on channel 0x00: asks peers for
// addresses, answers their requests from the address book, keeps the
// switch's outbound slots filled from the book (falling back to the seeds),
// and bans peers that misbehave on its channel. In seed mode it crawls
// instead: it dials what it knows, asks each for more, answers each inbound
// peer once and then lets it go.
//
// Receive runs on the peers' receive tasks concurrently; the reactor's own
// maps are guarded by one mutex, held only for single steps. The ensure-
// peers (or crawl) task and the dial tasks of a round are started by the
// reactor and ended by OnStop, which waits for them. Waits and "now" come
// from the reactor's clock, so tests drive the schedule in virtual time.
//
// A peer's own listen address is the one resolved once when the switch
// admitted it: nothing here looks a peer's chosen name up.
#ifndef ENGINE_P2P_PEX_PEX_REACTOR_H_
#define ENGINE_P2P_PEX_PEX_REACTOR_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/libs/net/resolver.h"
#include "engine/libs/rand/rand.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/pex/addrbook.h"

namespace engine::p2p::pex {

inline constexpr uint8_t PexChannel = 0x00;
inline constexpr std::chrono::seconds defaultEnsurePeersPeriod{30};
inline constexpr int biasToSelectNewPeers = 30;
inline constexpr std::chrono::hours defaultBanTime{24};
inline constexpr int maxAttemptsToDial = 16;
inline constexpr std::chrono::seconds crawlPeerPeriod{30};
inline constexpr std::chrono::minutes minTimeBetweenCrawls{2};
inline constexpr std::chrono::hours maxCrawlRecordAge{24};
inline constexpr int64_t maxMsgSize = 64000;

struct ReactorConfig {
  bool SeedMode = false;
  std::chrono::nanoseconds SeedDisconnectWaitPeriod{0};
  // 0: no cap on a persistent peer's backoff.
  std::chrono::nanoseconds PersistentPeersMaxDialPeriod{0};
  std::vector<std::string> Seeds;
};

// "unsolicited pexAddrsMessage"
extern const Error ErrUnsolicitedList;

// "reached max attempts 16 to dial"
class errMaxAttemptsToDial final : public framework::errors::ErrorValue {
 public:
  std::string Message() const override;
};

// "too early to dial (backoff duration: %d, last dialed: %v, time since: %v)"
class errTooEarlyToDial final : public framework::errors::ErrorValue {
 public:
  errTooEarlyToDial(std::chrono::nanoseconds backoff, Time lastDialed, std::chrono::nanoseconds since)
      : backoffDuration(backoff), lastDialed(lastDialed), since(since) {}
  std::string Message() const override;
  std::chrono::nanoseconds backoffDuration;
  Time lastDialed;
  std::chrono::nanoseconds since;
};

class Reactor final : public BaseReactor {
 public:
  Reactor(std::shared_ptr<AddrBook> book, ReactorConfig config, conn::Clock* clock = conn::SystemClock(),
          const libs::net::IPResolver* resolver = &libs::net::SystemResolver());
  ~Reactor() override;

  std::vector<ChannelDescriptor> GetChannels() override;
  void AddPeer(const PeerPtr& peer) override;
  void RemovePeer(const PeerPtr& peer, const std::any& reason) override;
  void Receive(const Envelope& e) override;
  Error OnStart() override;
  void OnStop() override;

  void RequestAddrs(const PeerPtr& p);
  Error ReceiveAddrs(const std::vector<NetAddress>& addrs, const PeerPtr& src);
  void SendAddrs(const PeerPtr& p, const std::vector<NetAddressPtr>& addrs);
  void SetEnsurePeersPeriod(std::chrono::nanoseconds d);
  int AttemptsToDial(const NetAddress& addr);

  // One round of keeping the outbound slots filled (the task runs it).
  void ensurePeers();
  Error dialPeer(const NetAddress& addr);
  // Waits for the dial tasks that rounds started.
  void waitDials();
  // How many of the reactor's routines wait on its clock (tests move
  // virtual time once the routine they drive sleeps).
  int Sleepers();
  libs::rand::Rand& Rng() { return rand_; }

 private:
  struct attempts {
    int number = 0;
    int64_t lastDialed = 0;  // on the clock
    Time lastDialedWall;
  };
  struct crawlPeerInfo {
    NetAddress Addr;
    int64_t LastCrawled = 0;
  };

  Time wallNow() const;
  Error receiveRequest(const PeerPtr& src);
  void stopAndBan(const PeerPtr& src, const Error& err, bool ban);
  void logErrAddrBook(const Error& err);
  // The seeds that parse; an error for a seed list that cannot be used.
  Error checkSeeds(int* online);
  void dialSeeds();
  void ensurePeersRoutine();
  void crawlPeersRoutine();
  void crawlPeers(const std::vector<NetAddressPtr>& addrs);
  void attemptDisconnects();
  // Sleeps on the clock; false when stopping. `signal` lets a seed's list end it early.
  bool sleep(std::chrono::nanoseconds d, bool signal);
  void spawn(std::function<void()> fn);

  std::shared_ptr<AddrBook> book_;
  const ReactorConfig config_;
  conn::Clock* clock_;
  const libs::net::IPResolver* resolver_;
  libs::rand::Rand rand_;

  std::mutex mu_;
  std::chrono::nanoseconds ensurePeersPeriod_ = defaultEnsurePeersPeriod;
  std::map<ID, bool> requestsSent_;
  std::map<ID, std::optional<int64_t>> lastReceivedRequests_;  // nullopt: the zero time
  std::map<ID, Time> lastReceivedWall_;
  std::map<std::string, attempts> attemptsToDial_;
  std::vector<NetAddress> seedAddrs_;
  std::map<ID, crawlPeerInfo> crawlPeerInfos_;  // the crawl task's alone

  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool stopping_ = false;
  bool waitingForSignal_ = false;
  bool signalled_ = false;
  int sleepers_ = 0;
  std::thread routine_;
  struct task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<task> tasks_;  // finished ones are joined at the next spawn
};

std::shared_ptr<Reactor> NewReactor(std::shared_ptr<AddrBook> book, ReactorConfig config,
                                    conn::Clock* clock = conn::SystemClock(),
                                    const libs::net::IPResolver* resolver = &libs::net::SystemResolver());

}  // namespace engine::p2p::pex

#endif  // ENGINE_P2P_PEX_PEX_REACTOR_H_
