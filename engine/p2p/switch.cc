/*
 * Runs the set of peers: it accepts and dials connections through the transport, admits them
 * through one path, addPeer, and tells the reactors when peers come and go. Each admitted peer
 * gets a sender, a bounded queue with its own thread, so a broadcast only fills queues and does
 * not wait for slow peers. Removal goes through stopAndRemovePeer, and after an error a persistent
 * peer or one with a transient error is redialled by a reconnect routine. Threads are detached but
 * counted in a shared group, on which the stop and the destructor wait. Reactors are to be added
 * before the start, since their maps are read without a lock.
 */
#include "engine/p2p/switch.h"

#include <fmt/format.h>

#include <thread>

#include "engine/p2p/errors.h"
#include "engine/p2p/filters.h"
#include "engine/p2p/peer.h"
#include "framework/errors/panic.h"

namespace engine::p2p {

namespace fe = framework::errors;
using std::chrono::nanoseconds;

// What addPeer returns when the switch is not running, or when a stop began while the peer was
// joining.
const Error& ErrSwitchNotRunning = fe::Immortal(fe::New("switch is not running"));

namespace {

// The text of a stop reason (an error, a text, or anything else).
std::string reasonText(const std::any& reason) {
  // any_cast matches the exact stored type only, so a std::string_view, for instance, falls
  // through to its type name in angle brackets.
  if (const auto* e = std::any_cast<Error>(&reason)) return e->Message();
  if (const auto* s = std::any_cast<std::string>(&reason)) return *s;
  if (const auto* c = std::any_cast<const char*>(&reason)) return *c;
  if (!reason.has_value()) return "";
  return fmt::format("<{}>", reason.type().name());
}

std::string join(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
  return out;
}

// The number counts from zero: a bad second ID reads "wrong ID #1". The original error stays
// attached as the cause.
Error wrongID(size_t i, const Error& err) {
  return fe::WithCause(fmt::format("wrong ID #{}: {}", i, err.Message()), err);
}

}  // namespace

// ---- broadcast results ---------------------------------------------------

std::optional<bool> BroadcastResults::Recv() {
  std::unique_lock lock(mu_);
  // Waits while the queue is empty and answers are still owed. Queued answers are handed out even
  // after the count has reached zero; nullopt comes once nothing is left and nothing more is owed.
  cv_.wait(lock, [&] { return !q_.empty() || pending_ == 0; });
  if (q_.empty()) return std::nullopt;
  bool v = q_.front();
  q_.pop_front();
  return v;
}

bool BroadcastResults::Closed() const {
  std::lock_guard lock(mu_);
  return pending_ == 0 && q_.empty();
}

// Must precede the matching offer, or the count could reach zero while a peer's answer is still to
// come.
void BroadcastResults::expect(int n) {
  std::lock_guard lock(mu_);
  pending_ += n;
}

void BroadcastResults::offer(bool ok) {
  {
    std::lock_guard lock(mu_);
    // An answer that does not fit is dropped but still counted off, so a reader of Recv is not
    // left waiting for it.
    if (q_.size() < capacity_) q_.push_back(ok);
    --pending_;
  }
  cv_.notify_all();
}

// Called once by Broadcast after its loop over the peers. It lowers the count without queueing an
// answer, and has to wake the readers because that may be what ends their wait.
void BroadcastResults::done() {
  {
    std::lock_guard lock(mu_);
    --pending_;
  }
  cv_.notify_all();
}

// ---- routines and senders ------------------------------------------------

// The tasks the switch started; they touch only this once their work is done.
struct Switch::routines {
  std::mutex mu;
  std::condition_variable cv;
  // Includes the reconnect routines: the destructor waits for this count, while OnStop waits for
  // reconnecting alone.
  int running = 0;
  // Reconnect routines, which the stop waits for: one left behind would
  // read the clock and the logger after whoever owns them let go of the
  // switch (a peer's error callback can hold it past its owner's release).
  int reconnecting = 0;
  bool closed = false;  // the stop began: no reconnect routine starts
};

namespace {
// Set on a reconnect routine's own thread, whose dials could stop the
// switch: that stop must not wait for the routine it runs on.
thread_local bool onReconnectRoutine = false;
}  // namespace

// One peer's broadcast queue and its task.
struct Switch::sender {
  struct job {
    Envelope e;
    bool wait;  // Send, else TrySend
    // Null for BroadcastAsync and TryBroadcast, which want no answers.
    std::shared_ptr<BroadcastResults> results;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<job> q;
  bool closed = false;

  // False when the queue is full or closed: the copy is dropped.
  bool push(job j) {
    {
      std::lock_guard lock(mu);
      // Never waits for room, because broadcast calls this while it holds the lock on the senders.
      // On false the job was not taken, and the caller has to answer for it.
      if (closed || q.size() >= kBroadcastQueueCapacity) return false;
      q.push_back(std::move(j));
    }
    cv.notify_one();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    cv.notify_all();
  }
  // Sends jobs in the order they were pushed until the sender is closed. It then gives up the rest
  // unsent, while a send already under way runs to its end.
  void run(const PeerPtr& p) {
    for (;;) {
      job j;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return closed || !q.empty(); });
        // Checked before the queue, so a close takes effect even if jobs are waiting.
        if (closed) break;
        j = std::move(q.front());
        q.pop_front();
      }
      // Runs without the lock: Send may block, and push must stay quick meanwhile.
      const bool ok = j.wait ? p->Send(j.e) : p->TrySend(j.e);
      if (j.results) j.results->offer(ok);
    }
    std::deque<job> left;
    {
      std::lock_guard lock(mu);
      left.swap(q);
    }
    // Each job left over is answered with false, or a reader of its results would wait forever.
    // Nothing can join the queue any more, as push refuses once closed is set.
    for (auto& j : left) {
      if (j.results) j.results->offer(false);
    }
  }
};

// ---- construction and options -------------------------------------------

SwitchOption SwitchPeerFilters(std::vector<PeerFilterFunc> filters) {
  return [filters = std::move(filters)](Switch& sw) { sw.peerFilters_ = filters; };
}
SwitchOption WithMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](Switch& sw) { sw.metrics_ = metrics; };
}
SwitchOption WithClock(conn::Clock* clock) {
  // Only the pointer is stored, so the clock must outlive the switch and its sleeping routines.
  return [clock](Switch& sw) { sw.clock_ = clock; };
}

// Both peer lists start as empty objects rather than null, so readers may follow the pointers
// without a check.
Switch::Switch(const config::P2PConfig& cfg, std::shared_ptr<Transport> transport)
    : BaseService(nullptr, "P2P Switch", static_cast<Switcher*>(this)),
      config_(cfg),
      persistentPeersAddrs_(std::make_shared<const std::vector<p2p::NetAddress>>()),
      unconditionalPeerIDs_(std::make_shared<const std::set<p2p::ID>>()),
      transport_(std::move(transport)),
      routines_(std::make_shared<routines>()) {}

std::shared_ptr<Switch> NewSwitch(const config::P2PConfig& cfg, std::shared_ptr<Transport> transport,
                                  std::vector<SwitchOption> options) {
  // The switch has to be owned by a shared_ptr, because peerCfg takes a weak pointer to it;
  // otherwise peer errors would never reach it. Options are applied in order, so a later one
  // overrides an earlier one.
  auto sw = std::make_shared<Switch>(cfg, std::move(transport));
  for (auto& opt : options) opt(*sw);
  return sw;
}

Switch::~Switch() {
  if (IsRunning()) (void)Stop();
  // Must come before the wait: a sender's thread ends only when its queue is closed. The accept
  // routine in turn ends when the transport reports that it is closed, so the transport has to be
  // closed for this wait to finish.
  dropAllSenders();
  std::unique_lock lock(routines_->mu);
  routines_->cv.wait(lock, [&] { return routines_->running == 0; });
}

void Switch::spawn(std::function<void()> fn) {
  auto group = routines_;
  {
    std::lock_guard lock(group->mu);
    // Counted before the thread exists, so the destructor cannot see zero between the call and the
    // thread's first step.
    ++group->running;
  }
  // The thread holds the group itself, so the mutex and the condition variable are still there for
  // its last lines even if the switch is already gone.
  std::thread([group, fn = std::move(fn)]() mutable {
    fn();
    fn = nullptr;  // what it holds goes before the switch may
    std::lock_guard lock(group->mu);
    --group->running;
    group->cv.notify_all();
  }).detach();
}

void Switch::spawnReconnect(const p2p::NetAddress& addr) {
  auto group = routines_;
  {
    std::lock_guard lock(group->mu);
    // Tested under the same lock as the counting. OnStop therefore either sees this routine in its
    // count or has set closed first, and then the routine does not start.
    if (group->closed) return;
    ++group->running;
    ++group->reconnecting;
  }
  std::thread([this, group, addr] {
    onReconnectRoutine = true;
    reconnectToPeer(addr);
    std::lock_guard lock(group->mu);
    --group->reconnecting;
    --group->running;
    group->cv.notify_all();
  }).detach();
}

int Switch::Sleepers() const {
  std::lock_guard lock(sleepMu_);
  return sleepers_;
}

// Sleeps for d on the switch's clock and returns false if the stop has begun, even when the time
// ran out as well. After a stop it returns false without waiting.
bool Switch::sleep(nanoseconds d) {
  std::unique_lock lock(sleepMu_);
  // The deadline is fixed once, so waking early does not lengthen the sleep; the loop goes back to
  // waiting for what remains.
  const int64_t until = clock_->Now() + d.count();
  ++sleepers_;
  while (!stopping_ && clock_->Now() < until) clock_->WaitUntil(lock, sleepCv_, until);
  --sleepers_;
  return !stopping_;
}

// The added random part, under three seconds, keeps routines that start together from dialling at
// the same moment.
bool Switch::randomSleep(nanoseconds base) {
  return sleep(base + std::chrono::milliseconds(rng_.Intn(3000)));
}

peerConfig Switch::peerCfg() {
  peerConfig cfg;
  cfg.chDescs = chDescs_;
  // The callbacks live in the peers, which the switch owns in turn. A strong pointer would form a
  // cycle and keep both alive; with a weak one, a late error after the switch is gone does
  // nothing.
  std::weak_ptr<Switch> weak = weak_from_this();
  cfg.onPeerError = [weak](const PeerPtr& p, const std::any& reason) {
    if (auto sw = weak.lock()) sw->StopPeerForError(p, reason);
  };
  cfg.isPersistent = [weak](const p2p::NetAddress& a) {
    auto sw = weak.lock();
    return sw && sw->IsPeerPersistent(a);
  };
  cfg.reactorsByCh = reactorsByCh_;
  cfg.msgTypeByChID = msgTypeByChID_;
  cfg.metrics = metrics_;
  cfg.mlc = mlc_;
  return cfg;
}

// ---- reactors ------------------------------------------------------------

ReactorPtr Switch::AddReactor(const std::string& name, ReactorPtr reactor) {
  // A channel ID belongs to one reactor, because incoming messages are handed out by ID. A second
  // claim throws, with the ID in hexadecimal: channel 32 is reported as "Channel 20".
  for (const auto& d : reactor->GetChannels()) {
    if (auto it = reactorsByCh_->find(d.ID); it != reactorsByCh_->end()) {
      throw fe::Panic(fmt::format("Channel {:X} has multiple reactors {} & {}", d.ID, it->second->String(),
                                  reactor->String()));
    }
    chDescs_.push_back(d);
    (*reactorsByCh_)[d.ID] = reactor;
    (*msgTypeByChID_)[d.ID] = d.MessageType;
  }
  reactors_[name] = reactor;
  reactor->SetSwitch(this);
  return reactor;
}

// Takes back what AddReactor registered and clears the reactor's switch pointer, but does not stop
// the reactor.
void Switch::RemoveReactor(const std::string& name, const ReactorPtr& reactor) {
  for (const auto& d : reactor->GetChannels()) {
    for (auto it = chDescs_.begin(); it != chDescs_.end(); ++it) {
      if (it->ID == d.ID) {
        chDescs_.erase(it);
        // AddReactor admits an ID once, so there is no second entry to look for; leaving here also
        // avoids using the erased iterator.
        break;
      }
    }
    reactorsByCh_->erase(d.ID);
    msgTypeByChID_->erase(d.ID);
  }
  reactors_.erase(name);
  reactor->SetSwitch(nullptr);
}

std::pair<ReactorPtr, bool> Switch::Reactor(const std::string& name) const {
  auto it = reactors_.find(name);
  if (it == reactors_.end()) return {nullptr, false};
  return {it->second, true};
}

void Switch::MarkPeerAsGood(const PeerPtr& peer) {
  // The address book is optional, which is why its uses are guarded by a null check.
  if (addrBook_) addrBook_->MarkGood(peer->ID());
}

// Returns outbound, inbound and dialling, in that order. Unconditional peers are left out of the
// first two and so take no place under the inbound limit: with three outbound peers, one of them
// unconditional, two inbound and one dial under way, the result is {2, 2, 1}.
std::tuple<int, int, int> Switch::NumPeers() const {
  auto uncond = unconditional();
  int out = 0, in = 0;
  peers_->ForEach([&](const PeerPtr& p) {
    if (uncond->count(p->ID()) != 0) return;
    (p->IsOutbound() ? out : in)++;
  });
  return {out, in, static_cast<int>(dialing_->Size())};
}

// ---- start and stop ------------------------------------------------------

Error Switch::OnStart() {
  // The reactors come before the accept routine, so an inbound peer does not meet a reactor that
  // has not been started.
  for (auto& [name, r] : reactors_) {
    if (Error err = r->Start()) {
      return fe::WithCause(fmt::format("failed to start {}: {}", r->String(), err.Message()), err);
    }
  }
  spawn([this] { acceptRoutine(); });
  return {};
}

void Switch::OnStop() {
  {
    // Set under the sleepers' lock, so a routine that has just tested the flag cannot fall asleep
    // after the notification and miss it.
    std::lock_guard lock(sleepMu_);
    stopping_ = true;
  }
  sleepCv_.notify_all();
  {
    // Asleep, they wake on the stop; dialling, they end with the dial.
    std::unique_lock lock(routines_->mu);
    routines_->closed = true;
    // A reconnect routine that triggers the stop is itself in the count, which could then never
    // reach zero while it waits here.
    if (!onReconnectRoutine) routines_->cv.wait(lock, [&] { return routines_->reconnecting == 0; });
  }
  // Works on a copy, since removing a peer changes the set.
  for (const auto& p : peers_->Copy()) stopAndRemovePeer(p, {});
  // Also those of peers stopped behind the switch's back (a reactor's own
  // Stop): no sender outlives the switch's run.
  dropAllSenders();
  Logger->Debug("Switch: Stopping reactors");
  // The reactors stop last, because removing the peers above still calls RemovePeer on them.
  for (auto& [name, r] : reactors_) {
    if (Error err = r->Stop()) Logger->Error("error while stopped reactor", {"reactor", r->String(), "err", err});
  }
}

// ---- peers ---------------------------------------------------------------

Error Switch::filterPeer(const PeerPtr& p) {
  // Asked first, so a peer whose ID is already connected is refused without running the filters.
  if (peers_->Has(p->ID())) {
    ErrRejected::Fields f;
    f.id = p->ID();
    f.isDuplicate = true;
    return ErrRejected::Make(std::move(f));
  }
  // The function holds its own copies of the filters, the peer and the set pointer, so a filter
  // that outlasts the timeout does not depend on members of the switch.
  auto answers = askFilters(
      peerFilters_.size(), [filters = peerFilters_, p, peers = peers_](size_t i) { return filters[i](*peers, p); },
      filterTimeout_, clock_);
  if (answers.timedOut) return Error(std::make_shared<ErrFilterTimeout>());
  if (answers.rejection) {
    ErrRejected::Fields f;
    f.id = p->ID();
    f.err = answers.rejection;
    f.isFiltered = true;
    return ErrRejected::Make(std::move(f));
  }
  return {};
}

// The single way in for accepted and dialled peers. On an error the peer is not in use, but it may
// already have been started, so both callers clean up the transport and stop it if it is running.
Error Switch::addPeer(PeerPtr p) {
  if (Error err = filterPeer(p)) return err;
  p->SetLogger(Logger->With({"peer", p2p::String(p->SocketAddr().get())}));
  // Refused rather than reported as a success: the caller then closes the
  // connection, which nobody would otherwise do.
  if (!IsRunning()) {
    Logger->Error("Won't start a peer - switch is not running", {"peer", p->String()});
    return ErrSwitchNotRunning;
  }
  // A reactor may hand back a different peer object, and the later steps use that one. This comes
  // before Start so that the reactors are prepared when the first message arrives.
  for (auto& [name, r] : reactors_) p = r->InitPeer(p);
  if (Error err = p->Start()) {
    Logger->Error("Error starting peer", {"err", err, "peer", p->String()});
    return err;
  }
  // The sender is there before the peer joins, so that whoever stops the
  // peer finds it.
  auto s = std::make_shared<sender>();
  {
    std::lock_guard lock(sendersMu_);
    senders_[p.get()] = s;
  }
  // The thread keeps the peer alive until its queue is closed, even if everyone else has let go of
  // it.
  spawn([s, p] { s->run(p); });
  if (Error err = peers_->Add(p)) {
    // The sender was registered before the failed Add, so it has to be closed here or its thread
    // would wait on.
    dropSender(p);
    if (fe::As<ErrPeerRemoval>(err)) {
      Logger->Error("Error starting peer ",
                    {" err ", "Peer has already errored and removal was attempted.", "peer", p->ID()});
    }
    return err;
  }
  metrics_->Peers->Add(1);
  // A stop that began after our check may have taken its copy of the peers
  // before this one joined: it is ours to remove.
  if (!IsRunning()) {
    stopAndRemovePeer(p, {});
    // stopAndRemovePeer returns early if the peer was already stopped, and then the sender is
    // still registered. A second drop finds nothing and does no harm.
    dropSender(p);
    return ErrSwitchNotRunning;
  }
  // Reactors hear of the peer only after it is in the set and has a sender, so a broadcast made
  // from AddPeer reaches it as well.
  for (auto& [name, r] : reactors_) r->AddPeer(p);
  Logger->Debug("Added peer", {"peer", p->String()});
  return {};
}

void Switch::dropSender(const PeerPtr& p) {
  std::shared_ptr<sender> s;
  {
    std::lock_guard lock(sendersMu_);
    if (auto it = senders_.find(p.get()); it != senders_.end()) {
      s = it->second;
      senders_.erase(it);
    }
  }
  // Closed after the lock on the senders is released. The sender's own thread finishes the
  // leftover jobs, so nobody waits for it here.
  if (s) s->close();
}

void Switch::dropAllSenders() {
  std::unordered_map<const Peer*, std::shared_ptr<sender>> all;
  {
    std::lock_guard lock(sendersMu_);
    all.swap(senders_);
  }
  for (auto& [p, s] : all) s->close();
}

void Switch::stopAndRemovePeer(const PeerPtr& p, const std::any& reason) {
  // Acts as the gate against double removal: if Stop reports an error, nothing below runs, so the
  // reactors are not told twice about one peer.
  if (Error err = p->Stop()) {
    Logger->Error("error stopping peer", {"peer", p->ID(), "err", err});
    return;
  }
  transport_->Cleanup(p);
  dropSender(p);
  for (auto& [name, r] : reactors_) r->RemovePeer(p, reason);
  // Only now: while reactors clean up, the same peer is refused as a
  // duplicate.
  if (peers_->Remove(p)) {
    metrics_->Peers->Add(-1);
  } else {
    Logger->Debug("error on peer removal", {"peer", p->ID()});
  }
}

// Stops the peer and then decides on a redial. Persistent peers are redialled after any error,
// others only if the reason is a transient one. Further errors from a peer that has already
// stopped are ignored by the first test.
void Switch::StopPeerForError(const PeerPtr& peer, const std::any& reason) {
  if (!peer->IsRunning()) return;
  Logger->Error("Stopping peer for error", {"peer", peer->String(), "err", reasonText(reason)});
  stopAndRemovePeer(peer, reason);
  if (peer->IsPersistent()) {
    Logger->Debug("Will reconnect to persistent peer", {"peer", peer->String(), "err", reasonText(reason)});
  } else if (auto [transient, ok] = TransientErrorFromAny(reason); ok) {
    Logger->Debug("Will reconnect to peer after transient error", {"peer", peer->String(), "err", transient->Err});
  } else {
    return;
  }
  p2p::NetAddress addr;
  // The socket address of an inbound peer carries the port the peer called from, not the one it
  // listens on, so its self-reported address is dialled instead.
  if (peer->IsOutbound()) {
    addr = *peer->SocketAddr();
  } else {
    // Resolved when the peer was admitted: no lookup on this path.
    auto self = SelfReportedAddress(*peer);
    if (!self) {
      Logger->Error("Wanted to reconnect to inbound peer, but self-reported address is wrong",
                    {"peer", peer->String(), "err", self.error()});
      return;
    }
    addr = *self;
  }
  spawnReconnect(addr);
}

// Passes an empty reason to the reactors and starts no reconnect, not even for a persistent peer.
void Switch::StopPeerGracefully(const PeerPtr& peer) {
  Logger->Info("Stopping peer gracefully");
  stopAndRemovePeer(peer, {});
}

// ---- broadcasting --------------------------------------------------------

void Switch::broadcast(const Envelope& e, bool wait, const std::shared_ptr<BroadcastResults>& results) {
  // Held over the whole loop, so no sender is dropped between finding it and pushing to it. The
  // loop stays short because push does not wait.
  std::lock_guard lock(sendersMu_);
  peers_->ForEach([&](const PeerPtr& p) {
    auto it = senders_.find(p.get());
    // Comes before the push, as the sender's thread may answer before push has even returned.
    if (results) results->expect(1);
    // A peer without a sender, or whose queue is full or closed, is answered with false at once,
    // so each expected answer does arrive.
    if (it == senders_.end() || !it->second->push({e, wait, results})) {
      if (results) results->offer(false);
    }
  });
}

// The true chooses Send over TrySend for the sender's thread; the caller itself does not wait.
void Switch::BroadcastAsync(const Envelope& e) {
  Logger->Debug("Broadcast", {"channel", static_cast<int>(e.ChannelID)});
  broadcast(e, true, nullptr);
}

void Switch::TryBroadcast(const Envelope& e) { broadcast(e, false, nullptr); }

std::shared_ptr<BroadcastResults> Switch::Broadcast(const Envelope& e) {
  Logger->Debug("Broadcast", {"channel", static_cast<int>(e.ChannelID)});
  // Sized by the peers present now. If more have joined by the time the loop runs, answers beyond
  // this number may be dropped, though they are still counted off.
  auto results = std::make_shared<BroadcastResults>(static_cast<size_t>(peers_->Size()));
  broadcast(e, true, results);
  results->done();
  return results;
}

// ---- peer lists ----------------------------------------------------------

std::shared_ptr<const std::vector<p2p::NetAddress>> Switch::persistent() const {
  // The lists are not changed in place: the Add methods put a new one in their stead, so the
  // returned snapshot can be read without the lock.
  std::lock_guard lock(listsMu_);
  return persistentPeersAddrs_;
}

std::shared_ptr<const std::set<p2p::ID>> Switch::unconditional() const {
  std::lock_guard lock(listsMu_);
  return unconditionalPeerIDs_;
}

bool Switch::IsPeerPersistent(const p2p::NetAddress& addr) const {
  for (const auto& a : *persistent()) {
    if (a.Equals(addr)) return true;
  }
  return false;
}

bool Switch::IsPeerUnconditional(const p2p::ID& id) const { return unconditional()->count(id) != 0; }

// Every error is logged, but a failed name lookup only drops its own address. The first error of
// another kind fails the whole call: one good address and one unresolvable host give a list of
// one, while adding a malformed address gives an error and no list.
fe::Result<std::vector<p2p::NetAddress>> Switch::parseAddrs(const std::vector<std::string>& addrs) {
  auto [good, errs] = NewNetAddressStrings(addrs, *resolver_);
  Error fatal;
  for (const auto& err : errs) {
    Logger->Error("Error in peer's address", {"err", err});
    if (!fatal && !fe::As<ErrNetAddressLookup>(err)) fatal = err;
  }
  if (fatal) return fe::Fail(fatal);
  return good;
}

Error Switch::AddPersistentPeers(const std::vector<std::string>& addrs) {
  Logger->Info("Adding persistent peers", {"addrs", join(addrs)});
  auto parsed = parseAddrs(addrs);
  if (!parsed) return parsed.error();
  auto list = std::make_shared<const std::vector<p2p::NetAddress>>(std::move(*parsed));
  std::lock_guard lock(listsMu_);
  // Replaces the former list instead of extending it: after a call with a and another with b, only
  // b is persistent.
  persistentPeersAddrs_ = std::move(list);
  return {};
}

Error Switch::AddUnconditionalPeerIDs(const std::vector<std::string>& ids) {
  Logger->Info("Adding unconditional peer ids", {"ids", join(ids)});
  // Starts from a copy of the present set, so these IDs add to the earlier ones, and a repeated ID
  // has no effect.
  auto set = std::make_shared<std::set<p2p::ID>>(*unconditional());
  Error err;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (Error bad = validateID(ids[i])) {
      err = wrongID(i, bad);
      break;
    }
    set->insert(ids[i]);
  }
  // The IDs before a bad one stay added.
  std::lock_guard lock(listsMu_);
  unconditionalPeerIDs_ = std::move(set);
  return err;
}

Error Switch::AddPrivatePeerIDs(const std::vector<std::string>& ids) {
  // Checks the whole list before touching the book, so one bad ID means that none is added.
  for (size_t i = 0; i < ids.size(); ++i) {
    if (Error bad = validateID(ids[i])) return wrongID(i, bad);
  }
  if (addrBook_) addrBook_->AddPrivateIDs(ids);
  return {};
}

// ---- accepting -----------------------------------------------------------

void Switch::forgetSelf(const p2p::NetAddress& addr) {
  if (!addrBook_) return;
  addrBook_->RemoveAddress(addr);
  addrBook_->AddOurAddress(addr);
}

// Handles one connection after another until the transport is closed. Rejections and filter
// timeouts concern a single connection, so the loop goes on after them.
void Switch::acceptRoutine() {
  for (;;) {
    auto accepted = transport_->Accept(peerCfg());
    if (!accepted) {
      const Error& err = accepted.error();
      if (const auto* rej = fe::As<ErrRejected>(err)) {
        if (rej->IsSelf()) forgetSelf(rej->Addr());
        Logger->Info("Inbound Peer rejected", {"err", err, "numPeers", peers_->Size()});
        continue;
      }
      if (fe::As<ErrFilterTimeout>(err)) {
        Logger->Error("Peer filter timed out", {"err", err});
        continue;
      }
      if (fe::As<ErrTransportClosed>(err)) {
        Logger->Error("Stopped accept routine, as transport is closed", {"numPeers", peers_->Size()});
        return;
      }
      // The listener itself failed (its temporary errors are retried by
      // the transport): nothing more can be accepted.
      Logger->Error("Accept on transport errored", {"err", err, "numPeers", peers_->Size()});
      // Nothing on this thread catches the exception, so it ends the process.
      throw fe::Panic(fmt::format("accept routine exited: {}", err.Message()));
    }
    PeerPtr p = *accepted;
    // Unconditional peers skip the limit. For the others a full house is enough to refuse: with a
    // maximum of 40 and 40 inbound peers, the next one is turned away.
    if (!IsPeerUnconditional(p->NodeInfo()->ID())) {
      auto [out, in, dialing] = NumPeers();
      if (in >= config_.MaxNumInboundPeers) {
        Logger->Info("Ignoring inbound connection: already have enough inbound peers",
                     {"address", p2p::String(p->SocketAddr().get()), "have", in, "max", config_.MaxNumInboundPeers});
        transport_->Cleanup(p);
        continue;
      }
    }
    if (Error err = addPeer(p)) {
      transport_->Cleanup(p);
      if (p->IsRunning()) (void)p->Stop();
      Logger->Info("Ignoring inbound connection: error while adding peer", {"err", err, "id", p->ID()});
    }
  }
}

// ---- dialing -------------------------------------------------------------

bool Switch::IsDialingOrExistingAddress(const p2p::NetAddress& addr) const {
  // Unless duplicate IPs are allowed, a connected peer at the same IP also counts as existing,
  // whatever its ID.
  return dialing_->Has(addr.ID) || peers_->Has(addr.ID) || (!config_.AllowDuplicateIP && peers_->HasIP(addr.IP));
}

// Kept as it is: the check and the entry into `dialing_` are two steps, so
// two dials of one ID may both go on; the transport's duplicate-connection
// check and the peer set's duplicate-ID check refuse the second.
Error Switch::DialPeerWithAddress(const p2p::NetAddress& addr) { return dialPeerWithAddress(addr, false); }

Error Switch::dialPeerWithAddress(const p2p::NetAddress& addr, bool reconnecting) {
  if (IsDialingOrExistingAddress(addr)) {
    return Error(std::make_shared<ErrCurrentlyDialingOrExistingAddress>(addr.String()));
  }
  // The entry stays until the peer has been admitted or refused, not just until the connection
  // stands. NumPeers counts it as dialling for that time.
  dialing_->Set(addr.ID, addr);
  bool reconnect = false;
  Error err = addOutboundPeerWithConfig(addr, config_, &reconnect);
  dialing_->Delete(addr.ID);
  // Only once the ID has left `dialing_`: a reconnect routine started before
  // could find it there, take it for someone else's dial and end at once,
  // and the persistent peer would never be redialled. Never from the
  // reconnect routine's own dials: a second routine racing the first one's
  // end would start the schedule over after it gave up.
  if (reconnect && !reconnecting) spawnReconnect(addr);
  return err;
}

// Sets *reconnect to true where a redial is wanted and otherwise may leave it alone, so the caller
// has to start with false. A peer that was reached but refused by addPeer is not redialled.
Error Switch::addOutboundPeerWithConfig(const p2p::NetAddress& addr, const config::P2PConfig& cfg,
                                        bool* reconnect) {
  Logger->Debug("Dialing peer", {"address", addr.String()});
  if (cfg.TestDialFail) {
    *reconnect = true;
    return fe::New("dial err (peerConfig.DialFail == true)");
  }
  auto dialed = transport_->Dial(addr, peerCfg());
  if (!dialed) {
    const Error& err = dialed.error();
    // Dialling ourselves would fail the same way each time, so this asks for no redial even if the
    // address is listed as persistent.
    if (const auto* rej = fe::As<ErrRejected>(err); rej != nullptr && rej->IsSelf()) {
      forgetSelf(addr);
      return err;
    }
    *reconnect = IsPeerPersistent(addr);
    return err;
  }
  PeerPtr p = *dialed;
  if (Error err = addPeer(p)) {
    transport_->Cleanup(p);
    if (p->IsRunning()) (void)p->Stop();
    return err;
  }
  return {};
}

// Returns parse errors only; failures of the dials themselves show up in the log.
Error Switch::DialPeersAsync(const std::vector<std::string>& addrs) {
  auto parsed = parseAddrs(addrs);
  if (!parsed) return parsed.error();
  dialPeersAsync(std::move(*parsed));
  return {};
}

void Switch::dialPeersAsync(std::vector<p2p::NetAddress> addrs) {
  const p2p::NetAddress ours = NetAddress();
  if (addrBook_) {
    // All addresses go into the book before any dial starts, with our own address as their source,
    // and are saved once at the end.
    for (const auto& a : addrs) {
      if (a.Same(ours)) continue;
      if (Error err = addrBook_->AddAddress(a, ours)) {
        const auto* priv = fe::As<PrivateAddrError>(err);
        if (priv != nullptr && priv->PrivateAddr()) {
          Logger->Debug("Won't add peer's address to addrbook", {"err", err});
        } else {
          Logger->Error("Can't add peer's address to addrbook", {"err", err});
        }
      }
    }
    addrBook_->Save();
  }
  // A random order, with a thread for each address and a random delay before its dial, spreads the
  // connections out. The threads use the switch through this, which holds because the destructor
  // waits for them.
  for (int64_t i : rng_.Perm(static_cast<int64_t>(addrs.size()))) {
    spawn([this, addr = addrs[static_cast<size_t>(i)], ours] {
      if (addr.Same(ours)) {
        Logger->Debug("Ignore attempt to connect to ourselves", {"addr", addr.String(), "ourAddr", ours.String()});
        return;
      }
      // Dials go on after a stop (admission then refuses the peer).
      (void)randomSleep(nanoseconds::zero());
      if (Error err = DialPeerWithAddress(addr)) {
        // Someone else reached the peer first, which is expected here and logged only for
        // debugging.
        if (fe::As<ErrSwitchDuplicatePeerID>(err) || fe::As<ErrCurrentlyDialingOrExistingAddress>(err)) {
          Logger->Debug("Error dialing peer", {"err", err});
        } else {
          Logger->Error("Error dialing peer", {"err", err});
        }
      }
    });
  }
}

// ---- reconnecting --------------------------------------------------------

void Switch::reconnectToPeer(p2p::NetAddress addr) {
  if (reconnecting_->Has(addr.ID)) return;
  reconnecting_->Set(addr.ID, addr);
  // Takes the ID out again on every way out of this function. Left behind, the entry would make
  // all later routines for this peer end at the test above.
  struct forget {
    libs::cmap::CMap& m;
    const std::string& id;
    ~forget() { m.Delete(id); }
  } guard{*reconnecting_, addr.ID};

  const int64_t start = clock_->Now();
  // Whole milliseconds from a nanosecond clock, rounded down: 2,500,000 gives "2ms".
  auto elapsed = [&] { return fmt::format("{}ms", (clock_->Now() - start) / 1'000'000); };
  Logger->Info("Reconnecting to peer", {"addr", addr.String()});
  // True when the attempt ends the routine.
  auto attempt = [&](int tries) {
    if (!IsRunning()) return true;
    Error err = dialPeerWithAddress(addr, true);
    // A dial or connection made by someone else counts as success, since the peer is being taken
    // care of.
    if (!err || fe::As<ErrCurrentlyDialingOrExistingAddress>(err)) return true;
    Logger->Info("Error reconnecting to peer. Trying again", {"tries", tries, "err", err, "addr", addr.String()});
    return false;
  };
  for (int i = 0; i < kReconnectAttempts; ++i) {
    if (attempt(i)) return;
    // A false from the sleep means that the switch is stopping, so the routine ends without
    // another dial.
    if (!randomSleep(kReconnectInterval)) return;
  }
  Logger->Error("Failed to reconnect to peer. Beginning exponential backoff",
                {"addr", addr.String(), "elapsed", elapsed()});
  int64_t backoff = 1;
  for (int i = 1; i <= kReconnectBackOffAttempts; ++i) {
    if (!IsRunning()) return;
    // The pause grows by this factor each round: with a base of 3 it would be 3, 9, then 27
    // seconds, plus the random part. Unlike the first phase, it sleeps before dialling. The sleep
    // counts in 64-bit nanoseconds, so base and attempts must keep the last pause below about nine
    // billion seconds.
    backoff *= kReconnectBackOffBaseSeconds;
    if (!randomSleep(std::chrono::seconds(backoff))) return;
    if (attempt(i)) return;
  }
  Logger->Error("Failed to reconnect to peer. Giving up", {"addr", addr.String(), "elapsed", elapsed()});
}

}  // namespace engine::p2p
