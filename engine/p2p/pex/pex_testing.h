// Test doubles of the peer exchange: a peer that records what it is sent
// and reports a given listen address, and a switch that records stops and
// dials and answers NumPeers as told.
#ifndef ENGINE_P2P_PEX_PEX_TESTING_H_
#define ENGINE_P2P_PEX_PEX_TESTING_H_

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/p2p/conn/connection.h"
#include "engine/p2p/node_info.h"
#include "engine/p2p/p2p.h"
#include "engine/p2p/pex/addrbook.h"
#include "engine/p2p/pex/pex_reactor.h"
#include "olvenar/p2p/pex.pb.h"

namespace engine::p2p::pex::testing {

// Node info built from one given address, which supplies both the ID and the listen address it
// reports. Its two checks return an empty Error, which means success, so any other node counts as
// compatible.
class FakeInfo final : public p2p::NodeInfo {
 public:
  explicit FakeInfo(p2p::NetAddress self) : self_(std::move(self)) {}
  Error CompatibleWith(const p2p::NodeInfo&) const override { return {}; }
  p2p::ID ID() const override { return self_.ID; }
  framework::errors::Result<p2p::NetAddress> NetAddress() const override { return self_; }
  Error Validate() const override { return {}; }

 private:
  p2p::NetAddress self_;
};

// Keeps two addresses apart: self_ supplies the ID and, through info_, the reported listen
// address, while socket_ supplies the remote address and IP. Giving the two different hosts or
// ports lets a test tell which one the tested code used. Start, Stop, IsRunning and Quit go to the
// real BaseService, so a new peer has to be started before it counts as running.
class FakePeer final : public Peer, public libs::service::BaseService {
 public:
  // Peer is the first base and so already constructed when the cast hands it to BaseService;
  // swapping the two bases would change that order.
  FakePeer(const NetAddress& self, bool outbound, const NetAddress& socket)
      : BaseService(nullptr, "Peer", static_cast<Peer*>(this)),
        self_(self),
        outbound_(outbound),
        socket_(std::make_shared<const NetAddress>(socket)),
        info_(std::make_shared<FakeInfo>(self)) {}
  Error CloseConn() override { return {}; }
  // Sets the flag that Flushed reports and does nothing else: the service keeps running until Stop
  // is called.
  void FlushStop() override {
    std::lock_guard g(mu_);
    flushed_ = true;
  }
  // Set drops its value, so this gives an empty any even for a key that was just set.
  std::any Get(const std::string&) const override { return {}; }
  bool GetRemovalFailed() const override { return false; }
  p2p::ID ID() const override { return self_.ID; }
  bool IsOutbound() const override { return outbound_; }
  bool IsPersistent() const override { return persistent; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return info_; }
  Error OnReset() override { return {}; }
  Error OnStart() override { return {}; }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::string RemoteAddr() const override { return socket_->DialString(); }
  std::string RemoteIP() const override { return socket_->IP.String(); }
  Error Reset() override { return {}; }
  // Records the message whether or not the peer is running, and reports success. Holding the
  // shared pointer keeps the message alive after the envelope is gone.
  bool Send(const Envelope& e) override {
    std::lock_guard g(mu_);
    sent_.push_back(e.Message);
    return true;
  }
  void Set(const std::string&, std::any) override {}
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  void SetRemovalFailed() override {}
  std::shared_ptr<const NetAddress> SocketAddr() const override { return socket_; }
  Error Start() override { return BaseService::Start(); }
  // Builds a fresh status at each call, so a changed duration shows up in the next one.
  std::shared_ptr<const ConnectionStatus> Status() const override {
    auto st = std::make_shared<ConnectionStatus>();
    st->Duration = duration;
    return st;
  }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return "Peer{" + self_.ID + "}"; }
  // Recorded like a Send, so a test cannot tell the two apart, and a full queue is never
  // simulated.
  bool TrySend(const Envelope& e) override { return Send(e); }

  // What the peer was sent: the PexAddrs lists and the number of requests.
  std::vector<std::vector<std::string>> Lists() const {
    std::lock_guard g(mu_);
    std::vector<std::vector<std::string>> out;
    // Messages of other types are skipped, but an address message without entries still yields an
    // empty list. After a request, a message with a and b, and an empty one, the result is {{a,
    // b}, {}} and Requests gives 1.
    for (const auto& m : sent_) {
      if (const auto* a = dynamic_cast<const olvenar::p2p::PexAddrs*>(m.get())) {
        std::vector<std::string> l;
        for (const auto& x : a->addrs()) l.push_back(x.id());
        out.push_back(std::move(l));
      }
    }
    return out;
  }
  int Requests() const {
    std::lock_guard g(mu_);
    int n = 0;
    for (const auto& m : sent_) n += dynamic_cast<const olvenar::p2p::PexRequest*>(m.get()) ? 1 : 0;
    return n;
  }
  bool Flushed() const {
    std::lock_guard g(mu_);
    return flushed_;
  }

  // This and duration are read without the mutex, so set them before other threads use the peer.
  bool persistent = false;
  std::chrono::nanoseconds duration{0};

 private:
  NetAddress self_;
  bool outbound_;
  std::shared_ptr<const NetAddress> socket_;
  std::shared_ptr<FakeInfo> info_;
  // Guards sent_ and flushed_; mutable because the const readers lock it too.
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<const google::protobuf::Message>> sent_;
  bool flushed_ = false;
};

// A growing list of peers in the order they were added. The readers work on a copy taken under the
// lock, so peer methods and callbacks run with the lock released.
class FakePeerSet final : public IPeerSet {
 public:
  std::vector<PeerPtr> Copy() const override {
    std::lock_guard g(mu_);
    return peers_;
  }
  void ForEach(const std::function<void(const PeerPtr&)>& fn) const override {
    // Because the loop walks a copy, fn may call Add or Get on this set without a deadlock; a peer
    // added meanwhile is not visited.
    for (auto& p : Copy()) fn(p);
  }
  // With two peers of one ID the one added first is found, and an unknown ID gives null.
  PeerPtr Get(const p2p::ID& id) const override {
    for (auto& p : Copy())
      if (p->ID() == id) return p;
    return nullptr;
  }
  bool Has(const p2p::ID& id) const override { return Get(id) != nullptr; }
  // Not random at all: the first peer added, or null for an empty set, which keeps tests
  // repeatable.
  PeerPtr Random() const override {
    auto c = Copy();
    return c.empty() ? nullptr : c[0];
  }
  int Size() const override { return static_cast<int>(Copy().size()); }
  // Does not look for duplicates, so adding one peer twice makes Size 2. The pointer must not be
  // null, since Get calls ID on the entries.
  void Add(PeerPtr p) {
    std::lock_guard g(mu_);
    peers_.push_back(std::move(p));
  }

 private:
  mutable std::mutex mu_;
  std::vector<PeerPtr> peers_;
};

// Answers from its public fields and writes down what it is asked to do. Stops and dials are
// recorded as text and have no effect on the peer set: a peer "stopped" here keeps running and
// stays in peers until the test itself acts.
class FakeSwitch final : public Switcher, public libs::service::BaseService {
 public:
  FakeSwitch() : BaseService(nullptr, "Switch", static_cast<Switcher*>(this)) {}
  Error AddPersistentPeers(const std::vector<std::string>&) override { return {}; }
  Error AddPrivatePeerIDs(const std::vector<std::string>&) override { return {}; }
  // Hands the reactor back without storing it or calling SetSwitch on it, so a test has to connect
  // the two itself, and Reactor finds nothing afterwards.
  ReactorPtr AddReactor(const std::string&, ReactorPtr r) override { return r; }
  Error AddUnconditionalPeerIDs(const std::vector<std::string>&) override { return {}; }
  void BroadcastAsync(const Envelope&) override {}
  Error DialPeerWithAddress(const NetAddress& addr) override {
    // The callback is copied under the lock and called after its release, so it may call Dials or
    // another locking method of this switch. Without a callback the dial succeeds, but no peer is
    // added.
    std::function<Error(const NetAddress&)> fn;
    {
      std::lock_guard g(mu_);
      dials_.push_back(addr.String());
      fn = dial;
    }
    return fn ? fn(addr) : Error();
  }
  Error DialPeersAsync(const std::vector<std::string>&) override { return {}; }
  bool IsDialingOrExistingAddress(const NetAddress& addr) const override {
    std::lock_guard g(mu_);
    // Looks at the ID alone; another ID at the same IP is not taken for an existing address.
    return existing.count(addr.ID) > 0;
  }
  bool IsPeerPersistent(const NetAddress& addr) const override {
    std::lock_guard g(mu_);
    return persistentIDs.count(addr.ID) > 0;
  }
  bool IsPeerUnconditional(const p2p::ID&) const override { return false; }
  bool IsRunning() const override { return BaseService::IsRunning(); }
  libs::log::LoggerRef Log() const override { return Logger; }
  void MarkPeerAsGood(const PeerPtr&) override {}
  int MaxNumOutboundPeers() const override { return maxOutbound; }
  std::shared_ptr<const p2p::NodeInfo> NodeInfo() const override { return nullptr; }
  std::tuple<int, int, int> NumPeers() const override {
    std::lock_guard g(mu_);
    // Counting inside a const method is why the counter is mutable. A test can watch it to see
    // that the reactor has looked at the peer numbers again.
    ++numPeersCalls_;
    return numPeers;
  }
  Error OnReset() override { return {}; }
  Error OnStart() override { return {}; }
  void OnStop() override {}
  const IPeerSet& Peers() const override { return peers; }
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  std::pair<ReactorPtr, bool> Reactor(const std::string&) const override { return {nullptr, false}; }
  void RemoveReactor(const std::string&, const ReactorPtr&) override {}
  Error Reset() override { return {}; }
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  // Writes "ID: message" when the reason holds exactly an Error, and "ID: ?" for any other type,
  // including a plain string. A graceful stop gives "ID: graceful" in the same list, so the order
  // among both kinds is kept.
  void StopPeerForError(const PeerPtr& p, const std::any& reason) override {
    std::lock_guard g(mu_);
    const auto* err = std::any_cast<Error>(&reason);
    stops_.push_back(p->ID() + ": " + (err ? err->Message() : std::string("?")));
  }
  void StopPeerGracefully(const PeerPtr& p) override {
    std::lock_guard g(mu_);
    stops_.push_back(p->ID() + ": graceful");
  }
  std::string String() const override { return "FakeSwitch"; }
  void TryBroadcast(const Envelope&) override {}

  std::vector<std::string> Stops() const {
    std::lock_guard g(mu_);
    return stops_;
  }
  std::vector<std::string> Dials() const {
    std::lock_guard g(mu_);
    return dials_;
  }
  int NumPeersCalls() const {
    std::lock_guard g(mu_);
    return numPeersCalls_;
  }

  // Set before the reactor runs.
  std::tuple<int, int, int> numPeers{0, 0, 0};
  int maxOutbound = 10;
  // Both sets hold IDs, which are compared with the ID of the address asked about.
  std::set<p2p::ID> existing, persistentIDs;
  // Decides the result of a dial; left empty, dials succeed.
  std::function<Error(const NetAddress&)> dial;
  FakePeerSet peers;

 private:
  mutable std::mutex mu_;
  mutable int numPeersCalls_ = 0;
  std::vector<std::string> stops_, dials_;
};

// A book that records the biases of PickAddress and counts ReinstateBadPeers.
class CountingBook final : public AddrBook {
 public:
  // Forwards to the wrapped book and notes calls that come through this wrapper; calls the book
  // makes on itself are not seen.
  explicit CountingBook(std::shared_ptr<addrBook> b) : b_(std::move(b)) {}
  Error AddAddress(const NetAddress& a, const NetAddress& s) override { return b_->AddAddress(a, s); }
  Error AddAddress(const NetAddressPtr& a, const NetAddressPtr& s) override { return b_->AddAddress(a, s); }
  void AddOurAddress(const NetAddress& a) override { b_->AddOurAddress(a); }
  void AddPrivateIDs(const std::vector<std::string>& ids) override { b_->AddPrivateIDs(ids); }
  bool HasAddress(const NetAddress& a) override { return b_->HasAddress(a); }
  void MarkGood(const p2p::ID& id) override { b_->MarkGood(id); }
  bool OurAddress(const NetAddress& a) override { return b_->OurAddress(a); }
  void RemoveAddress(const NetAddress& a) override { b_->RemoveAddress(a); }
  void Save() override { b_->Save(); }
  bool Empty() override { return b_->Empty(); }
  std::vector<NetAddressPtr> GetSelection() override { return b_->GetSelection(); }
  std::vector<NetAddressPtr> GetSelectionWithBias(int bias) override { return b_->GetSelectionWithBias(bias); }
  bool IsBanned(const NetAddress& a) override { return b_->IsBanned(a); }
  bool IsGood(const NetAddress& a) override { return b_->IsGood(a); }
  void MarkAttempt(const NetAddress& a) override { b_->MarkAttempt(a); }
  void MarkBad(const NetAddress& a, std::chrono::nanoseconds t) override { b_->MarkBad(a, t); }
  bool NeedMoreAddrs() override { return b_->NeedMoreAddrs(); }
  NetAddressPtr PickAddress(int bias) override {
    {
      // Noted before the book is asked, so a pick that finds no address counts as well. The lock
      // is released first and is never held while the book works.
      std::lock_guard g(mu_);
      picks.push_back(bias);
    }
    return b_->PickAddress(bias);
  }
  void ReinstateBadPeers() override {
    {
      std::lock_guard g(mu_);
      ++reinstates;
    }
    b_->ReinstateBadPeers();
  }
  int Size() override { return b_->Size(); }
  // The service state is the wrapped book's own: starting this object starts that book, and there
  // is no second running flag.
  bool IsRunning() const override { return b_->IsRunning(); }
  Error OnReset() override { return b_->OnReset(); }
  Error OnStart() override { return b_->OnStart(); }
  void OnStop() override { b_->OnStop(); }
  framework::core::NotificationRef Quit() const override { return b_->Quit(); }
  Error Reset() override { return b_->Reset(); }
  void SetLogger(libs::log::LoggerRef l) override { b_->SetLogger(std::move(l)); }
  Error Start() override { return b_->Start(); }
  Error Stop() override { return b_->Stop(); }
  std::string String() const override { return b_->String(); }

  // Public so that a test can hold it while reading picks and reinstates, which another thread may
  // be changing.
  std::mutex mu_;
  std::vector<int> picks;
  int reinstates = 0;

 private:
  std::shared_ptr<addrBook> b_;
};

}  // namespace engine::p2p::pex::testing

#endif  // ENGINE_P2P_PEX_PEX_TESTING_H_
