/*
 * Joins switches in one process through pairs of MemPeer objects, one on each side of a link. A
 * message sent on a peer is encoded by enqueue, waits in that peer's queue, and is taken by the
 * peer's own task in deliveryLoop, which calls deliver on the remote switch with the opposite peer
 * as the source. Removal goes through removePeer, which takes down both ends. Switches must be
 * running before Connect, and MemNetwork keeps the peers it made so that Stop can join their
 * tasks.
 */
#include "engine/p2p/memnet/memnet.h"

#include <google/protobuf/message.h>

#include <random>

#include "engine/p2p/errors.h"
#include "engine/proto/olvenar/envelope.h"

namespace engine::p2p::memnet {

namespace env = ::engine::proto::olvenar;

const Error ErrNotSupported = framework::errors::New("not supported by the in-memory switch");

namespace {

std::string reasonText(const std::any& reason) {
  if (const auto* e = std::any_cast<Error>(&reason)) return e->Message();
  if (const auto* s = std::any_cast<std::string>(&reason)) return *s;
  return reason.has_value() ? "unprintable reason" : "";
}

// The bytes a real connection would carry: the channel's envelope.
bool encode(const google::protobuf::Message& m, std::string* out) {
  if (env::IsEnvelope(m)) return m.SerializeToString(out);
  std::unique_ptr<google::protobuf::Message> copy(m.New());
  copy->CopyFrom(m);
  auto wrapped = env::WrapAny(std::move(copy));
  return wrapped->SerializeToString(out);
}

}  // namespace

// ---- network ----------------------------------------------------------------

MemNetwork::MemNetwork(Options opts) : opts_(opts) {}

MemNetwork::~MemNetwork() { Stop(); }

std::shared_ptr<MemSwitch> MemNetwork::AddSwitch(const ID& id) {
  auto sw = std::make_shared<MemSwitch>(this, id);
  std::lock_guard l(mu_);
  switches_[id] = sw;
  return sw;
}

std::shared_ptr<MemSwitch> MemNetwork::Switch(const ID& id) const {
  std::lock_guard l(mu_);
  auto it = switches_.find(id);
  return it == switches_.end() ? nullptr : it->second;
}

void MemNetwork::SetHook(DeliveryHook hook) {
  std::lock_guard l(mu_);
  hook_ = std::move(hook);
}

// Returns a copy, so deliver calls the hook without holding mu_ and a hook may itself call SetHook
// or Cut.
DeliveryHook MemNetwork::hook() const {
  std::lock_guard l(mu_);
  return hook_;
}

Error MemNetwork::Connect(const ID& a, const ID& b) {
  auto sa = Switch(a), sb = Switch(b);
  if (!sa || !sb || a == b) return framework::errors::Newf("cannot connect {} and {}", a, b);
  if (!sa->IsRunning() || !sb->IsRunning()) return framework::errors::New("switch not running");
  if (sa->peers_.Has(b) || sb->peers_.Has(a)) return framework::errors::Newf("duplicate peer ID {}", b);
  // Connect("a", "b") gives a's switch an outbound peer with ID b, and b's switch an inbound peer
  // with ID a.
  auto pa = std::make_shared<MemPeer>(sa.get(), b, true);
  auto pb = std::make_shared<MemPeer>(sb.get(), a, false);
  pa->other_ = pb;
  pa->remoteSwitch_ = sb.get();
  pb->other_ = pa;
  pb->remoteSwitch_ = sa.get();
  pa->SetLogger(sa->Logger);
  pb->SetLogger(sb->Logger);
  {
    std::lock_guard l(mu_);
    if (stopped_) return framework::errors::New("network stopped");
    allPeers_.push_back(pa);
    allPeers_.push_back(pb);
  }
  // InitPeer comes before the delivery tasks start, because Receive can be called for a peer once
  // they run. AddPeer waits until both peer sets hold the link.
  for (auto& r : sa->reactors()) r->InitPeer(pa);
  for (auto& r : sb->reactors()) r->InitPeer(pb);
  if (Error e = pa->Start()) return e;
  if (Error e = pb->Start()) return e;
  sa->peers_.add(pa);
  sb->peers_.add(pb);
  for (auto& r : sa->reactors()) r->AddPeer(pa);
  for (auto& r : sb->reactors()) r->AddPeer(pb);
  return {};
}

void MemNetwork::Cut(const ID& a, const ID& b) {
  auto sa = Switch(a), sb = Switch(b);
  if (!sa || !sb) return;
  // One side is enough, as removePeer goes on to the other end.
  if (auto p = sa->peers_.Get(b)) sa->StopPeerGracefully(p);
}

// Works from copies so that mu_ is free while switches stop and tasks are joined: a delivery task
// takes mu_ in hook(), and joining it under the lock could deadlock. A second call, such as the
// destructor's after an explicit Stop, finds no running switch and no task left to join.
void MemNetwork::Stop() {
  std::vector<std::shared_ptr<MemSwitch>> sws;
  std::vector<std::shared_ptr<MemPeer>> peers;
  {
    std::lock_guard l(mu_);
    stopped_ = true;
    for (auto& [id, sw] : switches_) sws.push_back(sw);
  }
  for (auto& sw : sws)
    if (sw->IsRunning()) (void)sw->Stop();
  {
    std::lock_guard l(mu_);
    peers = allPeers_;
  }
  for (auto& p : peers) {
    if (p->IsRunning()) (void)p->Stop();
    p->join();
  }
}

// ---- peer set ---------------------------------------------------------------

std::vector<PeerPtr> MemPeerSet::Copy() const {
  std::lock_guard l(mu_);
  return {list_.begin(), list_.end()};
}

void MemPeerSet::ForEach(const std::function<void(const PeerPtr&)>& fn) const {
  // Iterates over a snapshot with the lock released, so fn may call back into the set, and a peer
  // removed meanwhile may still be visited.
  for (auto& p : Copy()) fn(p);
}

PeerPtr MemPeerSet::Get(const ID& id) const {
  std::lock_guard l(mu_);
  for (auto& p : list_)
    if (p->ID() == id) return p;
  return nullptr;
}

bool MemPeerSet::Has(const ID& id) const { return Get(id) != nullptr; }

PeerPtr MemPeerSet::Random() const {
  std::lock_guard l(mu_);
  if (list_.empty()) return nullptr;
  thread_local std::mt19937 rng{std::random_device{}()};
  return list_[std::uniform_int_distribution<size_t>(0, list_.size() - 1)(rng)];
}

int MemPeerSet::Size() const {
  std::lock_guard l(mu_);
  return static_cast<int>(list_.size());
}

bool MemPeerSet::add(const std::shared_ptr<MemPeer>& p) {
  std::lock_guard l(mu_);
  for (auto& q : list_)
    if (q->ID() == p->ID()) return false;
  list_.push_back(p);
  return true;
}

// Matches the object, not the ID, so a late removal of an old peer leaves the new peer of a healed
// link in place.
bool MemPeerSet::remove(const MemPeer* p) {
  std::lock_guard l(mu_);
  for (auto it = list_.begin(); it != list_.end(); ++it)
    if (it->get() == p) {
      list_.erase(it);
      return true;
    }
  return false;
}

// ---- switch -----------------------------------------------------------------

// One task sends every asynchronous broadcast, in the order they came, so
// the caller never waits on a peer.
struct MemSwitch::broadcaster {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Envelope> jobs;
  bool closed = false;
  std::thread task;
};

MemSwitch::MemSwitch(MemNetwork* net, ID id)
    : BaseService(nullptr, "MemSwitch", static_cast<Switcher*>(this)), net_(net), id_(std::move(id)) {}

// Covers a switch whose OnStop did not join the task; destroying a std::thread that is still
// joinable ends the process.
MemSwitch::~MemSwitch() {
  if (bcast_ && bcast_->task.joinable()) {
    {
      std::lock_guard l(bcast_->mu);
      bcast_->closed = true;
    }
    bcast_->cv.notify_all();
    bcast_->task.join();
  }
}

ReactorPtr MemSwitch::AddReactor(const std::string& name, ReactorPtr reactor) {
  std::lock_guard l(mu_);
  // If two reactors claim one channel ID, the later one gets its messages.
  for (auto& d : reactor->GetChannels()) channels_[d.ID] = {d.FillDefaults(), reactor};
  reactors_.emplace_back(name, reactor);
  // Runs with mu_ held, so a reactor's SetSwitch must not call Reactor or other methods that take
  // this lock.
  reactor->SetSwitch(this);
  return reactor;
}

std::pair<ReactorPtr, bool> MemSwitch::Reactor(const std::string& name) const {
  std::lock_guard l(mu_);
  for (auto& [n, r] : reactors_)
    if (n == name) return {r, true};
  return {nullptr, false};
}

std::vector<ReactorPtr> MemSwitch::reactors() const {
  std::lock_guard l(mu_);
  std::vector<ReactorPtr> out;
  for (auto& [n, r] : reactors_) out.push_back(r);
  return out;
}

bool MemSwitch::channel(uint8_t id, ChannelDescriptor* desc, ReactorPtr* owner) const {
  std::lock_guard l(mu_);
  auto it = channels_.find(id);
  if (it == channels_.end()) return false;
  if (desc) *desc = it->second.first;
  if (owner) *owner = it->second.second;
  return true;
}

Error MemSwitch::OnStart() {
  bcast_ = std::make_unique<broadcaster>();
  bcast_->task = std::thread([this, b = bcast_.get()] {
    for (;;) {
      Envelope e;
      {
        std::unique_lock l(b->mu);
        b->cv.wait(l, [&] { return b->closed || !b->jobs.empty(); });
        // Tested before the queue is read, so broadcasts still waiting at shutdown are dropped.
        if (b->closed) return;
        e = std::move(b->jobs.front());
        b->jobs.pop_front();
      }
      for (auto& p : peers_.Copy()) p->Send(e);
    }
  });
  for (auto& r : reactors())
    if (Error err = r->Start()) return err;
  return {};
}

void MemSwitch::OnStop() {
  // Peers go first: stopping one wakes a Send that waits for room, so the broadcast task can
  // finish its job and the join below need not sit out the send timeout.
  for (auto& p : peers_.Copy()) StopPeerGracefully(p);
  for (auto& r : reactors())
    if (r->IsRunning()) (void)r->Stop();
  if (bcast_) {
    {
      std::lock_guard l(bcast_->mu);
      bcast_->closed = true;
    }
    bcast_->cv.notify_all();
    if (bcast_->task.joinable()) bcast_->task.join();
  }
}

void MemSwitch::BroadcastAsync(const Envelope& e) {
  if (!bcast_) return;
  {
    std::lock_guard l(bcast_->mu);
    if (bcast_->closed) return;
    bcast_->jobs.push_back(e);
  }
  bcast_->cv.notify_one();
}

void MemSwitch::TryBroadcast(const Envelope& e) {
  for (auto& p : peers_.Copy()) p->TrySend(e);
}

std::tuple<int, int, int> MemSwitch::NumPeers() const {
  int out = 0, in = 0;
  peers_.ForEach([&](const PeerPtr& p) { (p->IsOutbound() ? out : in)++; });
  return {out, in, 0};
}

void MemSwitch::MarkPeerAsGood(const PeerPtr& peer) {
  std::lock_guard l(mu_);
  ++good_[peer->ID()];
}

int MemSwitch::MarkedGood(const ID& id) const {
  std::lock_guard l(mu_);
  auto it = good_.find(id);
  return it == good_.end() ? 0 : it->second;
}

std::vector<std::pair<ID, std::string>> MemSwitch::StoppedForError() const {
  std::lock_guard l(mu_);
  return stopped_;
}

std::shared_ptr<MemPeer> MemSwitch::find(const Peer* p) const {
  for (auto& q : peers_.Copy())
    if (q.get() == p) return std::static_pointer_cast<MemPeer>(q);
  return nullptr;
}

void MemSwitch::StopPeerForError(const PeerPtr& peer, const std::any& reason) {
  auto p = find(peer.get());
  // A peer that has already left the set is neither logged nor recorded again.
  if (!p) return;
  Logger->Error("Stopping peer for error", {"peer", peer->String(), "err", reasonText(reason)});
  {
    std::lock_guard l(mu_);
    stopped_.emplace_back(peer->ID(), reasonText(reason));
  }
  removePeer(p, reason);
}

void MemSwitch::StopPeerGracefully(const PeerPtr& peer) {
  if (auto p = find(peer.get())) removePeer(p, std::any());
}

// Both ends go: a stopped peer is a closed connection.
void MemSwitch::removePeer(const std::shared_ptr<MemPeer>& peer, const std::any& reason) {
  // Only the call that takes the peer out of the set goes on. This also ends the recursion:
  // removing a's end calls b's switch, which calls back for a's end and finds it gone.
  if (!peers_.remove(peer.get())) return;
  if (peer->IsRunning()) (void)peer->Stop();
  for (auto& r : reactors()) r->RemovePeer(peer, reason);
  if (auto other = peer->other_.lock(); other && peer->remoteSwitch_) peer->remoteSwitch_->removePeer(other, std::any());
}

void MemSwitch::deliver(const std::shared_ptr<MemPeer>& src, uint8_t ch, const std::string& bytes) {
  ChannelDescriptor desc;
  ReactorPtr owner;
  if (!channel(ch, &desc, &owner)) {
    StopPeerForError(src, framework::errors::Newf("unknown channel {:X}", ch));
    return;
  }
  // A message of exactly the capacity passes: with a capacity of 100, 100 bytes are accepted and
  // 101 stop the peer.
  if (static_cast<int64_t>(bytes.size()) > desc.RecvMessageCapacity) {
    StopPeerForError(src, framework::errors::Newf("received message exceeds available capacity: {} < {}",
                                                  desc.RecvMessageCapacity, bytes.size()));
    return;
  }
  if (auto* filter = dynamic_cast<MsgBytesFilter*>(owner.get())) {
    if (Error err = filter->FilterMsgBytes(ch, src, bytes)) {
      StopPeerForError(src, err);
      return;
    }
  }
  std::shared_ptr<google::protobuf::Message> outer(desc.MessageType->New());
  if (!outer->ParseFromString(bytes)) {
    StopPeerForError(src, framework::errors::New("cannot decode message"));
    return;
  }
  // A hook's refusal loses just this message, while the failures around it stop the peer.
  // Unwrapping comes later so that the hook's changes reach the reactor.
  if (auto hook = net_->hook(); hook && !hook(src->ID(), id_, ch, *outer)) return;
  auto inner = env::UnwrapAny(*outer);
  if (!inner) {
    StopPeerForError(src, inner.error());
    return;
  }
  Envelope e;
  e.Src = src;
  e.ChannelID = ch;
  // The aliasing pointer refers to the inner message but shares ownership of outer, so the
  // envelope lives as long as a reactor holds the message.
  e.Message = std::shared_ptr<const google::protobuf::Message>(outer, *inner);
  owner->Receive(e);
}

// ---- peer -------------------------------------------------------------------

MemPeer::MemPeer(MemSwitch* local, p2p::ID remote_id, bool outbound)
    : BaseService(nullptr, "Peer", static_cast<Peer*>(this)),
      local_(local),
      remote_(std::move(remote_id)),
      outbound_(outbound) {}

MemPeer::~MemPeer() { join(); }

std::any MemPeer::Get(const std::string& key) const {
  std::lock_guard l(dataMu_);
  auto it = data_.find(key);
  return it == data_.end() ? std::any() : it->second;
}

void MemPeer::Set(const std::string& key, std::any value) {
  std::lock_guard l(dataMu_);
  data_[key] = std::move(value);
}

Error MemPeer::OnStart() {
  task_ = std::thread([this] { deliveryLoop(); });
  return {};
}

// Signals the task but does not join it, because a failed deliver can stop this peer from the
// peer's own delivery task.
void MemPeer::OnStop() {
  {
    std::lock_guard l(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

void MemPeer::join() {
  if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) task_.join();
}

bool MemPeer::Send(const Envelope& e) { return enqueue(e, true); }
bool MemPeer::TrySend(const Envelope& e) { return enqueue(e, false); }

bool MemPeer::enqueue(const Envelope& e, bool wait) {
  if (!IsRunning() || !e.Message) return false;
  ChannelDescriptor desc;
  if (!local_->channel(e.ChannelID, &desc, nullptr)) return false;
  std::string bytes;
  if (!encode(*e.Message, &bytes)) return false;
  std::unique_lock l(mu_);
  // Room is counted per channel: with a capacity of 1 and one message queued, TrySend fails at
  // once and Send waits, while another channel still accepts. A closed peer also counts as having
  // room, which releases waiting senders; the check after the wait then returns false.
  auto room = [&] { return closed_ || queued_[e.ChannelID] < desc.SendQueueCapacity; };
  if (wait) {
    if (!cv_.wait_for(l, local_->net_->opts_.SendTimeout, room)) return false;
  } else if (!room()) {
    return false;
  }
  if (closed_) return false;
  queue_.push_back({e.ChannelID, std::move(bytes)});
  ++queued_[e.ChannelID];
  l.unlock();
  // Waiting senders and the delivery task share cv_, so notify_one could wake the wrong one.
  cv_.notify_all();
  return true;
}

void MemPeer::deliveryLoop() {
  for (;;) {
    item it;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return closed_ || !queue_.empty(); });
      // Messages still queued when the peer stops are dropped.
      if (closed_) return;
      it = std::move(queue_.front());
      queue_.pop_front();
      --queued_[it.channel];
    }
    // The slot is freed when the message is taken, not when it is delivered, so a waiting Send can
    // go on now.
    cv_.notify_all();
    auto other = other_.lock();
    if (!other || !remoteSwitch_) continue;
    // The remote end may already be gone (a cut link); then nothing arrives.
    if (!other->IsRunning()) continue;
    remoteSwitch_->deliver(other, it.channel, it.bytes);
  }
}

}  // namespace engine::p2p::memnet
