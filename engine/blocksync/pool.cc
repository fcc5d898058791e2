#include "engine/blocksync/pool.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

namespace engine::blocksync {

namespace errors = framework::errors;

const Error ErrPeerTimeout = errors::New("peer did not send us anything");

std::string peerError::String() const { return fmt::format("error with peer {}: {}", peerID, err.Message()); }

namespace {
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
int64_t ns(Duration d) { return d.count(); }

// Waits on `cv` until `deadline` on the clock, or with no time limit when
// nothing is due: a timed wait for the largest deadline overflows inside the
// standard library and returns at once, so the loops waiting with it spun
// on the system clock while holding their lock most of the time.
void waitUntil(p2p::conn::Clock* clock, std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
               int64_t deadline) {
  if (deadline == kNever) {
    cv.wait(lk);
  } else {
    clock->WaitUntil(lk, cv, deadline);
  }
}
}  // namespace

// ---- requester ----

bool bpRequester::setBlock(types::BlockPtr block, std::shared_ptr<types::ExtendedCommit> ext, const PeerID& peer) {
  {
    std::lock_guard lk(mtx_);
    if (peer.empty() || (peer != peerID_ && peer != secondPeerID_)) return false;
    if (block_) return true;
    block_ = std::move(block);
    extCommit_ = std::move(ext);
    gotBlockFrom_ = peer;
    gotBlockTok_ = true;
  }
  // Woken here, the routine parks on the adding thread's time rather than
  // waking later on the pop, in the middle of the thread that applies.
  cv_.notify_all();
  return true;
}

types::BlockPtr bpRequester::getBlock() {
  std::lock_guard lk(mtx_);
  return block_;
}

std::pair<types::BlockPtr, PeerID> bpRequester::blockAndSender() {
  std::lock_guard lk(mtx_);
  return {block_, gotBlockFrom_};
}

std::shared_ptr<types::ExtendedCommit> bpRequester::getExtendedCommit() {
  std::lock_guard lk(mtx_);
  return extCommit_;
}

PeerID bpRequester::gotBlockFromPeerID() {
  std::lock_guard lk(mtx_);
  return gotBlockFrom_;
}

std::vector<PeerID> bpRequester::requestedFrom() {
  std::lock_guard lk(mtx_);
  std::vector<PeerID> out;
  if (!peerID_.empty()) out.push_back(peerID_);
  if (!secondPeerID_.empty()) out.push_back(secondPeerID_);
  return out;
}

bool bpRequester::didRequestFrom(const PeerID& peer) {
  std::lock_guard lk(mtx_);
  return !peer.empty() && (peer == peerID_ || peer == secondPeerID_);
}

bool bpRequester::reset(const PeerID& peer) {
  std::lock_guard lk(mtx_);
  bool removed = false;
  if (block_ && !peer.empty() && gotBlockFrom_ == peer) {
    block_.reset();
    extCommit_.reset();
    gotBlockFrom_.clear();
    pool_->numPending_.fetch_add(1);
    removed = true;
  }
  if (!peer.empty() && peerID_ == peer) {
    peerID_.clear();
  } else if (!peer.empty() && secondPeerID_ == peer) {
    secondPeerID_.clear();
  }
  return removed;
}

void bpRequester::redo(const PeerID& peer) {
  bool resume = false;
  {
    std::lock_guard lk(mtx_);
    redoPeers_.push_back(redoEvent{peer, generation_});
    redoTok_ = true;
    if (!running_ && !quit_) resume = running_ = true;
  }
  if (resume) {
    pool_->tasks_.Spawn([r = shared_from_this()] { r->run(); });
  } else {
    cv_.notify_all();
  }
}

void bpRequester::newHeight(int64_t h) {
  {
    std::lock_guard lk(mtx_);
    if (newHeightVal_) return;  // the one slot is taken: dropped
    // Holding its block, the routine would ignore it: not woken (each pop
    // would otherwise wake up to 50 tasks for nothing).
    if (block_) return;
    newHeightVal_ = h;
  }
  cv_.notify_all();
}

void bpRequester::Stop() {
  {
    std::lock_guard lk(mtx_);
    quit_ = true;
  }
  cv_.notify_all();
}

bool bpRequester::stopped() { return quit_ || !pool_->IsRunning(); }

void bpRequester::pickPeerAndSendRequest() {
  PeerID second;
  {
    std::lock_guard lk(mtx_);
    second = secondPeerID_;
  }
  PeerID picked;
  for (;;) {
    {
      std::lock_guard lk(mtx_);
      if (stopped()) return;
    }
    if (pool_->pickIncrAvailablePeer(height_, second, &picked)) break;
    pool_->Logger->Debug("No peers currently available; will retry shortly", {"height", height_});
    std::unique_lock lk(mtx_);
    const int64_t until = pool_->clock_->Now() + ns(kRequestInterval);
    while (!stopped() && pool_->clock_->Now() < until) pool_->clock_->WaitUntil(lk, cv_, until);
  }
  {
    std::lock_guard lk(mtx_);
    peerID_ = picked;
  }
  pool_->sendRequest(height_, picked);
}

bool bpRequester::pickSecondPeerAndSendRequest() {
  PeerID first;
  {
    std::lock_guard lk(mtx_);
    if (!secondPeerID_.empty()) return false;
    first = peerID_;
  }
  PeerID picked;
  if (!pool_->pickIncrAvailablePeer(height_, first, &picked)) return false;
  {
    std::lock_guard lk(mtx_);
    secondPeerID_ = picked;
  }
  pool_->sendRequest(height_, picked);
  return true;
}

void bpRequester::attempt() {
  {
    std::lock_guard lk(mtx_);
    gen_ = ++generation_;
  }
  pickPeerAndSendRequest();
  if (height_ - pool_->Height() < kMaxDiffForSecondPeer) pickSecondPeerAndSendRequest();
  retryAt_ = pool_->clock_->Now() + ns(kRequestRetrySeconds);
}

void bpRequester::requestRoutine() {
  attempt();
  run();
}

void bpRequester::run() {
  p2p::conn::Clock* clock = pool_->clock_;
  std::unique_lock lk(mtx_);
  // Resumed by a redo: a retry time that passed while parked came while the
  // block was held, when it does nothing but end the timer.
  if (gotBlock_ && clock->Now() >= retryAt_) retryAt_ = kNever;
  for (;;) {
    if (quit_) return;
    if (!pool_->IsRunning()) {
      quit_ = true;
      return;
    }
    if (gotBlockTok_) {
      gotBlockTok_ = false;
      gotBlock_ = true;
      continue;
    }
    if (newHeightVal_) {
      const int64_t h = *newHeightVal_;
      newHeightVal_.reset();
      if (!gotBlock_ && height_ - h < kMaxDiffForSecondPeer) {
        lk.unlock();
        if (pickSecondPeerAndSendRequest()) retryAt_ = clock->Now() + ns(kRequestRetrySeconds);
        lk.lock();
      }
      continue;
    }
    if (redoTok_) {
      redoTok_ = false;
      std::vector<redoEvent> events;
      events.swap(redoPeers_);
      lk.unlock();
      for (const redoEvent& e : events) {
        if (e.gen != gen_ || !didRequestFrom(e.peerID)) continue;
        if (reset(e.peerID)) gotBlock_ = false;
      }
      if (requestedFrom().empty()) attempt();
      lk.lock();
      continue;
    }
    if (clock->Now() >= retryAt_) {
      retryAt_ = kNever;
      if (!gotBlock_) {
        const PeerID first = peerID_, second = secondPeerID_;
        redoPeers_.clear();
        redoTok_ = false;
        lk.unlock();
        pool_->Logger->Debug("Retrying block request(s) after timeout",
                             {"height", height_, "peer", first, "secondPeerID", second});
        reset(first);
        reset(second);
        attempt();
        lk.lock();
      }
      continue;
    }
    if (gotBlock_) {
      // Holding its block, the routine waits only for a redo or the end of
      // its height: it parks, giving its thread back, and a redo resumes it.
      // Woken by the pop instead, it would take the applying thread's core
      // for a moment at every block.
      running_ = false;
      return;
    }
    waitUntil(clock, lk, cv_, retryAt_);
  }
}

// ---- pool ----

BlockPool::BlockPool(int64_t start, p2p::conn::Clock* clock)
    : BaseService(nullptr, "BlockPool", this),
      clock_(clock),
      startHeight_(start),
      syncTracker_(kNoBlockTimeout),
      height_(start) {}

BlockPool::~BlockPool() {
  Stop();
  tasks_.Wait();
}

Error BlockPool::OnStart() {
  {
    std::lock_guard lk(mtx_);
    startTime_ = clock_->Now();
  }
  tasks_.Spawn([this] { makeRequestersRoutine(); });
  tasks_.Spawn([this] { timerRoutine(); });
  return {};
}

void BlockPool::OnStop() {
  std::vector<std::shared_ptr<bpRequester>> reqs;
  {
    std::lock_guard lk(mtx_);
    stopping_ = true;
    for (auto& [h, r] : requesters_) reqs.push_back(r);
  }
  sleepCv_.notify_all();
  timerCv_.notify_all();
  for (auto& r : reqs) r->Stop();
}

Time BlockPool::now() {
  const auto wall = clock_->WallOf(clock_->Now());
  const int64_t n = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
  return Time::Unix(0, n);
}

bool BlockPool::sleep(Duration d) {
  std::unique_lock lk(mtx_);
  const int64_t until = clock_->Now() + ns(d);
  while (!stopping_ && clock_->Now() < until) clock_->WaitUntil(lk, sleepCv_, until);
  return !stopping_;
}

void BlockPool::makeRequestersRoutine() {
  for (;;) {
    int64_t started;
    {
      std::lock_guard lk(mtx_);
      if (stopping_) return;
      started = startTime_;
    }
    const int64_t elapsed = clock_->Now() - started;
    if (elapsed < ns(kStartDelay)) {
      if (!sleep(Duration(ns(kStartDelay) - elapsed))) return;
      continue;
    }
    size_t R, P;
    int64_t nextHeight, maxPeer;
    {
      std::lock_guard lk(mtx_);
      R = requesters_.size();
      P = peers_.size();
      nextHeight = height_ + static_cast<int64_t>(R);
      maxPeer = maxPeerHeight_;
    }
    if (R >= static_cast<size_t>(kMaxPendingRequestsPerPeer) * P) {
      if (!sleep(kRequestInterval)) return;
      removeTimedoutPeers();
    } else if (nextHeight > maxPeer) {
      if (!sleep(kRequestInterval)) return;
    } else {
      makeNextRequester(nextHeight);
      if (!sleep(kRequestInterval)) return;
    }
  }
}

void BlockPool::timerRoutine() {
  std::unique_lock lk(mtx_);
  while (!stopping_) {
    const int64_t t = clock_->Now();
    int64_t next = kNever;
    std::vector<std::pair<PeerID, libs::log::LoggerRef>> fired;
    for (auto& [id, p] : peers_) {
      if (!p->timerArmed) continue;
      if (p->timerDeadline <= t) {
        p->timerArmed = false;
        p->didTimeout = true;
        fired.emplace_back(id, p->logger);
      } else {
        next = std::min(next, p->timerDeadline);
      }
    }
    if (!fired.empty()) {
      lk.unlock();
      for (auto& [id, logger] : fired) {
        sendError(ErrPeerTimeout, id);
        logger->Error("SendTimeout", {"reason", ErrPeerTimeout, "timeout", fmt::format("{}s", 15)});
      }
      lk.lock();
      continue;
    }
    timerWaitingUntil_ = next;
    waitUntil(clock_, lk, timerCv_, next);
    timerWaitingUntil_ = kNotWaiting;
  }
}

void BlockPool::removeTimedoutPeers() {
  std::vector<PeerID> slow;
  {
    std::lock_guard lk(mtx_);
    std::vector<PeerID> ids;
    for (auto& [id, p] : peers_) ids.push_back(id);
    for (const PeerID& id : ids) {
      auto it = peers_.find(id);
      if (it == peers_.end()) continue;
      bpPeer& p = *it->second;
      if (!p.didTimeout && p.numPending > 0 && p.recvMonitor) {
        const int64_t rate = p.recvMonitor->GetStatus().CurRate;
        if (rate != 0 && rate < kMinRecvRate) {
          p.logger->Error("SendTimeout", {"peer", id, "reason", "peer is not sending us data fast enough", "curRate",
                                          fmt::format("{} KB/s", rate / 1024), "minRate",
                                          fmt::format("{} KB/s", kMinRecvRate / 1024)});
          p.didTimeout = true;
          slow.push_back(id);
        }
        p.curRate = rate;
      }
      if (p.didTimeout) removePeer(id);
    }
    for (auto it = bannedPeers_.begin(); it != bannedPeers_.end();) {
      if (!isPeerBanned(it->first)) {
        it = bannedPeers_.erase(it);
      } else {
        ++it;
      }
    }
    sortPeers();
  }
  for (const PeerID& id : slow) sendError(errors::New("peer is not sending us data fast enough"), id);
}

void BlockPool::sortPeers() {
  std::sort(sortedPeers_.begin(), sortedPeers_.end(), [](bpPeer* a, bpPeer* b) { return a->curRate > b->curRate; });
}

void BlockPool::sendError(Error err, const PeerID& peer) {
  if (!IsRunning()) return;
  errorsCh_.Send(peerError{std::move(err), peer}, nullptr, Quit());
}

bool BlockPool::sendRequest(int64_t height, const PeerID& peer) {
  if (!IsRunning()) return false;
  return requestsCh_.Send(BlockRequest{height, peer}, nullptr, Quit()) == framework::core::QueueWait::kDone;
}

void BlockPool::updateMaxPeerHeight() {
  int64_t max = 0;
  for (auto& [id, p] : peers_) {
    if ((height_ <= 0 || p->base <= height_) && p->height > max) max = p->height;
  }
  maxPeerHeight_ = max;
}

void BlockPool::removePeer(const PeerID& peer) {
  for (auto& [h, r] : requesters_) {
    if (r->didRequestFrom(peer)) r->redo(peer);
  }
  auto it = peers_.find(peer);
  if (it == peers_.end()) return;
  const int64_t h = it->second->height;
  auto s = std::find(sortedPeers_.begin(), sortedPeers_.end(), it->second.get());
  if (s != sortedPeers_.end()) sortedPeers_.erase(s);
  peers_.erase(it);
  if (h == maxPeerHeight_) updateMaxPeerHeight();
}

void BlockPool::banPeer(const PeerID& peer) {
  Logger->Debug("Banning peer", {peer});
  bannedPeers_[peer] = clock_->Now();
}

bool BlockPool::isPeerBanned(const PeerID& peer) {
  auto it = bannedPeers_.find(peer);
  if (it == bannedPeers_.end()) return false;
  return clock_->Now() - it->second < ns(kBanDuration);
}

bpPeer* BlockPool::pickIncrAvailablePeer(int64_t height, const PeerID& exclude, PeerID* picked) {
  std::lock_guard lk(mtx_);
  for (size_t i = 0; i < sortedPeers_.size();) {
    bpPeer* p = sortedPeers_[i];
    if (!exclude.empty() && p->id == exclude) {
      ++i;
      continue;
    }
    if (p->didTimeout) {
      removePeer(p->id);  // erases it from sortedPeers_ in place
      continue;
    }
    if (p->numPending < kMaxPendingRequestsPerPeer && p->base <= height && height <= p->height) {
      incrPending(*p);
      *picked = p->id;
      return p;
    }
    ++i;
  }
  return nullptr;
}

void BlockPool::makeNextRequester(int64_t nextHeight) {
  std::lock_guard lk(mtx_);
  if (stopping_) return;
  auto r = std::make_shared<bpRequester>(this, nextHeight);
  requesters_[nextHeight] = r;
  numPending_.fetch_add(1);
  tasks_.Spawn([r] { r->requestRoutine(); });
}

void BlockPool::incrPending(bpPeer& p) {
  if (p.numPending == 0) {
    p.recvMonitor = std::make_unique<libs::flowrate::Monitor>(std::chrono::seconds(1), std::chrono::seconds(40), clock_);
    p.recvMonitor->SetREMA(kInitialRecvRate);
    resetTimeout(p);
  }
  p.numPending++;
}

void BlockPool::decrPending(bpPeer& p, int64_t recvSize) {
  p.numPending--;
  if (p.numPending == 0) {
    p.timerArmed = false;
  } else {
    if (p.recvMonitor) p.recvMonitor->Update(static_cast<int>(std::min<int64_t>(recvSize, std::numeric_limits<int>::max())));
    resetTimeout(p);
  }
}

void BlockPool::resetTimeout(bpPeer& p) {
  p.timerArmed = true;
  p.timerDeadline = clock_->Now() + ns(kPeerTimeout);
  // Woken only for a deadline before the one it waits for: a timer moved
  // later fires no sooner, and a routine not waiting reads every timer
  // before it waits again.
  if (p.timerDeadline < timerWaitingUntil_) timerCv_.notify_all();
}

std::string BlockPool::Summary() {
  std::lock_guard lk(mtx_);
  std::string out = fmt::format("height {}, max peer height {}", height_, maxPeerHeight_);
  std::vector<PeerID> ids;
  for (const auto& [id, _] : peers_) ids.push_back(id);
  for (const auto& [id, _] : bannedPeers_)
    if (!peers_.contains(id)) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (const auto& id : ids) {
    out += "\n  peer " + id;
    if (auto it = peers_.find(id); it != peers_.end())
      out += fmt::format(" [{}..{}] pending {}", it->second->base, it->second->height, it->second->numPending);
    else
      out += " (not in the pool)";
    if (isPeerBanned(id)) out += " banned";
  }
  for (const auto& [h, r] : requesters_) {
    std::string from;
    for (const auto& p : r->requestedFrom()) from += (from.empty() ? "" : ",") + p;
    auto [block, sender] = r->blockAndSender();
    out += fmt::format("\n  requester {} asked {}: {}", h, from.empty() ? "nobody" : from,
                       block ? "block from " + sender : std::string("no block"));
  }
  return out;
}

std::tuple<int64_t, int32_t, int> BlockPool::GetStatus() {
  std::lock_guard lk(mtx_);
  return {height_, numPending_.load(), static_cast<int>(requesters_.size())};
}

int64_t BlockPool::Height() {
  std::lock_guard lk(mtx_);
  return height_;
}

int64_t BlockPool::MaxPeerHeight() {
  std::lock_guard lk(mtx_);
  return maxPeerHeight_;
}

bool BlockPool::HasPendingRequestFrom(const PeerID& peer) {
  std::lock_guard lk(mtx_);
  for (auto& [h, r] : requesters_) {
    if (r->didRequestFrom(peer)) return true;
  }
  return false;
}

bool BlockPool::IsCaughtUp() {
  std::lock_guard lk(mtx_);
  if (peers_.empty()) {
    Logger->Debug("Blockpool has no peers");
    return false;
  }
  const int64_t sinceStart = clock_->Now() - startTime_;
  const bool receivedBlockOrTimedOut = height_ > 0 || sinceStart > ns(kCaughtUpGrace);
  const bool ourChainIsLongest = maxPeerHeight_ == 0 || height_ >= maxPeerHeight_ - 1;
  if (receivedBlockOrTimedOut && ourChainIsLongest) return true;
  if (sinceStart < ns(kStartDelay)) return false;
  // The tracker knows nothing before its first block: an Enable that moved
  // the height must not count as progress.
  if (startHeight_ < height_ && syncTracker_.HasRecorded()) return syncTracker_.IsCaughtUpAt(now());
  return sinceStart >= ns(syncTracker_.NoBlockTimeout() + kStartDelay);
}

BlockPool::Peeked BlockPool::PeekTwoBlocks() {
  std::lock_guard lk(mtx_);
  Peeked out;
  // A banned sender's block stays in its requester until the requester's own
  // task drops it on the redo that follows the ban. Handed out meanwhile, a
  // pair that failed its check would be checked again, with the other height
  // perhaps refetched from an honest peer by then, and that peer blamed too.
  const auto usable = [&](bpRequester& r) {
    auto [block, from] = r.blockAndSender();
    return block && !isPeerBanned(from) ? block : nullptr;
  };
  if (auto it = requesters_.find(height_); it != requesters_.end()) {
    out.first = usable(*it->second);
    if (out.first) out.firstExtCommit = it->second->getExtendedCommit();
  }
  if (auto it = requesters_.find(height_ + 1); it != requesters_.end()) out.second = usable(*it->second);
  return out;
}

void BlockPool::PopRequest() {
  std::lock_guard lk(mtx_);
  auto it = requesters_.find(height_);
  if (it == requesters_.end()) {
    Logger->Error(fmt::format("Expected requester to pop, got nothing at height {}", height_));
    std::abort();
  }
  types::BlockPtr block = it->second->getBlock();
  const Time headerTime = block ? block->Header.Time : Time();
  it->second->Stop();
  requesters_.erase(it);
  height_++;
  syncTracker_.RecordBlock(headerTime, now());
  updateMaxPeerHeight();
  for (int64_t i = 0; i < kMaxDiffForSecondPeer && i < static_cast<int64_t>(requesters_.size()); ++i) {
    auto r = requesters_.find(height_ + i);
    if (r != requesters_.end()) r->second->newHeight(height_);
  }
}

Error BlockPool::AddBlock(const PeerID& peer, types::BlockPtr block, std::shared_ptr<types::ExtendedCommit> ext,
                          int64_t blockSize) {
  const int64_t height = block->Header.Height;
  if (ext && ext->Height != height) {
    Error err = errors::Newf("block height {} != extCommit height {}", height, ext->Height);
    sendError(err, peer);
    return err;
  }
  Error err;
  bool report = false;
  {
    std::lock_guard lk(mtx_);
    auto it = requesters_.find(height);
    if (it != requesters_.end()) {
      if (it->second->setBlock(block, ext, peer)) {
        numPending_.fetch_sub(1);
        if (auto p = peers_.find(peer); p != peers_.end()) decrPending(*p->second, blockSize);
        return {};
      }
      std::vector<PeerID> from = it->second->requestedFrom();
      err = errors::Newf("requested block #{} from [{}], not {}", height, fmt::join(from, " "), peer);
      report = true;
    } else if (height > height_ || height < startHeight_) {
      err = errors::Newf("peer sent us block #{} we didn't expect (current height: {}, start height: {})", height,
                         height_, startHeight_);
      report = true;
    } else {
      err = errors::Newf("got an already committed block #{} (possibly from the slow peer {})", height, peer);
    }
  }
  if (report) sendError(err, peer);
  return err;
}

void BlockPool::SetPeerRange(const PeerID& peer, int64_t base, int64_t height) {
  std::lock_guard lk(mtx_);
  auto it = peers_.find(peer);
  if (height < base) {
    Logger->Info("Peer reporting base greater than height", {"peer", peer, "base", base, "height", height});
    if (it != peers_.end()) removePeer(peer);
    banPeer(peer);
    return;
  }
  if (it != peers_.end()) {
    bpPeer& p = *it->second;
    if (base < p.base || height < p.height) {
      Logger->Info("Peer is reporting height/base that is lower than what it previously reported",
                   {"peer", peer, "height", height, "base", base, "prevHeight", p.height, "prevBase", p.base});
      removePeer(peer);
      banPeer(peer);
      return;
    }
    p.base = base;
    p.height = height;
  } else {
    if (isPeerBanned(peer)) {
      Logger->Debug("Ignoring banned peer", {"peer", peer});
      return;
    }
    auto p = std::make_unique<bpPeer>();
    p->id = peer;
    p->base = base;
    p->height = height;
    p->logger = Logger->With({"peer", peer});
    sortedPeers_.insert(sortedPeers_.begin(), p.get());
    peers_[peer] = std::move(p);
  }
  updateMaxPeerHeight();
}

void BlockPool::RemovePeer(const PeerID& peer) {
  std::lock_guard lk(mtx_);
  removePeer(peer);
}

PeerID BlockPool::RemovePeerAndRedoAllPeerRequests(int64_t height) {
  std::lock_guard lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return {};
  PeerID peer = it->second->gotBlockFromPeerID();
  if (peer.empty()) return {};
  removePeer(peer);
  banPeer(peer);
  return peer;
}

PeerID BlockPool::BanPeerOfBlock(int64_t height) {
  std::lock_guard lk(mtx_);
  auto it = requesters_.find(height);
  if (it == requesters_.end()) return {};
  PeerID peer = it->second->gotBlockFromPeerID();
  if (!peer.empty()) banPeer(peer);
  return peer;
}

void BlockPool::RedoRequestFrom(int64_t height, const PeerID& peer) {
  std::lock_guard lk(mtx_);
  auto it = requesters_.find(height);
  if (it != requesters_.end() && it->second->didRequestFrom(peer)) it->second->redo(peer);
}

bool BlockPool::IsPeerBanned(const PeerID& peer) {
  std::lock_guard lk(mtx_);
  return isPeerBanned(peer);
}

void BlockPool::SetHeight(int64_t height) {
  std::lock_guard lk(mtx_);
  height_ = height;
  updateMaxPeerHeight();
}

}  // namespace engine::blocksync
