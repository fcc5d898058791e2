#include "engine/p2p/peer.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <google/protobuf/message.h>

#include <utility>

#include "engine/p2p/conn/secret_connection.h"
#include "engine/libs/net/socket.h"
#include "engine/p2p/key.h"
#include "engine/proto/olvenar/envelope.h"
#include "framework/errors/panic.h"

namespace engine::p2p {

namespace fe = framework::errors;
namespace net = engine::libs::net;
namespace env = engine::proto::olvenar;

namespace {

// Callbacks running plus connections being closed on a thread of their
// own. A callback counts until it returns, and a release inside it counts
// before the callback stops counting, so the figure never touches zero
// between a callback that releases its peer and the end of that release.
std::atomic<int> releasesInFlight{0};

// How deep this thread is in a connection's callbacks. A peer released
// there (its last reference held by the callback) must not join the
// connection's routines from one of them.
thread_local int callbackDepth = 0;

struct CallbackScope {
  CallbackScope() {
    ++callbackDepth;
    releasesInFlight.fetch_add(1);
  }
  ~CallbackScope() {
    releasesInFlight.fetch_sub(1);
    --callbackDepth;
  }
};

// A process that ends while a connection is still being released on a
// thread of its own would destroy, under that thread, the globals its
// routines still read (the stream's errors): the end waits, a few seconds
// at most, for those releases. Built with the first peer, so it goes before
// any global built ahead of main.
struct ReleasesDrainedAtExit {
  ~ReleasesDrainedAtExit() {
    // An exit from inside a callback counts this thread's own scopes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (releasesInFlight.load() > callbackDepth && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

void DrainReleasesAtExit() { static ReleasesDrainedAtExit drain; }

}  // namespace

std::string peerConn::RemoteIP(const net::IPResolver& resolver) const {
  if (!ip.empty()) return ip.String();
  auto hp = net::SplitHostPort(conn->RemoteAddr());
  if (!hp) return "";
  if (auto literal = net::IP::Parse(hp->first)) return literal->String();
  auto ips = resolver.LookupIP(hp->first);
  if (!ips || ips->empty()) return "";
  return ips->front().String();
}

p2p::ID peerConn::ID() const {
  const auto* sc = dynamic_cast<const conn::SecretConnection*>(conn.get());
  if (sc == nullptr || !sc->RemotePubKey()) return "";
  return PubKeyToID(*sc->RemotePubKey());
}

fe::Result<NetAddress> SelfReportedAddress(const Peer& p) {
  if (const auto* tcp = dynamic_cast<const peer*>(&p); tcp != nullptr && tcp->SelfReportedAddr()) {
    return *tcp->SelfReportedAddr();
  }
  auto ni = p.NodeInfo();
  if (!ni) return fe::Fail(fe::New("peer has no node info"));
  return ni->NetAddress();
}

PeerOption PeerMetrics(MetricsPtr metrics) {
  return [metrics = std::move(metrics)](peer& p) { p.metrics_ = metrics; };
}

peer::peer(peerConn pc, std::shared_ptr<const DefaultNodeInfo> nodeInfo,
           std::shared_ptr<const ReactorsByCh> reactorsByCh, std::shared_ptr<const MsgTypeByChID> msgTypeByChID,
           std::shared_ptr<metricsLabelCache> mlc)
    : BaseService(nullptr, "Peer", static_cast<Peer*>(this)),
      peerConn_(std::move(pc)),
      nodeInfo_(std::move(nodeInfo)),
      reactorsByCh_(std::move(reactorsByCh)),
      msgTypeByChID_(std::move(msgTypeByChID)),
      metrics_(NopMetrics()),
      mlc_(std::move(mlc)) {
  for (unsigned char ch : nodeInfo_->Channels.Bytes()) channels_[ch] = true;
}

std::shared_ptr<peer> newPeer(peerConn pc, conn::MConnConfig mConfig, std::shared_ptr<const DefaultNodeInfo> nodeInfo,
                              std::shared_ptr<const ReactorsByCh> reactorsByCh,
                              std::shared_ptr<const MsgTypeByChID> msgTypeByChID,
                              const std::vector<ChannelDescriptor>& chDescs, PeerErrorFunc onPeerError,
                              std::shared_ptr<metricsLabelCache> mlc, std::vector<PeerOption> options) {
  DrainReleasesAtExit();
  std::shared_ptr<conn::NetConn> c = pc.conn;
  std::shared_ptr<peer> p(
      new peer(std::move(pc), std::move(nodeInfo), std::move(reactorsByCh), std::move(msgTypeByChID), std::move(mlc)));
  std::weak_ptr<peer> weak = p;
  p->mconn_ = std::make_unique<conn::MConnection>(
      std::move(c), chDescs,
      [weak](uint8_t chID, std::string_view msgBytes) {
        CallbackScope scope;
        // Held to the end of the call: the envelope handed to the reactor
        // may hold the last other reference (the switch removed the peer
        // meanwhile), and the peer must not go while its receive path runs.
        // Released while the scope still counts, so its teardown goes to
        // another thread.
        auto self = weak.lock();
        if (self) self->onReceive(chID, msgBytes);
      },
      [weak, onPeerError = std::move(onPeerError)](const Error& err) {
        CallbackScope scope;
        if (auto self = weak.lock(); self && onPeerError) onPeerError(self, std::any(err));
      },
      std::move(mConfig));
  for (auto& opt : options) opt(*p);
  const p2p::ID id = p->ID();
  for (int ch = 0; ch < 256; ++ch) {
    if (!p->channels_[ch]) continue;
    p->sendPeerBytes_[ch] = p->metrics_->PeerSendBytesTotal->With({"peer_id", id, "chID", fmt::format("{:#x}", ch)});
  }
  return p;
}

int PeerReleasesInFlight() { return releasesInFlight.load(); }

peer::~peer() {
  {
    std::lock_guard lock(reporterMtx_);
    reporterQuit_ = true;
  }
  reporterCv_.notify_all();
  if (reporter_.joinable()) reporter_.join();
  // The connection's routines are joined before any member they read goes.
  if (callbackDepth > 0) {
    releasesInFlight.fetch_add(1);
    std::thread([m = std::move(mconn_)]() mutable {
      m.reset();
      releasesInFlight.fetch_sub(1);
    }).detach();
  } else {
    mconn_.reset();
  }
}

Error peer::OnStart() {
  if (Error e = mconn_->Start()) return e;
  reporter_ = std::thread([this] { metricsReporter(); });
  return {};
}

void peer::OnStop() {
  if (Error e = mconn_->Stop()) Logger->Debug("Error while stopping peer", {"err", e});
  {
    std::lock_guard lock(reporterMtx_);
    reporterQuit_ = true;
  }
  reporterCv_.notify_all();
}

void peer::metricsReporter() {
  const auto gauge = metrics_->PeerSendQueueSize->With({"peer_id", ID()});
  std::unique_lock lock(reporterMtx_);
  while (!reporterCv_.wait_for(lock, kMetricsTickerDuration, [&] { return reporterQuit_; })) {
    lock.unlock();
    int sendQueueSize = 0;
    for (const auto& ch : mconn_->Status().Channels) sendQueueSize += ch.SendQueueSize;
    gauge->Set(sendQueueSize);
    lock.lock();
  }
}

void peer::SetLogger(libs::log::LoggerRef l) {
  BaseService::SetLogger(l);
  mconn_->SetLogger(std::move(l));
}

std::string peer::String() const {
  return fmt::format("Peer{{{} {} {}}}", mconn_->String(), ID(), peerConn_.outbound ? "out" : "in");
}

std::shared_ptr<const ConnectionStatus> peer::Status() const {
  return std::make_shared<const ConnectionStatus>(mconn_->Status());
}

bool peer::CanSend(uint8_t chID) {
  if (!IsRunning()) return false;
  return mconn_->CanSend(chID);
}

bool peer::Send(const Envelope& e) { return send(e.ChannelID, e.Message, true); }
bool peer::TrySend(const Envelope& e) { return send(e.ChannelID, e.Message, false); }

Metrics::Counter peer::messageCounter(const google::protobuf::Message& msg, bool receive) {
  auto& cache = receive ? recvMsgBytes_ : sendMsgBytes_;
  const auto* d = msg.GetDescriptor();
  if (auto it = cache.find(d); it != cache.end()) return it->second;
  const auto& base = receive ? metrics_->MessageReceiveBytesTotal : metrics_->MessageSendBytesTotal;
  auto bound = base->With({"message_type", mlc_->ValueToMetricLabel(msg)});
  cache.emplace(d, bound);
  return bound;
}

bool peer::send(uint8_t chID, const std::shared_ptr<const google::protobuf::Message>& msg, bool wait) {
  if (!IsRunning()) return false;
  if (!channels_[chID] || !msg) return false;
  Metrics::Counter msgBytes;
  {
    std::lock_guard lock(sendMtx_);
    msgBytes = messageCounter(*msg, false);  // the label of the message before wrapping
  }
  std::string bytes;
  bool encoded;
  if (const auto* w = dynamic_cast<const Wrapper*>(msg.get())) {
    auto wrapped = w->Wrap();
    encoded = wrapped && wrapped->SerializeToString(&bytes);
  } else if (env::IsEnvelope(*msg)) {
    encoded = msg->SerializeToString(&bytes);
  } else {
    std::unique_ptr<google::protobuf::Message> copy(msg->New());
    copy->CopyFrom(*msg);
    encoded = env::WrapAny(std::move(copy))->SerializeToString(&bytes);
  }
  if (!encoded) {
    Logger->Error("marshaling message to send", {"error", "cannot encode " + msg->GetTypeName()});
    return false;
  }
  const double n = static_cast<double>(bytes.size());
  const bool queued = wait ? mconn_->Send(chID, std::move(bytes)) : mconn_->TrySend(chID, std::move(bytes));
  if (queued) {
    sendPeerBytes_[chID]->Add(n);
    msgBytes->Add(n);
  }
  return queued;
}

void peer::onReceive(uint8_t chID, std::string_view msgBytes) {
  std::shared_ptr<peer> self = weak_from_this().lock();
  if (!self) return;  // being destroyed
  auto owner = reactorsByCh_->find(chID);
  auto proto = msgTypeByChID_->find(chID);
  if (owner == reactorsByCh_->end() || proto == msgTypeByChID_->end() || !proto->second) {
    throw fe::Panic(fmt::format("Unknown channel {:X}", chID));
  }
  Reactor* reactor = owner->second.get();
  recvChannel& rc = recv_[chID];
  if (rc.reactor != reactor) {
    rc.reactor = reactor;
    rc.filter = dynamic_cast<MsgBytesFilter*>(reactor);
  }
  if (!rc.peerBytes) {
    rc.label = fmt::format("{:#x}", chID);
    rc.peerBytes = metrics_->PeerReceiveBytesTotal->With({"peer_id", ID(), "chID", rc.label});
  }
  if (rc.filter != nullptr) {
    if (Error err = rc.filter->FilterMsgBytes(chID, self, msgBytes)) {
      throw fe::Panic(fe::Wrapf(err, "rejected msg on chID {:#x} from {}", chID, ID()));
    }
  }
  std::shared_ptr<google::protobuf::Message> outer(proto->second->New());
  if (!outer->ParseFromArray(msgBytes.data(), static_cast<int>(msgBytes.size()))) {
    throw fe::Panic(fe::Newf("unmarshaling message: {} into type: {}", "proto: cannot parse invalid wire-format data",
                             proto->second->GetTypeName()));
  }
  std::shared_ptr<const google::protobuf::Message> msg;
  if (const auto* u = dynamic_cast<const Unwrapper*>(outer.get())) {
    auto inner = u->Unwrap();
    if (!inner) throw fe::Panic(fe::Newf("unwrapping message: {}", inner.error().Message()));
    msg = *inner;
  } else {
    auto inner = env::UnwrapAny(*outer);
    if (!inner) throw fe::Panic(fe::Newf("unwrapping message: {}", inner.error().Message()));
    msg = std::shared_ptr<const google::protobuf::Message>(outer, *inner);
  }
  const double n = static_cast<double>(msgBytes.size());
  rc.peerBytes->Add(n);
  messageCounter(*msg, true)->Add(n);
  Envelope e;
  e.Src = std::move(self);
  e.Message = std::move(msg);
  e.ChannelID = chID;
  reactor->Receive(e);
}

}  // namespace engine::p2p
