/*
 * Stores tree nodes, fast-index entries, version roots and the storage version in a key-value
 * database. Node and fast-node reads try a cache first and then the database, under mtx_. Writes
 * gather in batch_ until Commit writes them and then moves latestVersion_ and the fast-node cache
 * together. Where writeMtx_ and mtx_ are both held, writeMtx_ is taken first. What the caches drop
 * collects in released_ and goes to a background thread, so that freeing it happens outside mtx_.
 */
#include "varnel/nodedb.h"

#include <algorithm>
#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "varnel/keyformat.h"

namespace varnel {

namespace errors = framework::errors;
using framework::core::HexLower;
using framework::core::HexUpper;
using framework::core::LogField;

const Error ErrNodeMissingNodeKey = errors::New("node does not have a nodeKey");
const Error ErrVersionDoesNotExist = errors::New("version does not exist");

namespace {
const Error& errInvalidFastStorageVersion() {
  static const Error e = errors::Newf(
      "fast storage version must be in the format <storage version>{}<latest fast cache version>", "-");
  return e;
}
const Bytes& storageVersionKey() {
  static const Bytes k = metadataKeyFormat().Key({BytesView("storage_version")});
  return k;
}
// Keeps the underlying error retrievable as the cause, besides quoting it in the text.
Error wrapCause(std::string text, const Error& cause) { return errors::WithCause(std::move(text), cause); }

// Destroys what the node caches drop, on a thread of its own: a save
// evicts about one cached node per node it writes, and freeing each one's
// strings inline is a large share of the save. Shared by every tree of the
// process; never destroyed, so that trees released during static
// destruction can still hand items over.
class Releaser {
 public:
  static Releaser& Instance() {
    static Releaser* r = new Releaser();
    return *r;
  }

  // Takes over the items and either queues them or frees them before returning. A batch is queued
  // whole or not at all.
  void Hand(std::vector<std::shared_ptr<const void>>&& items) {
    if (items.empty()) return;
    {
      std::lock_guard<std::mutex> l(mu_);
      // Far behind (or not running): the caller frees them itself.
      if (!failed_ && pending_ + items.size() <= kMaxPending) {
        // The thread starts with the first batch. If it cannot be started, failed_ stays set and
        // later calls free their items inline.
        if (!started_) start();
        if (!failed_) {
          // Must come before the move, which leaves items without its size.
          pending_ += items.size();
          queue_.push_back(std::move(items));
          cv_.notify_one();
          return;
        }
      }
    }
    // Reached after the lock scope has ended, so the destructors do not run under mu_ and hold up
    // other callers.
    items.clear();
  }

 private:
  // Counts items, not batches or bytes: 2097152. With 2095000 pending, a batch of 4096 would pass
  // the limit and is freed by its caller.
  static constexpr size_t kMaxPending = size_t{1} << 21;

  // Called with mu_ held; the new thread blocks on mu_ in run() until Hand lets go. Detaching is
  // possible because the one instance is never destroyed, so the captured this stays valid.
  void start() {
    try {
      std::thread([this] { run(); }).detach();
      started_ = true;
    } catch (const std::system_error&) {
      failed_ = true;
    }
  }
  void run() {
    std::unique_lock<std::mutex> l(mu_);
    for (;;) {
      cv_.wait(l, [this] { return !queue_.empty(); });
      auto batch = std::move(queue_.front());
      queue_.pop_front();
      size_t n = batch.size();
      // The batch is freed without the lock, so Hand never waits for destructors. pending_ drops
      // only afterwards, which makes the limit cover items still being freed; n is taken earlier
      // because clear() resets the size.
      l.unlock();
      batch.clear();
      l.lock();
      pending_ -= n;
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::vector<std::shared_ptr<const void>>> queue_;
  size_t pending_ = 0;
  bool started_ = false;
  bool failed_ = false;
};

// Kept items are handed over in groups of this size between commits too,
// so that reads alone do not let them pile up.
constexpr size_t kHandOffSize = 4096;
}  // namespace

// An option is a function that changes an Options value; each factory here captures its argument
// and sets the matching field.
Option SyncOption(bool sync) {
  return [sync](Options* o) { o->Sync = sync; };
}
Option InitialVersionOption(uint64_t v) {
  return [v](Options* o) { o->InitialVersion = v; };
}
Option StatOption(std::shared_ptr<Statistics> stat) {
  return [stat](Options* o) { o->Stat = stat; };
}
Option FlushThresholdOption(int bytes) {
  return [bytes](Options* o) { o->FlushThreshold = bytes; };
}
Option AsyncPruningOption(bool on) {
  return [on](Options* o) { o->AsyncPruning = on; };
}
Option PruningSleepsOption(std::chrono::milliseconds idle, std::chrono::milliseconds retry) {
  return [idle, retry](Options* o) {
    o->PruningIdleSleep = idle;
    o->PruningRetrySleep = retry;
  };
}

// The result is 13 bytes for whatever input: 's' and 12 key bytes, with longer input cut and
// shorter input padded with zeros. Node key (5, 2) gives 's', 0000000000000005, 00000002.
// Big-endian numbers make the database order follow version, then nonce, which the range scans
// below depend on.
Bytes nodeDBKey(BytesView nk) {
  Bytes k;
  k.reserve(13);
  k.push_back('s');
  k.append(nk.substr(0, 12));
  if (k.size() < 13) k.resize(13, '\0');
  return k;
}
Bytes legacyNodeKey(BytesView h) { return legacyNodeKeyFormat().Key(h); }
Bytes legacyRootKey(int64_t version) { return legacyRootKeyFormat().Key({version}); }
Bytes fastNodeKey(BytesView key) {
  Bytes k;
  k.reserve(key.size() + 1);
  k.push_back('f');
  k.append(key);
  return k;
}
Bytes versionPrefixKey(int64_t version) { return nodeKeyPrefixFormat().KeyInt64(version); }
// Tells a reference from a root node stored in place. A node record starts with its zig-zag
// height, and the byte 's' (115) would decode to -58, which is no height.
bool isReferenceRoot(BytesView v) { return !v.empty() && v[0] == 's'; }

// A null logger is replaced by one that discards. batch_ is built from db_ because database has
// already been moved from, so the class must declare db_ before batch_.
NodeDB::NodeDB(std::shared_ptr<db::DB> database, int cacheSize, Options opts,
               std::shared_ptr<framework::core::Logger> logger)
    : logger_(logger ? std::move(logger) : framework::core::NewNopLogger()),
      db_(std::move(database)),
      batch_(std::make_unique<BatchWithFlusher>(db_, opts.FlushThreshold)),
      opts_(std::move(opts)),
      nodeCache_(cacheSize),
      fastNodeCache_(100000) {}

Result<std::shared_ptr<NodeDB>> NodeDB::newNodeDB(std::shared_ptr<db::DB> database, int cacheSize, Options opts,
                                                  std::shared_ptr<framework::core::Logger> logger) {
  // An unreadable storage version is an error rather than "1.0.0": treating
  // it as absent would silently rebuild (or distrust) the fast index.
  auto sv = database->Get(storageVersionKey());
  if (!sv) return errors::Fail(wrapCause("reading storage version, " + sv.error().Message(), sv.error()));
  std::shared_ptr<NodeDB> ndb(new NodeDB(std::move(database), cacheSize, std::move(opts), std::move(logger)));
  // An absent or empty record means the default version; a failed read was already returned above.
  ndb->storageVersion_ = (*sv && !(*sv)->empty()) ? **sv : std::string(kDefaultStorageVersion);
  // Started last, when storageVersion_ is set. The thread gets a plain pointer: a shared one would
  // keep the object alive, and the destructor, whose Close joins the thread, would never run.
  if (ndb->opts_.AsyncPruning) ndb->pruner_ = std::thread([p = ndb.get()] { p->startPruning(); });
  return ndb;
}

NodeDB::~NodeDB() { (void)Close(); }

Result<OptBytes> NodeDB::dbGet(BytesView key) { return db_->Get(key); }

// ---- reads ---------------------------------------------------------------------

Result<NodePtr> NodeDB::GetNode(BytesView nk) {
  if (nk.empty()) return errors::Fail(ErrNodeMissingNodeKey);
  // Exclusive even for a hit, since a lookup may change the cache. Holding it across the database
  // read also means that a second reader of the same missing node waits and then finds it cached.
  std::unique_lock<std::shared_mutex> l(mtx_);
  if (NodePtr n = nodeCache_.Get(nk)) {
    if (opts_.Stat) opts_.Stat->IncCacheHitCnt();
    return n;
  }
  if (opts_.Stat) opts_.Stat->IncCacheMissCnt();
  // The length decides the layout: 32 bytes is a legacy hash, 12 a node key, and other lengths are
  // refused.
  bool legacy = nk.size() == 32;
  if (!legacy && nk.size() != 12) return errors::Fail(errors::Newf("invalid node key {}", BytesList(nk)));
  Bytes dbKey = legacy ? legacyNodeKey(nk) : nodeDBKey(nk);
  auto buf = db_->Get(dbKey);
  if (!buf) return errors::Fail(errors::Newf("can't get node {}: {}", BytesList(nk), buf.error().Message()));
  if (!*buf && !legacy) {
    NodeKey k = GetNodeKey(nk);
    if (k.nonce == 1) {
      // A root moved to nonce 0 when its version was pruned.
      dbKey = nodeDBKey(NodeKey{k.version, 0}.GetKey());
      buf = db_->Get(dbKey);
      if (!buf) {
        return errors::Fail(
            errors::Newf("can't get the reformatted node {}: {}", BytesList(nk), buf.error().Message()));
      }
    }
  }
  if (!*buf) {
    return errors::Fail(
        errors::Newf("Value missing for key {} corresponding to nodeKey {}", BytesList(nk), HexLower(dbKey)));
  }
  // Built under the key that was asked for, even if the record came from nonce 0. A request for
  // (5, 1) served from (5, 0) yields and caches a node (5, 1), so existing links to it keep
  // working.
  Result<NodePtr> node = legacy ? MakeLegacyNode(nk, **buf) : MakeNode(nk, **buf);
  if (!node) {
    return errors::Fail(errors::Newf("{}. bytes: {}, error: {}", legacy ? "error reading Legacy Node" : "error reading Node",
                                     HexLower(**buf), node.error().Message()));
  }
  keep(nodeCache_.Add(nk, *node));
  // handOff releases l, so nothing guarded by mtx_ may be touched after this line.
  if (released_.size() >= kHandOffSize) handOff(l);
  return node;
}

Result<FastNodePtr> NodeDB::GetFastNode(BytesView key) {
  // Has to precede the lock below: the check takes mtx_ itself, and a shared_mutex cannot be
  // locked twice by one thread.
  if (!hasUpgradedToFastStorage()) return errors::Fail(errors::New("storage version is not fast"));
  if (key.empty()) return errors::Fail(errors::New("nodeDB.GetFastNode() requires key, len(key) equals 0"));
  std::unique_lock<std::shared_mutex> l(mtx_);
  if (FastNodePtr n = fastNodeCache_.Get(key)) {
    if (opts_.Stat) opts_.Stat->IncFastCacheHitCnt();
    return n;
  }
  if (opts_.Stat) opts_.Stat->IncFastCacheMissCnt();
  auto buf = db_->Get(fastNodeKey(key));
  if (!buf) {
    return errors::Fail(wrapCause(fmt::format("can't get FastNode {}: {}", HexUpper(key), buf.error().Message()),
                                  buf.error()));
  }
  // A missing key is a null pointer without an error. The miss is not cached, so asking again
  // reads the database again.
  if (!*buf) return FastNodePtr();
  auto fn = DeserializeNode(key, **buf);
  if (!fn) {
    return errors::Fail(wrapCause(
        fmt::format("error reading FastNode. bytes: {}, error: {}", HexLower(**buf), fn.error().Message()),
        fn.error()));
  }
  keep(fastNodeCache_.Add(key, *fn));
  if (released_.size() >= kHandOffSize) handOff(l);
  return fn;
}

Result<OptBytes> NodeDB::GetRoot(int64_t version) {
  // The entry at (version, 1) has several forms: empty for an empty tree, a node record when the
  // root was created in this version, or a reference starting with 's'. Without an entry the
  // legacy layout is tried, and ErrVersionDoesNotExist is returned when that has none either. An
  // empty tree is thus an empty optional, not an error.
  Bytes rootKey = GetRootKey(version);
  auto val = dbGet(nodeDBKey(rootKey));
  if (!val) return errors::Fail(val.error());
  if (*val) {
    const Bytes& v = **val;
    if (v.empty()) return OptBytes();
    if (!isReferenceRoot(v)) return OptBytes(rootKey);
    // A reference to a node: 's' and the 12-byte key. If (5, 1) is gone, (5, 0) is tried, where
    // pruning moves a root; if both are missing, the version counts as not existing.
    if (v.size() == 13) {
      Bytes ref = v.substr(1);
      auto has = Has(ref);
      if (!has) return errors::Fail(has.error());
      if (*has) return OptBytes(ref);
      NodeKey k = GetNodeKey(ref);
      Bytes moved = NodeKey{k.version, 0}.GetKey();
      has = Has(moved);
      if (!has) return errors::Fail(has.error());
      if (*has) return OptBytes(moved);
      return errors::Fail(ErrVersionDoesNotExist);
    }
    // A reference to a version: 's' and 8 big-endian bytes, resolved to that version's root key
    // without checking that it is there.
    if (v.size() == 9) {
      uint64_t u = 0;
      for (int i = 1; i < 9; ++i) u = (u << 8) | static_cast<uint8_t>(v[i]);
      return OptBytes(GetRootKey(static_cast<int64_t>(u)));
    }
    return errors::Fail(errors::Newf("invalid reference root: {}", HexLower(v)));
  }
  auto legacy = dbGet(legacyRootKey(version));
  if (!legacy) return errors::Fail(legacy.error());
  if (!*legacy) return errors::Fail(ErrVersionDoesNotExist);
  // The legacy entry holds the root's hash, which is returned unchanged; GetNode recognises it by
  // its length.
  if ((*legacy)->empty()) return OptBytes();
  return OptBytes(**legacy);
}

// A version exists when its root entry does, whichever of the forms GetRoot reads is stored there.
Result<bool> NodeDB::hasVersion(int64_t version) { return db_->Has(nodeDBKey(GetRootKey(version))); }
Result<bool> NodeDB::hasLegacyVersion(int64_t version) { return db_->Has(legacyRootKey(version)); }
Result<bool> NodeDB::Has(BytesView nk) { return db_->Has(nodeDBKey(nk)); }

Result<int64_t> NodeDB::getLatestVersion() {
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    if (latestVersion_ > 0) return latestVersion_;
  }
  Bytes start = versionPrefixKey(1);
  Bytes end = versionPrefixKey(INT64_MAX);
  for (;;) {
    // Finds the highest record below end. If versions 9 and 8 left records without a root entry
    // and 7 has one, the loop looks at 9, then 8, and returns 7.
    auto it = db_->ReverseIterator(BytesView(start), BytesView(end));
    if (!it) return errors::Fail(it.error());
    if (!(*it)->Valid()) {
      Error e = (*it)->Error();
      (void)(*it)->Close();
      if (e) return errors::Fail(e);
      break;
    }
    BytesView k = (*it)->KeyView();
    uint64_t u = 0;
    // Bytes 1 to 8 after the 's' are the version. They are read before Close because k is a view
    // into the iterator.
    for (size_t i = 1; i < 9 && i < k.size(); ++i) u = (u << 8) | static_cast<uint8_t>(k[i]);
    (void)(*it)->Close();
    auto v = static_cast<int64_t>(u);
    // Records of a version without its root entry (an interrupted write)
    // do not make a version: look below them.
    auto has = hasVersion(v);
    if (!has) return errors::Fail(has.error());
    if (*has) {
      std::unique_lock<std::shared_mutex> l(mtx_);
      latestVersion_ = v;
      return v;
    }
    // The bound is exclusive, so the next pass skips every record of v and the loop moves strictly
    // downwards.
    end = versionPrefixKey(v);
  }
  auto legacy = getLegacyLatestVersion();
  if (!legacy) return errors::Fail(legacy.error());
  // The legacy lookup reports -1 for none, hence the test for > 0.
  if (*legacy > 0) {
    std::unique_lock<std::shared_mutex> l(mtx_);
    latestVersion_ = *legacy;
    return *legacy;
  }
  // No version at all. It is not cached, since 0 in latestVersion_ means unknown.
  return int64_t{0};
}

int64_t NodeDB::getCachedLatestVersion() {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return latestVersion_;
}

bool NodeDB::fastIndexIsOf(int64_t version) {
  std::shared_lock<std::shared_mutex> l(mtx_);
  // The fast index describes one version only, the latest, and while Commit writes it may match
  // neither the old nor the new one.
  return !writing_ && version == latestVersion_;
}

// In the cached field 0 means not looked up yet and -1 looked up and none found, so a database
// without legacy versions is scanned once.
Result<int64_t> NodeDB::getLegacyLatestVersion() {
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    if (legacyLatestVersion_ != 0) return legacyLatestVersion_;
  }
  Bytes start = legacyRootKey(1), end = legacyRootKey(INT64_MAX);
  auto it = db_->ReverseIterator(BytesView(start), BytesView(end));
  if (!it) return errors::Fail(it.error());
  int64_t v = -1;
  if ((*it)->Valid()) {
    v = static_cast<int64_t>(legacyRootKeyFormat().ScanUint64((*it)->KeyView(), 0));
  } else if (Error e = (*it)->Error()) {
    (void)(*it)->Close();
    return errors::Fail(e);
  }
  (void)(*it)->Close();
  std::unique_lock<std::shared_mutex> l(mtx_);
  legacyLatestVersion_ = v;
  return v;
}

Result<int64_t> NodeDB::getFirstVersion() {
  int64_t cached;
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    if (firstVersion_ > 0) return firstVersion_;
    cached = firstVersion_;
  }
  Bytes prefix = legacyRootKeyFormat().Key();
  auto it = getPrefixIterator(prefix);
  if (!it) return errors::Fail(it.error());
  // Legacy versions are older than those in the current layout, so the first legacy root, if there
  // is one, is the answer.
  if ((*it)->Valid()) {
    auto v = static_cast<int64_t>(legacyRootKeyFormat().ScanUint64((*it)->KeyView(), 0));
    (void)(*it)->Close();
    resetFirstVersion(v);
    return v;
  }
  Error ie = (*it)->Error();
  (void)(*it)->Close();
  if (ie) return errors::Fail(ie);
  auto latest = getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  int64_t low = cached, high = *latest;
  // Binary search for the lowest version with a root entry; it relies on versions being present
  // without gaps from the first to the latest. With 4 to 9 present and low = 0: 4 is found, 2 and
  // 3 are not, and low and high meet at 4.
  while (low < high) {
    int64_t mid = (low + high) >> 1;
    auto has = hasVersion(mid);
    if (!has) return errors::Fail(has.error());
    if (*has) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  resetFirstVersion(high);
  return high;
}

// The same search without the legacy scan. hasVersion looks at the current layout alone, so legacy
// versions count as absent and the search passes over them.
Result<int64_t> NodeDB::getFirstNonLegacyVersion() {
  int64_t low;
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    low = firstVersion_;
  }
  auto latest = getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  int64_t high = *latest;
  while (low < high) {
    int64_t mid = (low + high) >> 1;
    auto has = hasVersion(mid);
    if (!has) return errors::Fail(has.error());
    if (*has) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  resetFirstVersion(high);
  return high;
}

// Like the other small setters and getters here, takes mtx_ itself, so the caller must not hold
// it.
void NodeDB::resetFirstVersion(int64_t v) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  firstVersion_ = v;
}
void NodeDB::resetLatestVersion(int64_t v) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  latestVersion_ = v;
}
void NodeDB::resetLegacyLatestVersion(int64_t v) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  legacyLatestVersion_ = v;
}

std::string NodeDB::getStorageVersion() {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return storageVersion_;
}
void NodeDB::setStorageVersion(std::string v) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  storageVersion_ = std::move(v);
}
// A text comparison: a string that extends the constant with "-" and a version sorts after it and
// passes too.
bool NodeDB::hasUpgradedToFastStorage() { return getStorageVersion() >= kFastStorageVersion; }

// The part after the dash is the version the fast index was last written for. A suffix of 7 with
// latest version 8 means the index is stale, so the result is true. With no dash, or more than
// one, there is nothing to compare and the result is false.
Result<bool> NodeDB::shouldForceFastStorageUpgrade() {
  std::string sv = getStorageVersion();
  auto dash = sv.find('-');
  if (dash == std::string::npos || sv.find('-', dash + 1) != std::string::npos) return false;
  auto latest = getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  return sv.substr(dash + 1) != std::to_string(*latest);
}

// Open bounds become 'f' and 'g', the next byte, which enclose the fast-node keys. It takes no
// lock, as getFastIteratorAt calls it with mtx_ held.
Result<std::unique_ptr<db::Iterator>> NodeDB::getFastIterator(OptView start, OptView end, bool ascending) {
  Bytes s = start ? fastNodeKey(*start) : Bytes("f");
  Bytes e = end ? fastNodeKey(*end) : Bytes("g");
  if (ascending) return db_->Iterator(BytesView(s), BytesView(e));
  return db_->ReverseIterator(BytesView(s), BytesView(e));
}

Result<std::unique_ptr<db::Iterator>> NodeDB::getFastIteratorAt(int64_t version, OptView start, OptView end,
                                                                bool ascending) {
  // Fills the cached latest version when it is not known yet.
  auto latest = getLatestVersion();
  if (!latest) return errors::Fail(latest.error());
  if (!hasUpgradedToFastStorage()) return std::unique_ptr<db::Iterator>();
  // The check and the opening of the iterator share one lock, so Commit cannot raise writing_
  // between them. A null iterator without an error tells the caller that the index does not serve
  // this version. The calls above lock mtx_ themselves and must stay outside.
  std::shared_lock<std::shared_mutex> l(mtx_);
  if (version != latestVersion_ || writing_) return std::unique_ptr<db::Iterator>();
  return getFastIterator(start, end, ascending);
}

Result<std::unique_ptr<db::Iterator>> NodeDB::getPrefixIterator(BytesView prefix) {
  // An empty prefix has no upper bound and walks the whole database.
  if (prefix.empty()) return db_->Iterator(std::nullopt, std::nullopt);
  OptBytes end = CpIncr(prefix);
  return db_->Iterator(prefix, framework::core::View(end));
}

// The callback gets views into the iterator and must copy what it wants to keep past the call. Its
// first error ends the walk and is returned.
Error NodeDB::traverseRange(OptView start, OptView end, const std::function<Error(BytesView, BytesView)>& cb) {
  auto it = db_->Iterator(start, end);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    if (Error e = cb((*it)->KeyView(), (*it)->ValueView())) {
      (void)(*it)->Close();
      return e;
    }
  }
  Error e = (*it)->Error();
  (void)(*it)->Close();
  return e;
}

Error NodeDB::traversePrefix(BytesView prefix, const std::function<Error(BytesView, BytesView)>& cb) {
  auto it = getPrefixIterator(prefix);
  if (!it) return it.error();
  for (; (*it)->Valid(); (*it)->Next()) {
    if (Error e = cb((*it)->KeyView(), (*it)->ValueView())) {
      (void)(*it)->Close();
      return e;
    }
  }
  // Reported rather than dropped: a walk cut short by a failure must not
  // look complete to the deletion that relies on it.
  Error e = (*it)->Error();
  (void)(*it)->Close();
  return e;
}

// Counts the records of the whole database, not just nodes; -1 stands for a failed walk.
int64_t NodeDB::size() {
  int64_t n = 0;
  Error e = traverseRange(std::nullopt, std::nullopt, [&](BytesView, BytesView) {
    ++n;
    return Error();
  });
  return e ? -1 : n;
}

Result<std::string> NodeDB::String() {
  std::string out = "-\n";
  std::vector<NodePtr> nodes;
  Error e = traversePrefix("s", [&](BytesView k, BytesView v) -> Error {
    out += fmt::format("{}: {}\n", k, HexLower(v));
    // Empty roots and references are listed above as raw records but hold no node to decode.
    if (!v.empty() && !isReferenceRoot(v) && k.size() == 13) {
      auto n = MakeNode(k.substr(1), v);
      if (!n) return n.error();
      nodes.push_back(*n);
    }
    return Error();
  });
  if (e) return errors::Fail(e);
  out += "\n";
  // Stable, so nodes with equal keys, such as one key saved in two versions, stay in storage
  // order.
  std::stable_sort(nodes.begin(), nodes.end(), [](const NodePtr& a, const NodePtr& b) { return a->key < b->key; });
  for (const auto& n : nodes) {
    if (n->isLeaf()) {
      out += fmt::format("{}: {} = {:<16} h={} nodeKey={}\n", "s", n->key, n->value ? *n->value : "", n->subtreeHeight,
                         n->nodeKey->String());
    } else {
      out += fmt::format("{}: {}   {:<16} h={} nodeKey={}\n", "s", n->key, "", n->subtreeHeight, n->nodeKey->String());
    }
  }
  out += "-";
  return out;
}

// ---- writes ----------------------------------------------------------------------

// The batch is written to the database without mtx_: a reader holding a
// database iterator (which may block writes) can take mtx_ meanwhile.
Error NodeDB::SaveNode(const NodePtr& node) {
  if (!node->nodeKey) return ErrNodeMissingNodeKey;
  Bytes nk = node->nodeKey->GetKey();
  {
    std::lock_guard<std::mutex> w(writeMtx_);
    // One buffer serves successive saves to spare allocations; writeMtx_ guards it.
    std::string& buf = encodeBuf_;
    buf.clear();
    buf.reserve(node->encodedSize());
    if (Error e = node->writeBytes(&buf)) return e;
    if (Error e = batch_->Set(nodeDBKey(nk), buf)) return e;
  }
  // Cached once the batch has accepted the record, so a node that failed to encode is never
  // served.
  std::unique_lock<std::shared_mutex> l(mtx_);
  keep(nodeCache_.Add(nk, node));
  return Error();
}

// Record i runs from ends[i - 1] (0 for the first) to ends[i], so ends needs one ascending offset
// per node. With ends 10 and 52, the second record is 42 bytes from offset 10. Caching waits until
// the whole group is in the batch, so an error on the way leaves the cache unchanged.
Error NodeDB::SaveNodeRecords(const std::vector<NodePtr>& nodes, BytesView records, const std::vector<uint32_t>& ends) {
  std::vector<Bytes> keys;
  keys.reserve(nodes.size());
  uint32_t at = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]->nodeKey) return ErrNodeMissingNodeKey;
    keys.push_back(nodes[i]->nodeKey->GetKey());
    if (Error e = batch_->Set(nodeDBKey(keys.back()), records.substr(at, ends[i] - at))) return e;
    at = ends[i];
  }
  std::unique_lock<std::shared_mutex> l(mtx_);
  // The index slots of the keys a few records ahead are loaded while this
  // one is added.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < kAhead && i < keys.size(); ++i) nodeCache_.Prefetch(keys[i]);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) nodeCache_.Prefetch(keys[i + kAhead]);
    // The key is moved out here; prefetching looks only at later keys and never meets a moved one.
    keep(nodeCache_.Add(std::move(keys[i]), nodes[i]));
  }
  return Error();
}

Error NodeDB::saveFastNode(const FastNodePtr& node, bool cache) {
  std::lock_guard<std::mutex> w(writeMtx_);
  if (node->GetKey().empty()) return errors::New("cannot have FastNode with a nil value for key");
  std::string& buf = encodeBuf_;
  buf.clear();
  node->WriteBytes(&buf);
  std::string& key = keyBuf_;
  key.assign(1, 'f');
  key.append(node->GetKey());
  if (Error e = batch_->Set(key, buf)) {
    return wrapCause("error while writing key/val to nodedb batch. Err: " + e.Message(), e);
  }
  // Held back until Commit: cached now, the new value would reach readers of the version that is
  // still the latest.
  if (cache) pendingFastNodeAdditions_.push_back(node);
  return Error();
}

Error NodeDB::SaveFastNode(const FastNodePtr& node) { return saveFastNode(node, true); }
Error NodeDB::SaveFastNodeNoCache(const FastNodePtr& node) { return saveFastNode(node, false); }

Error NodeDB::DeleteFastNode(BytesView key) {
  std::lock_guard<std::mutex> w(writeMtx_);
  if (Error e = batch_->Delete(fastNodeKey(key))) return e;
  pendingFastNodeRemovals_.emplace_back(key);
  return Error();
}

// The value is the root's database key, starting with 's', which GetRoot reads as a reference. If
// version 8 keeps the root (5, 1), the entry at (8, 1) points to it.
Error NodeDB::SaveRoot(int64_t version, const NodeKey& nk) {
  return batch_->Set(nodeDBKey(GetRootKey(version)), nodeDBKey(nk.GetKey()));
}

Error NodeDB::SaveEmptyRoot(int64_t version) {
  return batch_->Set(nodeDBKey(GetRootKey(version)), BytesView());
}

Error NodeDB::SetFastStorageVersionToBatch(int64_t latestVersion) {
  std::lock_guard<std::mutex> w(writeMtx_);
  std::string current = getStorageVersion();
  std::string next;
  if (current < kFastStorageVersion) {
    next = fmt::format("{}-{}", kFastStorageVersion, latestVersion);
  } else {
    auto dash = current.find('-');
    if (dash != std::string::npos && current.find('-', dash + 1) != std::string::npos) {
      return errInvalidFastStorageVersion();
    }
    // Replaces the suffix, so "X-7" becomes "X-8" for version 8. Without a dash, substr takes the
    // whole string and the suffix is added.
    next = fmt::format("{}-{}", current.substr(0, dash), latestVersion);
  }
  if (Error e = batch_->Set(storageVersionKey(), next)) return e;
  setStorageVersion(std::move(next));
  return Error();
}

Error NodeDB::Commit(bool sync, int64_t latestVersion) {
  std::lock_guard<std::mutex> w(writeMtx_);
  std::unique_lock<std::shared_mutex> l(mtx_);
  if (!batch_) return errors::New("node database is closed");
  // While the records are written the fast index is ahead of latestVersion_:
  // readers of the latest version walk the tree until both have moved.
  writing_ = true;
  // Readers may go on during the write; writeMtx_ stays held, so no second Commit can start.
  l.unlock();
  Error err = (sync || opts_.Sync) ? batch_->WriteSync() : batch_->Write();
  l.lock();
  // Lowered on failure too. A failed write then returns with latestVersion_ unmoved.
  writing_ = false;
  if (err) return wrapCause("failed to write batch, " + err.Message(), err);
  // Zero or a negative number leaves the latest version as it is.
  if (latestVersion > 0) latestVersion_ = latestVersion;
  for (auto& n : pendingFastNodeAdditions_) keep(fastNodeCache_.Add(n->GetKey(), n));
  // Removals come after additions, so a key in both lists ends up uncached and the next read asks
  // the database.
  for (auto& k : pendingFastNodeRemovals_) keep(fastNodeCache_.Remove(k));
  pendingFastNodeAdditions_.clear();
  pendingFastNodeRemovals_.clear();
  handOff(l);
  return Error();
}

Error NodeDB::Close() {
  {
    std::lock_guard<std::mutex> l(cancelMtx_);
    // Set under cancelMtx_ so that a waiter between its check and its sleep cannot miss the
    // notification.
    cancelled_ = true;
  }
  cancelCv_.notify_all();
  // The thread is joined before mtx_ is taken; waiting for it with the lock held could block both
  // sides. A second Close finds nothing to join and returns success.
  if (pruner_.joinable()) pruner_.join();
  std::unique_lock<std::shared_mutex> l(mtx_);
  if (closed_) return Error();
  closed_ = true;
  Error e = batch_->Close();
  return e;
}

void NodeDB::Release(std::shared_ptr<const void> item) {
  std::vector<std::shared_ptr<const void>> items;
  items.push_back(std::move(item));
  Releaser::Instance().Hand(std::move(items));
}

// Expects l to be locked and leaves it unlocked. The swap takes the capacity away, so released_ is
// given room again, at most 65536 entries, to avoid regrowing. Hand runs after the unlock because
// it may free the items inline.
void NodeDB::handOff(std::unique_lock<std::shared_mutex>& l) {
  std::vector<std::shared_ptr<const void>> items;
  items.swap(released_);
  released_.reserve(std::min(items.capacity(), size_t{1} << 16));
  l.unlock();
  Releaser::Instance().Hand(std::move(items));
}

void NodeDB::incrVersionReaders(int64_t version) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  versionReaders_[version]++;
}

void NodeDB::decrVersionReaders(int64_t version) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  auto it = versionReaders_.find(version);
  if (it == versionReaders_.end()) return;
  if (it->second > 0) it->second--;
  // Erased at zero, so the map holds just the versions that still have readers.
  if (it->second == 0) versionReaders_.erase(it);
}

void NodeDB::SetCommitting() {
  {
    // chCommitting_ is the signal that a commit has ended. It is cleared before isCommitting_ is
    // raised; the other way round, a waiter could see the commit running and pass on the signal
    // left by the previous one.
    std::lock_guard<std::mutex> l(chMtx_);
    chCommitting_ = false;
  }
  std::unique_lock<std::shared_mutex> l(mtx_);
  isCommitting_ = true;
}

void NodeDB::UnsetCommitting() {
  {
    std::unique_lock<std::shared_mutex> l(mtx_);
    // Lowered before the signal is given, so a waiter that wakes and asks IsCommitting again does
    // not find the finished commit still marked as running.
    isCommitting_ = false;
  }
  {
    std::lock_guard<std::mutex> l(chMtx_);
    chCommitting_ = true;
  }
  chCv_.notify_all();
}

bool NodeDB::IsCommitting() {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return isCommitting_;
}

void NodeDB::waitCommitting() {
  if (!IsCommitting()) return;
  std::unique_lock<std::mutex> l(chMtx_);
  chCv_.wait(l, [this] { return chCommitting_; });
  // Takes the signal, as from a one-slot channel: one UnsetCommitting lets one waiter through.
  chCommitting_ = false;
}

}  // namespace varnel
