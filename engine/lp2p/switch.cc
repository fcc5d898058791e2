/*
 * Runs the peer-to-peer switch on top of a lib-p2p host: a stream that arrives is read, tied to a
 * peer, decoded and put on the queue of the reactor that owns its protocol, whose workers then
 * call that reactor. Switch owns the peer set and the background threads, while reactorSet owns
 * the reactors, their bounded queues and the map from protocol to reactor. Peers and reactors meet
 * through hooks that Switch hands to the peer set, so that adding or removing a peer tells the
 * reactors. Reactors must be added before start; start opens the protocols only once the reactors
 * run, and stop ends waiting tasks and dials before it stops the reactors. Lost peers that are
 * persistent, or that failed with a transient error, are dialled again with growing pauses.
 */
#include "engine/lp2p/switch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <random>

#include "engine/lp2p/framing.h"
#include "engine/p2p/errors.h"
#include "engine/p2p/netaddress.h"
#include "engine/types/duration/duration.h"
#include "framework/errors/panic.h"

namespace engine::lp2p {

namespace fe = framework::errors;
namespace ap = engine::internal::autopool;
using namespace std::chrono_literals;

namespace {

std::string DurText(std::chrono::nanoseconds d) { return engine::types::FormatDuration(d.count()); }

// Gives text such as "{id: [addr1 addr2]}"; the doubled braces in the format string are literal
// ones.
std::string AddrInfoText(const host::AddrInfo& info) {
  std::vector<std::string> addrs;
  for (const auto& a : info.Addrs) addrs.push_back(a.String());
  return fmt::format("{{{}: [{}]}}", info.ID.String(), fmt::join(addrs, " "));
}

// Compares byte by byte without regard to case. The size check must come first, since std::equal
// takes no end for b and would read past it. The casts are needed because std::tolower is
// undefined for negative char values.
bool EqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// What a caught exception says, and its stack when it is a Panic.
std::pair<std::string, std::string> Caught(std::exception_ptr ep) {
  // Rethrowing is the way to get at the type behind an exception_ptr. The Panic handler stands
  // before the std::exception one so that a panic keeps its own text and stack frames; the other
  // two cases give an empty stack.
  try {
    std::rethrow_exception(ep);
  } catch (const fe::Panic& p) {
    std::vector<std::string> frames;
    for (auto pc : p.stack()) frames.push_back(fmt::format("{:#x}", pc));
    return {p.text(), fmt::format("{}", fmt::join(frames, "\n"))};
  } catch (const std::exception& e) {
    return {e.what(), ""};
  } catch (...) {
    return {"unknown exception", ""};
  }
}

// Built once, on first use; C++ makes the set-up of a local static thread-safe, so stream threads
// may call this at the same time.
const fe::Error& ErrQueueFull() {
  static const fe::Error e = fe::New(fmt::format("reactor queue is full ({} envelopes)", kMaxQueuedEnvelopes));
  return e;
}

}  // namespace

// Doubles the pause up to max; a max of zero or less means no limit. With a max of 300s, 128s
// gives 256s, then 512s is cut to 300s, and it stays there.
std::chrono::nanoseconds nextBackoff(std::chrono::nanoseconds cur, std::chrono::nanoseconds max) {
  const auto next = cur * 2;
  if (max > 0ns && max < next) return max;
  return next;
}

// Decides whether a wait is worth a log line. Above 10s it is logged in every case; above 1s only
// when the arrival time in milliseconds ends in 0, which thins the log to about one in ten. A 3s
// wait is logged for arrival at 5120 ms but not at 5123 ms.
bool isSlowEnvelope(std::chrono::nanoseconds pending, int64_t addedAtMs) {
  return pending > 10s || (pending > 1s && addedAtMs % 10 == 0);
}

// reactorSet

reactorSet::reactorSet(engine::config::LibP2PScaler scaler, engine::p2p::MetricsPtr metrics,
                       engine::libs::log::LoggerRef logger)
    : scaler_(std::move(scaler)), metrics_(std::move(metrics)), logger_(std::move(logger)) {}

reactorSet::~reactorSet() { Stop(); }

// Starts from the shared limits and lets the first override whose reactor name matches, ignoring
// case, replace all three values together. Later overrides for the same name have no effect.
std::shared_ptr<ap::ThroughputLatencyScaler> reactorSet::newReactorScaler(const std::string& name) {
  int64_t minW = scaler_.MinWorkers, maxW = scaler_.MaxWorkers;
  auto latency = scaler_.ThresholdLatency;
  for (const auto& o : scaler_.Overrides) {
    if (EqualFold(o.Reactor, name)) {
      minW = o.MinWorkers;
      maxW = o.MaxWorkers;
      latency = o.ThresholdLatency;
      break;
    }
  }
  return ap::NewThroughputLatencyScaler(static_cast<int>(minW), static_cast<int>(maxW), latency, 200ms, logger_,
                                        90);
}

// Registers a reactor with its channels and builds its queue, which does not run until Start. No
// lock is taken, so all calls must come before streams and workers begin to read these maps.
fe::Error reactorSet::Add(engine::p2p::ReactorPtr reactor, const std::string& name) {
  if (reactorNames_.contains(name)) return fe::New(fmt::format("reactor \"{}\" is already registered", name));
  auto scaler = newReactorScaler(name);
  // The index in reactors_ serves as the id that protocols_, reactorNames_ and the worker callback
  // keep, so entries must not be removed or reordered.
  const size_t id = reactors_.size();
  // Channels are gathered here first, so a clash leaves protocols_ as it was. Checking this map
  // too catches a reactor that lists the same channel twice.
  std::map<std::string, protocolEntry> added;
  for (const auto& ch : reactor->GetChannels()) {
    auto protocol = ProtocolID(ch.ID);
    if (protocols_.contains(protocol) || added.contains(protocol))
      return fe::New(fmt::format("protocol \"{}\" is already registered", protocol));
    added.emplace(protocol, protocolEntry{id, ch});
  }
  protocols_.merge(added);

  auto item = std::make_unique<reactorItem>();
  item->Reactor = std::move(reactor);
  item->name = name;
  // The pool's scale callbacks move this gauge up and down by one, and each holds its own copy of
  // the pointer.
  auto gauge = metrics_->MessageReactorQueueConcurrency->With({"reactor", name});
  item->consumerQueue = std::make_unique<ap::Pool<pendingEnvelope>>(
      scaler, [this, id](pendingEnvelope e) { receiveQueued(id, std::move(e)); }, kReactorPoolBuffer,
      std::vector<ap::Option>{ap::WithLogger(logger_), ap::WithOnScale([gauge] { gauge->Add(1); }),
                              ap::WithOnShrink([gauge] { gauge->Add(-1); }),
                              ap::WithPriorityQueue(ap::NewPriorityQueue(ap::kDefaultPriorities))});
  reactors_.push_back(std::move(item));
  reactorNames_[name] = id;
  logger_->Info("Added reactor", {"reactor", name, "scaler", scaler->String()});
  return {};
}

// Each reactor gets its switch before it starts, and its queue starts after it, so workers do not
// call a reactor that has not started. The first failure returns at once, before fn has seen any
// protocol.
fe::Error reactorSet::Start(engine::p2p::Switcher* sw, const std::function<void(const std::string&)>& fn) {
  for (auto& r : reactors_) {
    logger_->Info("Starting reactor", {"reactor", r->name});
    r->Reactor->SetSwitch(sw);
    if (auto err = r->Reactor->Start()) return fe::Wrap(err, fmt::format("failed to start reactor {}", r->name));
    r->consumerQueue->Start();
  }
  // Only now are protocols handed out. In Switch::OnStart, fn installs the stream handlers, so a
  // message for one reactor cannot arrive while another is still starting.
  for (const auto& [protocol, _] : protocols_) fn(protocol);
  return {};
}

// Runs from Switch::OnStop and again from the destructor. Each queue is stopped before the reactor
// it feeds, also when that reactor never ran; a reactor that is not running is then skipped. A
// failed stop is logged and the loop goes on.
void reactorSet::Stop() {
  for (auto& r : reactors_) {
    if (!r->consumerQueue) continue;
    r->consumerQueue->Stop();
    if (!r->Reactor->IsRunning()) continue;
    logger_->Info("Stopping reactor", {"reactor", r->name});
    if (auto err = r->Reactor->Stop()) logger_->Error("Failed to stop reactor", {"name", r->name, "err", err.Message()});
  }
}

void reactorSet::InitPeer(const engine::p2p::PeerPtr& peer) {
  for (auto& r : reactors_) r->Reactor->InitPeer(peer);
}
void reactorSet::AddPeer(const engine::p2p::PeerPtr& peer) {
  for (auto& r : reactors_) r->Reactor->AddPeer(peer);
}
void reactorSet::RemovePeer(const engine::p2p::PeerPtr& peer, const std::any& reason) {
  for (auto& r : reactors_) r->Reactor->RemovePeer(peer, reason);
}

engine::p2p::ReactorPtr reactorSet::GetByName(const std::string& name) const {
  auto it = reactorNames_.find(name);
  return it == reactorNames_.end() ? nullptr : reactors_[it->second]->Reactor;
}

// Returns copies of the name and the entry, so the caller holds no reference into the maps.
fe::Result<std::pair<std::string, reactorSet::protocolEntry>> reactorSet::getReactorWithProtocol(
    const std::string& protocol) const {
  auto it = protocols_.find(protocol);
  if (it == protocols_.end()) return fe::Fail(fe::New("protocol not found"));
  return std::make_pair(reactors_[it->second.reactorID]->name, it->second);
}

// Counts envelopes waiting and those being handled, because the count drops only when
// receiveQueued ends. An unknown name gives 0.
int reactorSet::Queued(const std::string& reactorName) const {
  auto it = reactorNames_.find(reactorName);
  return it == reactorNames_.end() ? 0 : reactors_[it->second]->queued.load();
}

// Puts an envelope on the reactor's queue without waiting for it to be handled. An unknown reactor
// or a failed push is logged and the envelope dropped; the caller gets no result.
void reactorSet::Receive(const std::string& reactorName, const std::string& messageType, int priority,
                         engine::p2p::Envelope e) {
  auto it = reactorNames_.find(reactorName);
  if (it == reactorNames_.end()) {
    logger_->Error("Receive: reactor not found", {"reactor", reactorName});
    return;
  }
  auto& r = *reactors_[it->second];
  const engine::libs::metrics::LabelValues labels{"reactor", reactorName, "message_type", messageType};
  // Counts refused envelopes as well, since it comes before the push.
  metrics_->MessagesReceived->With(labels)->Add(1);
  auto inFlight = metrics_->MessagesReactorInFlight->With(labels);
  // Raised before the push, because a worker may finish the envelope and lower the gauge before
  // this thread gets any further. A failed push takes it back below.
  inFlight->Add(1);
  fe::Error err;
  // Counted until handled, so the bound covers the queue, the pool's buffer
  // and the workers.
  if (r.queued.fetch_add(1) >= kMaxQueuedEnvelopes) {
    // fetch_add returned the count before this envelope, so the one that finds kMaxQueuedEnvelopes
    // already there gives its place back. Adding first and checking after keeps two threads from
    // both taking the last place.
    r.queued.fetch_sub(1);
    err = ErrQueueFull();
  } else {
    // Two clocks are stored: the steady one measures the wait and is not moved by clock changes,
    // while the system one gives the milliseconds that isSlowEnvelope samples on.
    err = r.consumerQueue->PushPriority(priority, pendingEnvelope{std::move(e), messageType,
                                                                  std::chrono::system_clock::now(),
                                                                  std::chrono::steady_clock::now()});
    if (err) r.queued.fetch_sub(1);
  }
  if (err) {
    inFlight->Add(-1);
    logger_->Error("Failed to push envelope to priority queue", {"reactor", reactorName, "err", err.Message()});
    return;
  }
  logger_->Debug("Envelope pushed to priority queue", {"reactor", reactorName, "message_type", messageType});
}

// Runs on a pool worker and hands one envelope to its reactor.
void reactorSet::receiveQueued(size_t reactorID, pendingEnvelope e) {
  auto& r = *reactors_[reactorID];
  // Gives the place in the queue back on every way out, including the return after an exception.
  // Without it, each throwing message would use up a place for good.
  struct Release {
    std::atomic<int>& n;
    ~Release() { n.fetch_sub(1); }
  } release{r.queued};
  const engine::libs::metrics::LabelValues labels{"reactor", r.name, "message_type", e.messageType};
  const auto pending = std::chrono::steady_clock::now() - e.addedAtMono;
  metrics_->MessagesReactorPendingDuration->With(labels)->Observe(Seconds(pending));
  const int64_t addedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(e.addedAt.time_since_epoch()).count();
  if (isSlowEnvelope(pending, addedMs))
    logger_->Info("Slow pending envelope detected",
                  {"reactor", r.name, "message_type", e.messageType, "pending_for", DurText(pending)});
  const auto start = std::chrono::steady_clock::now();
  try {
    r.Reactor->Receive(e.Envelope);
  } catch (...) {
    // recoverReceive: the worker goes on; this message's metrics are skipped.
    logger_->Error("Panic during receive",
                   {"reactor", r.name, "err", "panic: " + Caught(std::current_exception()).first});
    return;
  }
  metrics_->MessagesReactorInFlight->With(labels)->Add(-1);
  metrics_->MessageReactorReceiveDuration->With(labels)->Observe(Seconds(std::chrono::steady_clock::now() - start));
}

// Switch

Switch::Switch(std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo, std::shared_ptr<host::Host> host,
               engine::p2p::MetricsPtr metrics, engine::libs::log::LoggerRef logger)
    : BaseService(logger, "LibP2P Switch", static_cast<engine::p2p::Switcher*>(this)),
      nodeInfo_(std::move(nodeInfo)),
      host_(host),
      peerSet_(host, metrics, Logger),
      reactors_(host->Config().Scaler, metrics, Logger),
      metrics_(std::move(metrics)) {}

// Also covers a switch that never started or whose start failed, where OnStop may not have run.
// The threads must be joined here, as they use this object and destroying a joinable std::thread
// ends the process. After a normal OnStop the list is already empty.
Switch::~Switch() {
  if (IsRunning()) (void)Stop();
  std::unique_lock l(tasksMu_);
  stopping_ = true;
  stopCv_.notify_all();
  auto tasks = std::move(tasks_);
  // Released before joining, because a running task may need tasksMu_ in go or sleepFor and would
  // otherwise never end.
  l.unlock();
  for (auto& t : tasks) t->thread.join();
}

// Adds the reactors in the order given, which is also the order they start and stop in. The first
// failure drops the half-built switch.
fe::Result<std::shared_ptr<Switch>> Switch::NewSwitch(std::shared_ptr<const engine::p2p::NodeInfo> nodeInfo,
                                                      std::shared_ptr<host::Host> host,
                                                      const std::vector<SwitchReactor>& reactors,
                                                      engine::p2p::MetricsPtr metrics,
                                                      engine::libs::log::LoggerRef logger) {
  std::shared_ptr<Switch> sw(new Switch(std::move(nodeInfo), std::move(host), std::move(metrics), std::move(logger)));
  for (const auto& r : reactors) {
    if (auto err = sw->reactors_.Add(r.Reactor, r.Name))
      return fe::Fail(fe::Wrap(err, fmt::format("failed to add \"{}\" reactor", r.Name)));
  }
  return sw;
}

// Runs fn on its own thread, tracked so that shutdown can join it. Once stopping_ is set, fn is
// dropped without notice. An exception must not leave fn, since one that escapes a std::thread
// ends the process.
void Switch::go(std::function<void()> fn) {
  std::lock_guard l(tasksMu_);
  if (stopping_) return;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // Finished threads are cleared on each new call. Joining under the lock is brief, as done is
    // the last thing a task sets; a task that itself calls go is not yet done, so it never joins
    // itself.
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto t = std::make_unique<task>();
  // The pointer stays valid while the vector grows, because only the unique_ptr moves, and the
  // task is freed only after its thread is joined.
  task* raw = t.get();
  t->thread = std::thread([raw, fn = std::move(fn)] {
    fn();
    raw->done.store(true);
  });
  tasks_.push_back(std::move(t));
}

// Returns true when the full time has passed and false when the switch is stopping. The predicate
// handles false wake-ups and a stop that was set before the wait began.
bool Switch::sleepFor(std::chrono::nanoseconds d) {
  std::unique_lock l(tasksMu_);
  return !stopCv_.wait_for(l, d, [&] { return stopping_; });
}

// Logs a call that this switch does not carry out. The callers return a neutral value, so an empty
// error from the dial methods does not mean that a connection was made.
void Switch::stub(const char* method) const {
  Logger->Info("Unimplemented LibP2PSwitch method called", {"method", method});
}

engine::p2p::ReactorPtr Switch::AddReactor(const std::string&, engine::p2p::ReactorPtr) {
  stub("AddReactor");
  return nullptr;
}
fe::Error Switch::DialPeerWithAddress(const engine::p2p::NetAddress&) {
  stub("DialPeerWithAddress");
  return {};
}
fe::Error Switch::DialPeersAsync(const std::vector<std::string>& addrs) {
  Logger->Info("Unimplemented LibP2PSwitch method called",
               {"peers", fmt::format("[{}]", fmt::join(addrs, " ")), "method", "DialPeersAsync"});
  return {};
}
bool Switch::IsDialingOrExistingAddress(const engine::p2p::NetAddress&) const {
  stub("IsDialingOrExistingAddress");
  return false;
}
void Switch::MarkPeerAsGood(const engine::p2p::PeerPtr&) { stub("MarkPeerAsGood"); }
int Switch::MaxNumOutboundPeers() const {
  stub("MaxNumOutboundPeers");
  return 0;
}
void Switch::RemoveReactor(const std::string&, const engine::p2p::ReactorPtr&) { stub("RemoveReactor"); }
void Switch::StopPeerGracefully(const engine::p2p::PeerPtr&) { stub("StopPeerGracefully"); }

// Looks the peer up by ID alone and ignores the rest of the address. A peer not in the set gives
// false, whatever the host's bootstrap list says.
bool Switch::IsPeerPersistent(const engine::p2p::NetAddress& addr) const {
  auto p = std::dynamic_pointer_cast<Peer>(peerSet_.Get(addr.ID));
  return p && p->IsPersistent();
}
bool Switch::IsPeerUnconditional(const engine::p2p::ID& id) const {
  auto p = std::dynamic_pointer_cast<Peer>(peerSet_.Get(id));
  return p && p->IsUnconditional();
}

// Returns outbound, inbound and a constant 0. These are connections, not entries in the peer set:
// 7 connections with 3 inbound give {4, 3, 0}.
std::tuple<int, int, int> Switch::NumPeers() const {
  const auto inbound = host_->Net().InboundConnectionCount();
  const auto all = host_->Net().ConnectionCount();
  return {static_cast<int>(all - inbound), static_cast<int>(inbound), 0};
}

std::pair<engine::p2p::ReactorPtr, bool> Switch::Reactor(const std::string& name) const {
  auto r = reactors_.GetByName(name);
  return {r, r != nullptr};
}

// Builds the options for each peer this switch adds, with hooks that let the reactors prepare a
// peer before it starts, take it on afterwards, and drop it if the start fails. The hooks hold
// this, so the switch must outlive their use.
PeerAddOptions Switch::addOptions(bool isPrivate, bool persistent, bool unconditional) {
  PeerAddOptions o;
  o.Private = isPrivate;
  o.Persistent = persistent;
  o.Unconditional = unconditional;
  o.OnBeforeStart = [this](const std::shared_ptr<Peer>& p) { reactors_.InitPeer(p); };
  o.OnAfterStart = [this](const std::shared_ptr<Peer>& p) { reactors_.AddPeer(p); };
  o.OnStartFailed = [this](const std::shared_ptr<Peer>& p, const std::any& reason) {
    reactors_.RemovePeer(p, reason);
  };
  return o;
}

fe::Error Switch::OnStart() {
  Logger->Info("Starting lib-p2p switch");
  if (auto err = reactors_.Start(this, [this](const std::string& protocol) {
        host_->Net().SetStreamHandler(protocol, [this](host::StreamPtr s) { handleStream(s); });
      }))
    return fe::Wrap(err, "failed to start reactors");
  // The peer may already be gone from the set; StopPeerForError ignores a null pointer.
  host_->AddPeerFailureHandler([this](const PeerID& id, const fe::Error& err) {
    StopPeerForError(peerSet_.Get(id.String()), err);
  });
  // Set after the reactors run. A stream that arrives between the installing of its handler and
  // this line is reset by handleStream.
  active_.store(true);

  const auto& bootstrap = host_->BootstrapPeers();
  Logger->Info("Connecting to bootstrap peers", {"count", static_cast<int64_t>(bootstrap.size())});
  // First attempts run side by side, and OnStart waits for them all. A peer that cannot be reached
  // does not fail the start; it is passed to a background task that keeps trying.
  std::vector<std::thread> first;
  for (const auto& [id, bp] : bootstrap) {
    first.emplace_back([this, bp = bp] {
      auto opts = addOptions(bp.Private, bp.Persistent, bp.Unconditional);
      if (auto err = bootstrapPeer(bp.AddrInfo, opts, std::chrono::steady_clock::now() + 10s)) {
        Logger->Error("Unable to add bootstrap peer",
                      {"peer_id", AddrInfoText(bp.AddrInfo), "err", err.Message()});
        go([this, bp, opts] { reconnectPeer(bp.AddrInfo, 300s, opts); });
      }
    });
  }
  for (auto& t : first) t.join();
  return {};
}

// Connects to the first address that answers and adds the peer. The deadline is one point in time
// for all addresses: if the first uses 7 of 10 seconds, 3 are left for the rest. The node's own ID
// counts as success, so it is not retried.
fe::Error Switch::bootstrapPeer(const host::AddrInfo& info, const PeerAddOptions& opts, host::Deadline deadline) {
  if (info.ID == host_->ID()) {
    Logger->Info("Ignoring connection to self");
    return {};
  }
  Logger->Info("Connecting to peer", {"peer_id", info.ID.String(), "addr_info", AddrInfoText(info), "persistent",
                                      opts.Persistent, "unconditional", opts.Unconditional, "private", opts.Private});
  // Stands as the result when the address list is empty, so that case is not taken for a
  // connection.
  fe::Error err = fe::New("no addresses");
  for (const auto& a : info.Addrs) {
    err = host_->Net().Connect(info.ID, a, deadline);
    if (!err) break;
  }
  if (err) return fe::Wrap(err, "unable to connect to peer");
  auto p = peerSet_.Add(info, opts);
  if (!p) return fe::Wrap(p.error(), "unable to add peer");
  Logger->Info("Connected to peer", {"peer_id", info.ID.String(), "addresses", host::multiAddrStr(info.Addrs)});
  // Pings on its own task, so a slow answer does not hold up the caller.
  go([this, info] { pingPeer(info); });
  return {};
}

// Measures the round trip for the log only; a failed ping leaves the peer in place.
void Switch::pingPeer(const host::AddrInfo& info) {
  auto rtt = host_->Ping(info, std::chrono::steady_clock::now() + 5s);
  if (!rtt) {
    Logger->Error("Failed to ping peer", {"peer_id", info.ID.String(), "addresses", host::multiAddrStr(info.Addrs),
                                          "err", rtt.error().Message()});
    return;
  }
  Logger->Info("Ping", {"peer_id", info.ID.String(), "addresses", host::multiAddrStr(info.Addrs), "rtt",
                        DurText(*rtt)});
}

// Tries until the peer is back, the switch stops or something throws. Unlike bootstrapPeer, each
// address gets a fresh 3 seconds.
void Switch::reconnectPeer(const host::AddrInfo& info, std::chrono::nanoseconds maxBackoff,
                           const PeerAddOptions& opts) {
  try {
    // One generator per thread, so parallel reconnects need no lock.
    static thread_local std::mt19937 rng{std::random_device{}()};
    std::chrono::nanoseconds backoff = 1s;
    const auto start = std::chrono::steady_clock::now();
    // Sleeps for the current pause plus 0 to 99 ms, so that peers lost together are not dialled in
    // step, and then doubles the pause. With a 300s limit the pauses run 1s, 2s, 4s and on to
    // 256s, then 300s.
    auto wait = [&] {
      const auto jitter = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 99)(rng));
      const bool slept = sleepFor(backoff + jitter);
      backoff = nextBackoff(backoff, maxBackoff);
      return slept;
    };
    while (active_.load()) {
      Logger->Info("Reconnecting to peer", {"peer_id", info.ID.String(), "private", opts.Private, "persistent",
                                            opts.Persistent, "unconditional", opts.Unconditional});
      fe::Error err = fe::New("no addresses");
      for (const auto& a : info.Addrs) {
        err = host_->Net().Connect(info.ID, a, std::chrono::steady_clock::now() + 3s);
        if (!err) break;
      }
      if (err) {
        Logger->Error("Failed to reconnect to peer",
                      {"peer_id", info.ID.String(), "err", err.Message(), "backoff", DurText(backoff)});
        // OnStop clears active_ only after the host is closed, so during shutdown it is this false
        // result that ends the loop early.
        if (!wait()) return;
        continue;
      }
      auto p = peerSet_.Add(info, opts);
      // A peer already in the set is a success too: while this task slept, resolvePeer may have
      // added it for an incoming stream.
      if (p || fe::Is(p.error(), ErrPeerExists())) {
        Logger->Info("Reconnected to peer", {"peer_id", info.ID.String(), "addresses",
                                             host::multiAddrStr(info.Addrs), "elapsed",
                                             DurText(std::chrono::steady_clock::now() - start)});
        go([this, info] { pingPeer(info); });
        return;
      }
      Logger->Error("Failed to add peer after reconnection",
                    {"peer_id", info.ID.String(), "err", p.error().Message(), "backoff", DurText(backoff)});
      if (!wait()) return;
    }
  } catch (...) {
    Logger->Error("Panic in (*lp2p.Switch).reconnectTo", {"panic", Caught(std::current_exception()).first});
  }
}

// Handles one incoming stream, which carries one message. An exception from any step is caught
// here and resets the stream, so it does not reach the host.
void Switch::handleStream(const host::StreamPtr& s) {
  const PeerID& peerID = s->RemotePeer();
  const std::string protocol = s->Protocol();
  if (!active_.load()) {
    Logger->Debug("Ignoring stream from inactive switch", {"peer_id", peerID.String(), "protocol", protocol});
    s->Reset();
    return;
  }
  try {
    auto entry = reactors_.getReactorWithProtocol(protocol);
    if (!entry) {
      Logger->Error("Unknown protocol descriptor", {"protocol", protocol});
      s->Reset();
      return;
    }
    const auto& [reactorName, proto] = *entry;
    const auto& ch = proto.descriptor;
    // Limits the payload to the channel's capacity. A negative capacity becomes 0 first, since a
    // cast to size_t would turn it into a huge limit.
    auto payload = StreamReadSizedClose(*s, static_cast<size_t>(std::max(0, ch.RecvMessageCapacity)));
    if (!payload) {
      Logger->Error("Failed to read payload", {"protocol", protocol, "err", payload.error().Message()});
      return;
    }
    auto peer = resolvePeer(peerID, s->RemoteAddr());
    if (!peer) {
      Logger->Error("Failed to resolve peer",
                    {"protocol", protocol, "peer_id", peerID.String(), "err", peer.error().Message()});
      return;
    }
    auto reactor = reactors_.GetByName(reactorName);
    // The filter is optional and sees the raw bytes before they are decoded, so a reactor can
    // refuse a message without the cost of parsing it. A refusal, like a failed decode below, also
    // drops the peer.
    if (auto* filter = dynamic_cast<engine::p2p::MsgBytesFilter*>(reactor.get())) {
      if (auto err = filter->FilterMsgBytes(ch.ID, *peer, *payload)) {
        Logger->Error("Rejected msg bytes by reactor filter",
                      {"peer_id", peerID.String(), "protocol", protocol, "err", err.Message()});
        StopPeerForError(*peer, err);
        return;
      }
    }
    auto msg = unmarshalProto(ch, *payload);
    if (!msg) {
      Logger->Error("Failed to unmarshal message", {"protocol", protocol, "err", msg.error().Message()});
      StopPeerForError(*peer, msg.error());
      return;
    }
    const std::string messageType = protoTypeName(**msg);
    const auto n = static_cast<double>(payload->size());
    metrics_->PeerReceiveBytesTotal->With({"peer_id", peerID.String(), "chID", fmt::format("{:#x}", ch.ID)})->Add(n);
    metrics_->MessageReceiveBytesTotal->With({"message_type", messageType})->Add(n);
    // Checked first so that the fields are not built for each message when debug logging is off.
    if (Logger->Enabled(engine::libs::log::Level::kDebug)) {
      Logger->Debug("Received stream envelope. Submitting to reactor",
                    {"peer_id", peerID.String(), "protocol", protocol, "message_type", messageType, "payload_len",
                     static_cast<int64_t>(payload->size())});
    }
    reactors_.Receive(reactorName, messageType, ch.Priority, engine::p2p::Envelope{*peer, *msg, ch.ID});
  } catch (...) {
    auto [what, stack] = Caught(std::current_exception());
    Logger->Error("Panic in (*lp2p.Switch).handleStream",
                  {"peer_id", peerID.String(), "protocol", protocol, "panic", what, "stack", stack});
    s->Reset();
  }
}

// Finds the peer behind a stream, or adds it when its first stream arrives.
fe::Result<std::shared_ptr<Peer>> Switch::resolvePeer(const PeerID& id, const host::Multiaddr& remote) {
  if (auto p = std::dynamic_pointer_cast<Peer>(peerSet_.Get(id.String()))) return p;
  host::AddrInfo info{id, {remote}};
  PeerAddOptions opts = addOptions(false, false, false);
  // A configured peer that connects to this node first still gets its configured flags, and its
  // configured addresses if there are any. Other peers get the remote address and no flags.
  if (auto bp = host_->BootstrapPeer(id)) {
    if (!bp->AddrInfo.Addrs.empty()) info = bp->AddrInfo;
    opts = addOptions(bp->Private, bp->Persistent, bp->Unconditional);
  }
  auto p = peerSet_.Add(info, opts);
  if (p) return *p;
  // Two first streams from one peer can both miss the lookup above; the one whose Add comes second
  // takes the peer that the first one added. The second lookup can still miss if the peer was
  // removed in between.
  if (fe::Is(p.error(), ErrPeerExists())) {
    if (auto present = std::dynamic_pointer_cast<Peer>(peerSet_.Get(id.String()))) return present;
    return fe::Fail(fe::Wrap(p.error(), "peer exists but not found"));
  }
  return fe::Fail(fe::Wrap(p.error(), "unable to add peer"));
}

// Removes a peer, tells the reactors, closes its connections and may schedule a reconnect. Null
// pointers and other peer types are ignored. If the removal fails, the later steps are skipped.
void Switch::StopPeerForError(const engine::p2p::PeerPtr& peerPtr, const std::any& reason) {
  auto peer = std::dynamic_pointer_cast<Peer>(peerPtr);
  if (!peer) return;
  PeerRemovalOptions ro;
  ro.Reason = reason;
  ro.OnAfterStop = [this](const std::shared_ptr<Peer>& p, const std::any& r) { reactors_.RemovePeer(p, r); };
  if (auto err = peerSet_.Remove(peer->ID(), ro)) {
    Logger->Error("Failed to remove peer", {"peer_id", peer->ID(), "err", err.Message()});
    return;
  }
  // Closing cannot fail on this host; false only says no connection was left
  // (a peer stopped because it became unreachable).
  (void)host_->Net().ClosePeer(peer->AddrInfo().ID);
  std::string why;
  // any_cast matches the exact type only, so a reason that is neither an Error nor a std::string
  // leaves the text empty.
  if (const auto* e = std::any_cast<fe::Error>(&reason)) why = e->Message();
  if (const auto* t = std::any_cast<std::string>(&reason)) why = *t;
  if (peer->IsPersistent()) {
    Logger->Debug("Will reconnect to peer", {"peer_id", peer->ID(), "err", why});
  } else if (auto [transient, ok] = engine::p2p::TransientErrorFromAny(reason); ok) {
    Logger->Debug("Will reconnect to peer after transient error",
                  {"peer_id", peer->ID(), "err", transient->Err.Message()});
  } else {
    return;
  }
  auto opts = addOptions(peer->IsPrivate(), peer->IsPersistent(), peer->IsUnconditional());
  // The address info and options are copied into the task, which may run long after the peer
  // object is gone.
  go([this, info = peer->AddrInfo(), opts] { reconnectPeer(info, 300s, opts); });
}

// Sends on one task per peer, so a slow peer holds up neither the caller nor the others. The tasks
// share the encoded bytes through a shared_ptr. Results are not reported, and two broadcasts have
// no fixed order between them.
void Switch::broadcast(const engine::p2p::Envelope& e, const char* method) {
  Logger->Debug(method, {"channel", static_cast<int>(e.ChannelID)});
  // Encoded once; a failed encoding reaches no peer, and each peer logs it.
  auto payload = e.Message ? marshalProto(*e.Message) : fe::Result<std::string>(fe::Fail(fe::New("no message")));
  auto bytes = std::make_shared<const std::string>(payload ? *payload : std::string());
  const std::string typeName = e.Message ? protoTypeName(*e.Message) : std::string();
  // Compares the characters; a plain == on two char pointers would compare addresses.
  const bool trySend = std::string_view(method) == "TryBroadcast";
  peerSet_.ForEach([&](const engine::p2p::PeerPtr& p) {
    auto peer = std::dynamic_pointer_cast<Peer>(p);
    if (!peer) return;
    go([peer, bytes, typeName, ch = e.ChannelID, trySend] {
      peer->SendPayload(ch, *bytes, typeName, trySend ? "TrySend" : "Send");
    });
  });
}

void Switch::OnStop() {
  Logger->Info("Stopping LibP2PSwitch");
  {
    // Set under the lock that sleepFor waits with, so no sleeper misses the wake-up. From here on
    // go starts no new tasks, which keeps the final list of threads complete.
    std::lock_guard l(tasksMu_);
    stopping_ = true;
    stopCv_.notify_all();
  }
  // First, so that no reactor's stop waits on a dial or a stream open: a
  // peer that left just before would hold it for the dial's whole time-out.
  host_->Net().CancelDials();
  reactors_.Stop();
  // No hook is given, so the reactors, already stopped, get no RemovePeer call for these peers.
  peerSet_.RemoveAll(PeerRemovalOptions{std::string("switch stopped"), nullptr});
  host_->Close();
  active_.store(false);
  std::vector<std::unique_ptr<task>> tasks;
  {
    std::lock_guard l(tasksMu_);
    // Moved out under the lock and joined without it, since tasks still ending may take tasksMu_.
    // The join comes last so that the cancelled dials and the closed host can first free tasks
    // blocked on the network.
    tasks = std::move(tasks_);
  }
  for (auto& t : tasks) t->thread.join();
}

}  // namespace engine::lp2p
