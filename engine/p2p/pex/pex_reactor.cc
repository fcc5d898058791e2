/*
 * Runs peer exchange: it asks peers for addresses, answers their requests, and keeps dialing so
 * the node has enough outbound peers. OnStart launches one background thread, which either tops up
 * connections in rounds (ensurePeersRoutine) or, in seed mode, crawls the network
 * (crawlPeersRoutine). Both get candidates from the address book and dial through dialPeer, which
 * keeps the retry count and backoff; replies come back through Receive and ReceiveAddrs into the
 * book. mu_ guards the request, attempt and seed records, while waitMu_ guards the stop flag, the
 * sleep state and the task list; the two are not held together here.
 */
#include "engine/p2p/pex/pex_reactor.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/p2p/conn/connection.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/peer.h"
#include "engine/types/duration/duration.h"
#include "olvenar/p2p/pex.pb.h"

namespace engine::p2p::pex {

namespace fe = framework::errors;
using std::chrono::nanoseconds;

// Receive compares against this value with == to decide on a ban, so ReceiveAddrs returns it
// unwrapped.
const Error ErrUnsolicitedList = fe::New("unsolicited pexAddrsMessage");

std::string errMaxAttemptsToDial::Message() const {
  return fmt::format("reached max attempts {} to dial", maxAttemptsToDial);
}

std::string errTooEarlyToDial::Message() const {
  return fmt::format("too early to dial (backoff duration: {}, last dialed: {}, time since: {})",
                     backoffDuration.count(), lastDialed.String(), types::FormatDuration(since.count()));
}

// The clock and the resolver are kept as raw pointers, so both must outlive the reactor.
Reactor::Reactor(std::shared_ptr<AddrBook> book, ReactorConfig config, conn::Clock* clock,
                 const libs::net::IPResolver* resolver)
    : BaseReactor("PEX", this), book_(std::move(book)), config_(std::move(config)), clock_(clock), resolver_(resolver) {}

std::shared_ptr<Reactor> NewReactor(std::shared_ptr<AddrBook> book, ReactorConfig config, conn::Clock* clock,
                                    const libs::net::IPResolver* resolver) {
  return std::make_shared<Reactor>(std::move(book), std::move(config), clock, resolver);
}

// Repeats the thread shutdown of OnStop for a reactor that was not stopped. After OnStop it finds
// nothing left to join, because the routine is no longer joinable and the task list is empty.
Reactor::~Reactor() {
  {
    std::lock_guard g(waitMu_);
    stopping_ = true;
  }
  waitCv_.notify_all();
  if (routine_.joinable()) routine_.join();
  waitDials();
}

// Wall time goes into records and error texts only; intervals are computed from the int64
// nanosecond counts of clock_->Now().
Time Reactor::wallNow() const {
  const auto wall = clock_->WallOf(clock_->Now());
  return Time::Unix(0, std::chrono::duration_cast<nanoseconds>(wall.time_since_epoch()).count());
}

std::vector<ChannelDescriptor> Reactor::GetChannels() {
  ChannelDescriptor c;
  c.ID = PexChannel;
  c.Priority = 1;
  c.SendQueueCapacity = 10;
  c.RecvMessageCapacity = static_cast<int>(maxMsgSize);
  c.MessageType = std::make_shared<const olvenar::p2p::Message>();
  return {c};
}

// ---- service ----------------------------------------------------------------

Error Reactor::OnStart() {
  // A book that is already running is accepted, so it may be started before the reactor.
  if (Error err = book_->Start(); err && !fe::Is(err, libs::service::ErrAlreadyStarted)) return err;
  int online = 0;
  if (Error err = checkSeeds(&online)) return err;
  // Without configured seeds, checkSeeds leaves online at -1, so an empty book is no error then.
  // Startup fails only when seeds are configured, none of them resolved, and the book has nothing
  // to dial either.
  if (online == 0 && book_->Empty()) return fe::New("address book is empty and couldn't resolve any seed nodes");
  {
    std::lock_guard g(waitMu_);
    stopping_ = false;
  }
  routine_ = std::thread([this] { config_.SeedMode ? crawlPeersRoutine() : ensurePeersRoutine(); });
  return {};
}

// The flag is set first so that sleep returns false and spawn refuses new work. Then the routine
// and the running tasks are joined, and the book is stopped last because those tasks may still
// mark addresses in it.
void Reactor::OnStop() {
  {
    std::lock_guard g(waitMu_);
    stopping_ = true;
  }
  waitCv_.notify_all();
  if (routine_.joinable()) routine_.join();
  waitDials();
  // The book's save task saves a last time as it ends.
  if (Error err = book_->Stop()) Logger->Error("Error stopping address book", {"err", err});
}

// Waits for d on the reactor's clock and returns false once the reactor is stopping, which ends
// the calling loop. With signal set, ReceiveAddrs may cut the wait short, and the result is then
// still true. A signal left from before the call is cleared, so it cannot shorten this wait.
bool Reactor::sleep(nanoseconds d, bool signal) {
  const int64_t deadline = clock_->Now() + d.count();
  std::unique_lock lk(waitMu_);
  waitingForSignal_ = signal;
  signalled_ = false;
  ++sleepers_;
  while (!stopping_ && !signalled_ && clock_->Now() < deadline) clock_->WaitUntil(lk, waitCv_, deadline);
  --sleepers_;
  waitingForSignal_ = false;
  return !stopping_;
}

int Reactor::Sleepers() {
  std::lock_guard g(waitMu_);
  return sleepers_;
}

// Runs fn on its own thread and keeps the thread in tasks_ until it is joined. Each call also
// reaps the tasks that have finished, so the list does not grow with every dial. Once stopping_ is
// set, fn is dropped without notice; the check and the insertion share one lock, so waitDials
// misses no task.
void Reactor::spawn(std::function<void()> fn) {
  std::vector<task> finished;
  {
    std::lock_guard g(waitMu_);
    if (stopping_) return;
    // Running tasks move to the front and finished ones to the back, where they are cut off as one
    // range.
    auto it = std::partition(tasks_.begin(), tasks_.end(), [](const task& t) { return !t.done->load(); });
    std::move(it, tasks_.end(), std::back_inserter(finished));
    tasks_.erase(it, tasks_.end());
    auto done = std::make_shared<std::atomic<bool>>(false);
    tasks_.push_back(task{std::thread([fn = std::move(fn), done] {
                            fn();
                            done->store(true);
                          }),
                          done});
  }
  // These threads have already set their done flag, so joining them hardly waits, and it happens
  // outside the lock.
  for (auto& t : finished) t.thread.join();
}

// Takes the list under the lock but joins without it, so that a task needing waitMu_ can still
// finish.
void Reactor::waitDials() {
  std::vector<task> tasks;
  {
    std::lock_guard g(waitMu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.thread.join();
}

// ---- peers and messages -----------------------------------------------------

void Reactor::logErrAddrBook(const Error& err) {
  // A nil address is logged as an error; other refusals by the book are logged at debug level
  // only.
  if (fe::As<ErrAddrBookNilAddr>(err)) {
    Logger->Error("Failed to add new address", {"err", err});
  } else {
    Logger->Debug("Failed to add new address", {"err", err});
  }
}

// An outbound peer is asked for addresses if the book wants more. An inbound peer's own address is
// added instead, with itself as the source.
void Reactor::AddPeer(const PeerPtr& peer) {
  if (peer->IsOutbound()) {
    if (book_->NeedMoreAddrs()) RequestAddrs(peer);
    return;
  }
  // The address the switch resolved when it admitted the peer.
  auto addr = SelfReportedAddress(*peer);
  if (!addr) {
    Logger->Error("Failed to get peer NetAddress", {"err", addr.error(), "peer", peer->String()});
    return;
  }
  auto a = std::make_shared<const NetAddress>(*addr);
  if (Error err = book_->AddAddress(a, a)) logErrAddrBook(err);
}

// Forgets the request state, so a peer that reconnects starts afresh: it can be asked again, and
// its own requests count from the first.
void Reactor::RemovePeer(const PeerPtr& peer, const std::any&) {
  std::lock_guard g(mu_);
  requestsSent_.erase(peer->ID());
  lastReceivedRequests_.erase(peer->ID());
  lastReceivedWall_.erase(peer->ID());
}

// The ban needs the peer's socket address; without one the peer is only disconnected.
void Reactor::stopAndBan(const PeerPtr& src, const Error& err, bool ban) {
  if (Switch) Switch->StopPeerForError(src, std::any(err));
  if (ban) {
    if (auto sa = src->SocketAddr()) book_->MarkBad(*sa, defaultBanTime);
  }
}

void Reactor::Receive(const Envelope& e) {
  const PeerPtr& src = e.Src;
  if (!src || !e.Message) return;
  Logger->Debug("Received message", {"src", src->String(), "chId", static_cast<int>(e.ChannelID), "msg",
                                     e.Message->ShortDebugString()});
  if (dynamic_cast<const olvenar::p2p::PexRequest*>(e.Message.get())) {
    // A seed answers an inbound peer once and then hangs up. Further requests are ignored until
    // RemovePeer clears the record.
    if (config_.SeedMode && !src->IsOutbound()) {
      {
        std::lock_guard g(mu_);
        if (lastReceivedRequests_.count(src->ID())) return;
        lastReceivedRequests_[src->ID()] = clock_->Now();
        lastReceivedWall_[src->ID()] = wallNow();
      }
      SendAddrs(src, book_->GetSelectionWithBias(biasToSelectNewPeers));
      // Flushing and stopping run as a separate task so that Receive can return without waiting
      // for them.
      spawn([this, src] {
        src->FlushStop();
        if (Switch) Switch->StopPeerGracefully(src);
      });
      return;
    }
    if (Error err = receiveRequest(src)) {
      stopAndBan(src, err, true);
      return;
    }
    SendAddrs(src, book_->GetSelection());
    return;
  }
  if (const auto* m = dynamic_cast<const olvenar::p2p::PexAddrs*>(e.Message.get())) {
    std::vector<olvenar::p2p::NetAddress> pbs(m->addrs().begin(), m->addrs().end());
    auto addrs = NetAddressesFromProto(pbs);
    if (!addrs) {
      stopAndBan(src, addrs.error(), true);
      return;
    }
    // Only an unsolicited list earns a ban; a failure to get the source's own address just ends
    // the connection.
    if (Error err = ReceiveAddrs(*addrs, src)) stopAndBan(src, err, err == ErrUnsolicitedList);
    return;
  }
  Logger->Error(fmt::format("Unknown message type {}", e.Message->GetTypeName()));
}

// Limits how often a peer may ask. The first request stores an empty entry and the second stores
// its time, and both pass unchecked. From the third on, a request must come at least a third of
// ensurePeersPeriod_ after the last accepted one: with a period of 30 s, a request 9 s later is
// refused and one 10 s later passes.
Error Reactor::receiveRequest(const PeerPtr& src) {
  const ID id = src->ID();
  const int64_t now = clock_->Now();
  std::lock_guard g(mu_);
  auto it = lastReceivedRequests_.find(id);
  if (it == lastReceivedRequests_.end()) {
    lastReceivedRequests_[id] = std::nullopt;
    return {};
  }
  if (!it->second) {
    it->second = now;
    lastReceivedWall_[id] = wallNow();
    return {};
  }
  const nanoseconds minInterval = ensurePeersPeriod_ / 3;
  if (now - *it->second < minInterval.count()) {
    return fe::Newf(
        "peer ({}) sent next PEX request too soon. lastReceived: {}, now: {}, minInterval: {}. Disconnecting", id,
        lastReceivedWall_[id].String(), wallNow().String(), types::FormatDuration(minInterval.count()));
  }
  it->second = now;
  lastReceivedWall_[id] = wallNow();
  return {};
}

// Allows one open request per peer. The entry is made before sending, so even a very quick reply
// counts as solicited; ReceiveAddrs or RemovePeer clears it.
void Reactor::RequestAddrs(const PeerPtr& p) {
  {
    std::lock_guard g(mu_);
    if (requestsSent_.count(p->ID())) return;
    requestsSent_[p->ID()] = true;
  }
  Logger->Debug("Request addrs", {"from", p->String()});
  Envelope e;
  e.ChannelID = PexChannel;
  e.Message = std::make_shared<const olvenar::p2p::PexRequest>();
  p->Send(e);
}

Error Reactor::ReceiveAddrs(const std::vector<NetAddress>& addrs, const PeerPtr& src) {
  {
    std::lock_guard g(mu_);
    // Erasing the entry uses up the request, so a second list for the same request is unsolicited.
    if (!requestsSent_.erase(src->ID())) return ErrUnsolicitedList;
  }
  // Resolved once at admission: the source's own choice of name is not looked up here.
  auto self = SelfReportedAddress(*src);
  if (!self) return self.error();
  auto srcAddr = std::make_shared<const NetAddress>(*self);
  for (const auto& a : addrs) {
    if (Error err = book_->AddAddress(std::make_shared<const NetAddress>(a), srcAddr)) logErrAddrBook(err);
  }
  bool fromSeed = false;
  {
    std::lock_guard g(mu_);
    for (const auto& s : seedAddrs_) fromSeed = fromSeed || s.String() == srcAddr->String();
  }
  // Fresh addresses from a seed wake ensurePeersRoutine early, so it can dial them without waiting
  // out the period. The signal is raised only during a wait that accepts it.
  if (fromSeed) {
    std::lock_guard g(waitMu_);
    if (waitingForSignal_) {
      signalled_ = true;
      waitCv_.notify_all();
    }
  }
  return {};
}

void Reactor::SendAddrs(const PeerPtr& p, const std::vector<NetAddressPtr>& addrs) {
  auto m = std::make_shared<olvenar::p2p::PexAddrs>();
  for (auto& pb : NetAddressesToProto(addrs)) *m->add_addrs() = std::move(pb);
  Envelope e;
  e.ChannelID = PexChannel;
  e.Message = std::move(m);
  p->Send(e);
}

// ensurePeersRoutine reads the period once at its start, so a later change does not alter its
// rounds, but it does change the interval that receiveRequest enforces.
void Reactor::SetEnsurePeersPeriod(nanoseconds d) {
  std::lock_guard g(mu_);
  ensurePeersPeriod_ = d;
}

// Gives the failed dials since the last success, as dialPeer erases the entry when a dial
// succeeds.
int Reactor::AttemptsToDial(const NetAddress& addr) {
  std::lock_guard g(mu_);
  auto it = attemptsToDial_.find(addr.DialString());
  return it == attemptsToDial_.end() ? 0 : it->second.number;
}

// ---- dialing ----------------------------------------------------------------

void Reactor::ensurePeersRoutine() {
  nanoseconds period;
  {
    std::lock_guard g(mu_);
    period = ensurePeersPeriod_;
  }
  // The jitter lies between zero and just under one period; a period of zero skips the random
  // draw, whose bound must be positive.
  const nanoseconds jitter(period.count() > 0 ? rand_.Int63n(period.count()) : 0);
  auto [out, in, dialing] = Switch->NumPeers();
  // A node without any connection starts dialing at once; otherwise the first round is delayed by
  // the jitter.
  if (out + in + dialing > 0 && !sleep(jitter, false)) return;
  ensurePeers();
  while (sleep(period, true)) ensurePeers();
}

// Fills the free outbound slots, counting dials in progress as taken. The bias passed to the book
// grows with outbound peers: 10 with none, 40 with three, and 90 from eight upwards.
void Reactor::ensurePeers() {
  auto [out, in, dialing] = Switch->NumPeers();
  const int numToDial = Switch->MaxNumOutboundPeers() - (out + dialing);
  Logger->Info("Ensure peers", {"numOutPeers", out, "numInPeers", in, "numDialing", dialing, "numToDial", numToDial});
  if (numToDial <= 0) return;
  // Lean towards new addresses while few connections are proven.
  const int bias = std::min(out, 8) * 10 + 10;
  std::map<ID, NetAddressPtr> toDial;
  // A pick may be empty, repeated or already connected, so the tries are capped at three per slot:
  // four free slots mean at most twelve picks. The map is keyed by ID, so a peer with several
  // addresses is dialed once.
  for (int i = 0; i < numToDial * 3 && static_cast<int>(toDial.size()) < numToDial; ++i) {
    NetAddressPtr addr = book_->PickAddress(bias);
    if (!addr || toDial.count(addr->ID) || Switch->IsDialingOrExistingAddress(*addr)) continue;
    toDial[addr->ID] = addr;
  }
  for (auto& [_, addr] : toDial) {
    spawn([this, addr] {
      if (Error err = dialPeer(*addr)) Logger->Debug(err.Message(), {"addr", addr->String()});
    });
  }
  // Banned addresses are reconsidered first; peers and seeds are asked only if the book is still
  // short after that.
  if (book_->NeedMoreAddrs()) book_->ReinstateBadPeers();
  if (book_->NeedMoreAddrs()) {
    if (PeerPtr p = Switch->Peers().Random()) {
      Logger->Info("We need more addresses. Sending pexRequest to random peer", {"peer", p->String()});
      RequestAddrs(p);
    }
    if (toDial.empty()) {
      Logger->Info("No addresses to dial. Falling back to seeds");
      dialSeeds();
    }
  }
}

// Dials one address unless it has failed too often or its backoff is still running. Success clears
// its record, and a real failure raises the count by one.
Error Reactor::dialPeer(const NetAddress& addr) {
  attempts a;
  {
    std::lock_guard g(mu_);
    if (auto it = attemptsToDial_.find(addr.DialString()); it != attemptsToDial_.end()) a = it->second;
  }
  const bool persistent = Switch->IsPeerPersistent(addr);
  // The count must exceed the limit: with a limit of 5, six dials can fail, and the seventh call
  // marks the address bad without dialing. Persistent peers are exempt.
  if (!persistent && a.number > maxAttemptsToDial) {
    book_->MarkBad(addr, defaultBanTime);
    return Error(std::make_shared<errMaxAttemptsToDial>());
  }
  if (a.number > 0) {
    // 2^n s plus a random fraction of a second; the exponent is capped so
    // that a persistent peer's ever-growing count cannot overflow the count.
    const int n = std::min(a.number, 32);
    // After three failures the wait is 8 s plus up to one more second. At the cap, 2^32 s is about
    // 4.3e18 ns, which still fits in an int64.
    nanoseconds backoff = std::chrono::duration_cast<nanoseconds>(std::chrono::seconds(int64_t{1} << n)) +
                          nanoseconds(static_cast<int64_t>(rand_.Float64() * 1e9));
    if (persistent && config_.PersistentPeersMaxDialPeriod > nanoseconds::zero() &&
        backoff > config_.PersistentPeersMaxDialPeriod) {
      backoff = config_.PersistentPeersMaxDialPeriod;
    }
    const nanoseconds since(clock_->Now() - a.lastDialed);
    if (since < backoff) return Error(std::make_shared<errTooEarlyToDial>(backoff, a.lastDialedWall, since));
  }
  Error err = Switch->DialPeerWithAddress(addr);
  if (!err) {
    std::lock_guard g(mu_);
    attemptsToDial_.erase(addr.DialString());
    return {};
  }
  // An address already connected or being dialed is no failed attempt, so neither the book nor the
  // count is touched.
  if (fe::As<ErrCurrentlyDialingOrExistingAddress>(err)) return err;
  book_->MarkAttempt(addr);
  {
    std::lock_guard g(mu_);
    attemptsToDial_[addr.DialString()] = attempts{a.number + 1, clock_->Now(), wallNow()};
  }
  return fe::Wrapf(err, "dialing failed (attempts: {})", a.number + 1);
}

// Resolves the configured seeds and reports how many are usable. A failed lookup is logged and
// tolerated, whereas any other error, such as a malformed entry, aborts the start. With three
// seeds and one failed lookup, online becomes 2.
Error Reactor::checkSeeds(int* online) {
  *online = -1;
  if (config_.Seeds.empty()) return {};
  auto [addrs, errs] = NewNetAddressStrings(config_.Seeds, *resolver_);
  for (const Error& err : errs) {
    if (fe::As<ErrNetAddressLookup>(err)) {
      Logger->Error("Connecting to seed failed", {"err", err});
      continue;
    }
    return fe::Wrap(err, "seed node configuration has error");
  }
  *online = static_cast<int>(config_.Seeds.size() - errs.size());
  std::lock_guard g(mu_);
  seedAddrs_ = std::move(addrs);
  return {};
}

// Tries the seeds in random order and stops at the first one that connects or is already connected
// or being dialed. It calls the switch directly, so dialPeer's attempt count and backoff do not
// apply.
void Reactor::dialSeeds() {
  std::vector<NetAddress> seeds;
  {
    std::lock_guard g(mu_);
    seeds = seedAddrs_;
  }
  if (seeds.empty()) return;
  for (int64_t i : rand_.Perm(static_cast<int64_t>(seeds.size()))) {
    const NetAddress& seed = seeds[i];
    Error err = Switch->DialPeerWithAddress(seed);
    if (!err || fe::As<ErrCurrentlyDialingOrExistingAddress>(err)) return;
    Logger->Error("Error dialing seed", {"err", err, "seed", seed.String()});
  }
  Logger->Error("Couldn't connect to any seeds");
}

// ---- seed mode ----------------------------------------------------------------

void Reactor::crawlPeersRoutine() {
  bool haveSeeds;
  {
    std::lock_guard g(mu_);
    haveSeeds = !seedAddrs_.empty();
  }
  // With resolved seeds the first step is to reach one of them; without any, the crawl starts from
  // what the book already holds.
  if (haveSeeds) dialSeeds();
  else crawlPeers(book_->GetSelection());
  while (sleep(crawlPeerPeriod, false)) {
    attemptDisconnects();
    crawlPeers(book_->GetSelection());
    const int64_t now = clock_->Now();
    // Dropping old records keeps the map from growing with every address ever crawled. It is used
    // without a lock because the crawl runs on one thread.
    std::erase_if(crawlPeerInfos_, [&](const auto& kv) {
      return now - kv.second.LastCrawled > nanoseconds(maxCrawlRecordAge).count();
    });
  }
}

void Reactor::crawlPeers(const std::vector<NetAddressPtr>& addrs) {
  for (const auto& addr : addrs) {
    {
      std::lock_guard g(waitMu_);
      // Dials here run one after another, so checking before each address lets a stop wait for the
      // current dial rather than the whole list.
      if (stopping_) return;
    }
    const int64_t now = clock_->Now();
    if (auto it = crawlPeerInfos_.find(addr->ID);
        it != crawlPeerInfos_.end() && now - it->second.LastCrawled < nanoseconds(minTimeBetweenCrawls).count()) {
      continue;
    }
    // Recorded before the dial, so an address that fails also waits minTimeBetweenCrawls before
    // its next try.
    crawlPeerInfos_[addr->ID] = crawlPeerInfo{*addr, now};
    if (Error err = dialPeer(*addr)) {
      Logger->Debug(err.Message(), {"addr", addr->String()});
      continue;
    }
    if (PeerPtr p = Switch->Peers().Get(addr->ID)) RequestAddrs(p);
  }
}

// Frees a seed's slots by dropping peers connected for at least SeedDisconnectWaitPeriod, except
// persistent ones. It walks a copy of the peer set, since stopping peers can change the set
// itself.
void Reactor::attemptDisconnects() {
  for (const PeerPtr& p : Switch->Peers().Copy()) {
    auto st = p->Status();
    if (!st || st->Duration < config_.SeedDisconnectWaitPeriod) continue;
    if (p->IsPersistent()) continue;
    Switch->StopPeerGracefully(p);
  }
}

}  // namespace engine::p2p::pex
