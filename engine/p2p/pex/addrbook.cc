/*
 * Keeps a book of peer addresses in two tables of hashed buckets: new for those merely heard of,
 * old for those MarkGood has confirmed. AddAddress puts an address in a new bucket, MarkGood
 * promotes it, and MarkBad takes it out and holds it in badPeers_ until ReinstateBadPeers returns
 * it. addrLookup_ finds a record by ID, and nNew_ and nOld_ count records, not bucket slots; mtx_
 * guards all of these, and the private helpers expect the caller to hold it. OnStart loads the
 * file, after which a saver thread rewrites it periodically and once more on stopping.
 */
#include "engine/p2p/pex/addrbook.h"

#include <highwayhash/c_bindings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/libs/tempfile/tempfile.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"
#include "framework/errors/panic.h"

namespace engine::p2p::pex {

namespace fe = framework::errors;
namespace fc = framework::core;
using libs::net::IP;

namespace {

std::string text(const NetAddressPtr& a) { return p2p::String(a.get()); }

// Division truncates toward zero, so both parts take the sign of d: -1.5 s becomes -1 s and
// -500,000,000 ns. The nanosecond sum can thus be negative or exceed a second, and the carry is
// left to Time::Unix.
Time addDuration(const Time& t, std::chrono::nanoseconds d) {
  const int64_t n = d.count();
  return Time::Unix(t.UnixSeconds() + n / 1'000'000'000, t.Nanosecond() + n % 1'000'000'000);
}

IP mask16(const uint8_t* b) { return IP::V4(b[0], b[1], 0, 0); }

const libs::net::IPNet& heNet() {
  static const auto n = libs::net::IPNet::MustParseCIDR("2001:470::/32");
  return n;
}

void eraseIndex(std::vector<int>& v, int index) { v.erase(std::remove(v.begin(), v.end(), index), v.end()); }

}  // namespace

// ---- errors ----------------------------------------------------------------

std::string ErrAddrBookNilAddr::Message() const {
  // At least one of the two pointers is null when this error is raised, so both go through text
  // and neither is dereferenced here.
  return fmt::format("Cannot add a nil address. Got (addr, src) = ({}, {})", text(Addr), text(Src));
}
std::string ErrAddrBookInvalidAddr::Message() const {
  return fmt::format("Cannot add invalid address {}: {}", text(Addr), AddrErr.Message());
}
std::string ErrAddressBanned::Message() const { return fmt::format("Address: {} is currently banned", text(Addr)); }
std::string ErrAddrBookPrivate::Message() const {
  return fmt::format("Cannot add private peer with address {}", text(Addr));
}
std::string ErrAddrBookPrivateSrc::Message() const {
  return fmt::format("Cannot add peer coming from private peer with address {}", text(Addr));
}
std::string ErrAddrBookSelf::Message() const { return fmt::format("Cannot add ourselves with address {}", text(Addr)); }
std::string ErrAddrBookNonRoutable::Message() const {
  return fmt::format("Cannot add non-routable address {}", text(Addr));
}
std::string errAddrBookOldAddressNewBucket::Message() const {
  return fmt::format("failed consistency check! Cannot add pre-existing address {} into new bucket {}", text(Addr),
                     BucketID);
}

// ---- construction and service ----------------------------------------------

addrBook::addrBook(std::string filePath, bool routabilityStrict, conn::Clock* clock)
    : BaseService(nullptr, "AddrBook", static_cast<AddrBook*>(this)),
      bucketsOld_(oldBucketCount),
      bucketsNew_(newBucketCount),
      filePath_(std::move(filePath)),
      key_(crypto::CRandHex(24)),
      routabilityStrict_(routabilityStrict),
      clock_(clock) {
  // Only key_ is written to the file; the hash key is drawn afresh for each book. After a reload
  // the stored bucket indexes therefore need not match what calcNewBucket or calcOldBucket would
  // now give, so code that looks for an entry's buckets must read its Buckets list, not recompute
  // them.
  crypto::CRandFill(hashKey_.data(), sizeof(hashKey_));
}

// Covers a book destroyed without being stopped. The saver uses the members of this object, so it
// has to be joined before they go.
addrBook::~addrBook() {
  {
    std::lock_guard g(quitMu_);
    quitting_ = true;
  }
  quitCv_.notify_all();
  if (saver_.joinable()) saver_.join();
}

std::shared_ptr<addrBook> NewAddrBook(std::string filePath, bool routabilityStrict, conn::Clock* clock) {
  return std::make_shared<addrBook>(std::move(filePath), routabilityStrict, clock);
}

std::string addrBook::String() const { return fmt::format("AddrBook{{{}}}", filePath_); }

Error addrBook::OnStart() {
  // Loading comes first: a saver started earlier could write the still empty book over the file.
  // When loading fails no thread is started, so the refused file stays as it is.
  if (Error err = loadFromFile()) return err;
  saver_ = std::thread([this] { saveRoutine(); });
  return {};
}

void addrBook::OnStop() {
  {
    // The flag changes under quitMu_, so the saver cannot test it, miss the change and then go to
    // sleep after the notification has passed.
    std::lock_guard g(quitMu_);
    quitting_ = true;
  }
  quitCv_.notify_all();
  // Stop returns once the last save is on disk.
  Wait();
}

void addrBook::Wait() {
  // waitMu_ lets several threads wait at once: the first joins the saver, and the others then find
  // it no longer joinable. Without it two threads could both call join.
  std::lock_guard g(waitMu_);
  if (saver_.joinable()) saver_.join();
}

void addrBook::saveRoutine() {
  std::unique_lock lk(quitMu_);
  int64_t deadline = clock_->Now() + std::chrono::nanoseconds(dumpAddressInterval).count();
  while (!quitting_) {
    clock_->WaitUntil(lk, quitCv_, deadline);
    if (quitting_) break;
    // A wake-up before the deadline, spurious or otherwise, just leads to another wait for the
    // same deadline.
    if (clock_->Now() < deadline) continue;
    // quitMu_ is released during the save so that OnStop can set the flag without waiting for the
    // disk. A stop that arrives meanwhile is seen by the loop condition once the lock is taken
    // again.
    lk.unlock();
    Save();
    lk.lock();
    // The next period counts from the end of the save, so a slow disk does not make saves pile up.
    deadline = clock_->Now() + std::chrono::nanoseconds(dumpAddressInterval).count();
  }
  lk.unlock();
  // The last save, which runs after the loop has ended and keeps changes made since the previous
  // one.
  Save();
}

Time addrBook::now() const {
  const auto wall = clock_->WallOf(clock_->Now());
  return Time::Unix(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count());
}

// Fixes both keys so that placement is repeatable. Entries already in buckets stay where they are.
void addrBook::setKeysForTest(std::string bookKey, const std::array<uint8_t, 32>& hashKey) {
  std::lock_guard g(mtx_);
  key_ = std::move(bookKey);
  std::memcpy(hashKey_.data(), hashKey.data(), hashKey.size());
}

std::string addrBook::Key() {
  std::lock_guard g(mtx_);
  return key_;
}

// ---- hashing and placement -------------------------------------------------

uint64_t addrBook::hash(std::string_view b) const {
  const uint64_t v = HighwayHash64(hashKey_.data(), b.data(), b.size());
  // The output bytes are the value least significant first; the placement
  // reads them big-endian.
  return __builtin_bswap64(v);
}

// Eight bytes, most significant first: be8(5) is seven zero bytes and then 0x05. The fixed width
// keeps the hashed text of calcNewBucket and calcOldBucket unambiguous at its end.
static std::string be8(uint64_t x) {
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, x >>= 8) out[i] = static_cast<char>(x & 0xff);
  return out;
}

// Names the network an address belongs to, so that neighbours share a group. IPv4 groups by its
// first 16 bits, and IPv6 forms that embed an IPv4 address are grouped by that address. With
// strict routability, local and unroutable addresses each collapse into a single group before any
// of this is looked at.
std::string addrBook::groupKey(const NetAddress& addr) const {
  if (routabilityStrict_ && addr.Local()) return "local";
  if (routabilityStrict_ && !addr.Routable()) return "unroutable";
  if (IP v4 = addr.IP.To4(); !v4.empty()) return mask16(v4.data()).String();
  const IP ip = addr.IP.To16();
  if (ip.size() != 16) return "unroutable";
  const uint8_t* b = ip.data();
  // These forms carry the IPv4 address in the last four bytes.
  if (addr.RFC6145() || addr.RFC6052()) return mask16(b + 12).String();
  // A 6to4 address has its IPv4 part right after the 2002 prefix: 2002:0102:0304:: groups as
  // 1.2.0.0.
  if (addr.RFC3964()) return mask16(b + 2).String();
  if (addr.RFC4380()) {
    // Teredo stores the client's IPv4 address with every bit inverted, so bytes fe fd stand for
    // 1.2.
    const uint8_t x[4] = {static_cast<uint8_t>(b[12] ^ 0xff), static_cast<uint8_t>(b[13] ^ 0xff),
                          static_cast<uint8_t>(b[14] ^ 0xff), static_cast<uint8_t>(b[15] ^ 0xff)};
    return mask16(x).String();
  }
  if (addr.OnionCatTor()) return fmt::format("tor:{}", b[6] & 0x0f);
  // Other IPv6 addresses group by their first 32 bits, except in the range of heNet, where 36 are
  // used to split that one prefix into 16 groups. The extra four bits are the high half of the
  // fifth byte.
  const int bits = heNet().Contains(ip) ? 36 : 32;
  uint8_t m[16] = {};
  std::memcpy(m, b, 4);
  if (bits == 36) m[4] = b[4] & 0xf0;
  return IP::FromBytes(std::string_view(reinterpret_cast<const char*>(m), 16)).String();
}

// Two hashes: the first picks one of newBucketsPerGroup slots from both groups, the second turns
// the source group and that slot into a bucket. Whatever it sends, one source group can thus reach
// at most newBucketsPerGroup buckets of the new table.
int addrBook::calcNewBucket(const NetAddress& addr, const NetAddress& src) const {
  const std::string srcGroup = groupKey(src);
  const uint64_t x = hash(key_ + groupKey(addr) + srcGroup) % newBucketsPerGroup;
  return static_cast<int>(hash(key_ + srcGroup + be8(x)) % newBucketCount);
}

// As for new buckets, but the slot comes from the full address and the bucket from the address's
// own group, so one group fills at most oldBucketsPerGroup old buckets. The source plays no part.
int addrBook::calcOldBucket(const NetAddress& addr) const {
  const uint64_t x = hash(key_ + addr.String()) % oldBucketsPerGroup;
  return static_cast<int>(hash(key_ + groupKey(addr) + be8(x)) % oldBucketCount);
}

// ---- the tables ------------------------------------------------------------

std::map<std::string, knownAddressPtr>& addrBook::bucket(uint8_t type, int index) {
  if (type == bucketTypeNew) return bucketsNew_.at(index);
  if (type == bucketTypeOld) return bucketsOld_.at(index);
  throw fe::Panic("unexpected bucketType");
}

int addrBook::sizeLocked() const {
  const int n = nNew_ + nOld_;
  if (n < 0) throw fe::Panic(fmt::format("Addrbook size {} (new: {} + old: {}) is less than 0", n, nNew_, nOld_));
  return n;
}

// Tells whether a new entry may be dropped to make room. Old entries and those tried within the
// last minute are kept; then a last attempt over a week old, three attempts without any success,
// or ten attempts with no success in a week make it bad. For example, an address tried two hours
// ago that never answered is bad at three attempts but not at two.
bool isBad(const knownAddress& ka, Time t) {
  if (ka.isOld()) return false;
  if (ka.LastAttempt > addDuration(t, -std::chrono::minutes(1))) return false;
  const auto week = std::chrono::hours(24 * 7);
  if (ka.LastAttempt < addDuration(t, -week)) return true;
  if (ka.LastSuccess.IsZero() && ka.Attempts >= 3) return true;
  if (ka.LastSuccess < addDuration(t, -week) && ka.Attempts >= 10) return true;
  return false;
}

// Oldest means the earliest LastAttempt; on a tie the first in the bucket's key order wins. An
// empty bucket gives null.
knownAddressPtr addrBook::pickOldest(uint8_t type, int index) {
  knownAddressPtr oldest;
  for (auto& [_, ka] : bucket(type, index)) {
    if (!oldest || ka->LastAttempt < oldest->LastAttempt) oldest = ka;
  }
  return oldest;
}

// An address may sit in several new buckets, and each call adds it to at most one more. Being
// there already counts as success and changes nothing.
Error addrBook::addToNewBucket(const knownAddressPtr& ka, int index) {
  if (ka->isOld()) return Error(std::make_shared<errAddrBookOldAddressNewBucket>(ka->Addr, index));
  const std::string key = ka->Addr->String();
  auto& b = bucket(bucketTypeNew, index);
  if (b.count(key)) return {};
  // The test comes before the insertion, so a bucket can hold bucketSize + 1 entries; loadJSON
  // accepts the same number. At that size expireNew removes one entry and the new one takes its
  // place.
  if (static_cast<int>(b.size()) > bucketSize) {
    Logger->Info("new bucket is full, expiring new");
    expireNew(index);
  }
  b[key] = ka;
  if (std::find(ka->Buckets.begin(), ka->Buckets.end(), index) == ka->Buckets.end()) {
    ka->Buckets.push_back(index);
    // Only the first bucket raises the count, since nNew_ counts addresses. removeFromBucket
    // lowers it again when the last bucket goes.
    if (ka->Buckets.size() == 1) ++nNew_;
  }
  addrLookup_[ka->Addr->ID] = ka;
  return {};
}

// An old address lives in one bucket only, so the entry must already be marked old and have no
// buckets left. Returns false when it breaks that rule or the bucket is full; unlike
// addToNewBucket it evicts nothing and leaves that to moveToOld.
bool addrBook::addToOldBucket(const knownAddressPtr& ka, int index) {
  if (ka->isNew()) {
    Logger->Error(fmt::format("Cannot add new address to old bucket: {}", text(ka->Addr)));
    return false;
  }
  if (!ka->Buckets.empty()) {
    Logger->Error(fmt::format("Cannot add already old address to another old bucket: {}", text(ka->Addr)));
    return false;
  }
  const std::string key = ka->Addr->String();
  auto& b = bucket(bucketTypeOld, index);
  if (b.count(key)) return true;
  if (static_cast<int>(b.size()) > bucketSize) return false;
  b[key] = ka;
  ka->Buckets.push_back(index);
  ++nOld_;
  addrLookup_[ka->Addr->ID] = ka;
  return true;
}

// Frees one slot: the first bad entry if there is one, otherwise the one with the earliest
// attempt. Only this bucket lets go of it, so an address also held in other new buckets stays in
// the book.
void addrBook::expireNew(int index) {
  const Time t = now();
  for (auto& [key, ka] : bucket(bucketTypeNew, index)) {
    if (isBad(*ka, t)) {
      Logger->Info("expire new", {"msg", fmt::format("expiring bad address {}", key)});
      // The pointer is copied because the erase destroys the map's own, to which ka refers.
      // Returning at once also avoids advancing an iterator that has just been invalidated.
      removeFromBucket(knownAddressPtr(ka), bucketTypeNew, index);
      return;
    }
  }
  if (auto oldest = pickOldest(bucketTypeNew, index)) removeFromBucket(oldest, bucketTypeNew, index);
}

void addrBook::removeFromBucket(const knownAddressPtr& ka, uint8_t type, int index) {
  if (ka->BucketType != type) {
    Logger->Error(fmt::format("Bucket type mismatch: {}", text(ka->Addr)));
    return;
  }
  bucket(type, index).erase(ka->Addr->String());
  eraseIndex(ka->Buckets, index);
  // With no bucket left the record leaves the lookup too, which keeps the rule that a record found
  // by ID is in at least one bucket. addAddressLocked relies on it.
  if (ka->Buckets.empty()) {
    if (type == bucketTypeNew) --nNew_;
    else --nOld_;
    addrLookup_.erase(ka->Addr->ID);
  }
}

// The count drops by one however many buckets held the address. Callers pass a pointer of their
// own, not a reference to the one in addrLookup_, because the last step erases that.
void addrBook::removeFromAllBuckets(const knownAddressPtr& ka) {
  const std::string key = ka->Addr->String();
  for (int index : ka->Buckets) bucket(ka->BucketType, index).erase(key);
  ka->Buckets.clear();
  if (ka->isNew()) --nNew_;
  else --nOld_;
  addrLookup_.erase(ka->Addr->ID);
}

void addrBook::moveToOld(const knownAddressPtr& ka) {
  if (ka->isOld()) {
    Logger->Error(fmt::format("Cannot promote address that is already old {}", text(ka->Addr)));
    return;
  }
  if (ka->Buckets.empty()) {
    Logger->Error(fmt::format("Cannot promote address that isn't in any new buckets {}", text(ka->Addr)));
    return;
  }
  // The order matters: the entry leaves its new buckets while its type still says new, so the
  // right table and counter are used, and only then becomes old, as addToOldBucket demands.
  removeFromAllBuckets(ka);
  ka->BucketType = bucketTypeOld;
  const int oldIndex = calcOldBucket(*ka->Addr);
  if (addToOldBucket(ka, oldIndex)) return;
  // The old bucket is full: its oldest entry makes room and goes back to new.
  if (auto oldest = pickOldest(bucketTypeOld, oldIndex)) {
    // The same order in reverse for the evicted entry: out of the old table first, then marked
    // new, since addToNewBucket refuses old entries. Its stored source decides the new bucket. One
    // slot is now free, so the second try below finds room.
    removeFromBucket(oldest, bucketTypeOld, oldIndex);
    oldest->BucketType = bucketTypeNew;
    if (Error err = addToNewBucket(oldest, calcNewBucket(*oldest->Addr, *oldest->Src))) {
      Logger->Error("Error adding peer to old bucket", {"err", err});
    }
  }
  if (!addToOldBucket(ka, oldIndex)) {
    Logger->Error(fmt::format("Could not re-add ka {} to oldBucketIdx {}", text(ka->Addr), oldIndex));
  }
}

// ---- the operations --------------------------------------------------------

Error addrBook::AddAddress(const NetAddress& addr, const NetAddress& src) {
  return AddAddress(std::make_shared<const NetAddress>(addr), std::make_shared<const NetAddress>(src));
}

Error addrBook::AddAddress(const NetAddressPtr& addr, const NetAddressPtr& src) {
  std::lock_guard g(mtx_);
  return addAddressLocked(addr, src);
}

// Checks run before anything changes, so a refused address leaves the book untouched. Null is
// tested first because the later checks dereference both pointers. Bans and private peers go by
// ID, whereas our own addresses are matched by their whole text.
Error addrBook::addAddressLocked(const NetAddressPtr& addr, const NetAddressPtr& src) {
  if (!addr || !src) return Error(std::make_shared<ErrAddrBookNilAddr>(addr, src));
  if (Error err = addr->Valid()) return Error(std::make_shared<ErrAddrBookInvalidAddr>(addr, err));
  if (badPeers_.count(addr->ID)) return Error(std::make_shared<ErrAddressBanned>(addr));
  if (privateIDs_.count(addr->ID)) return Error(std::make_shared<ErrAddrBookPrivate>(addr));
  if (privateIDs_.count(src->ID)) return Error(std::make_shared<ErrAddrBookPrivateSrc>(src));
  if (ourAddrs_.count(addr->String())) return Error(std::make_shared<ErrAddrBookSelf>(addr));
  if (routabilityStrict_ && !addr->Routable()) return Error(std::make_shared<ErrAddrBookNonRoutable>(addr));

  knownAddressPtr ka;
  if (auto it = addrLookup_.find(addr->ID); it != addrLookup_.end()) {
    ka = it->second;
    // A proven address is kept whatever a peer now says of its ID.
    if (ka->isOld()) return {};
    // The more buckets an address has, the less likely it gets another: the chance is 1 in 2n, so
    // 1/2 with one bucket and 1/4 with two. n is at least 1 here, because a record without buckets
    // is not in addrLookup_. The record keeps its first Addr and Src; the new pair only selects
    // the bucket.
    const int n = static_cast<int>(ka->Buckets.size());
    if (n >= maxNewBucketsPerAddress) return {};
    if (rand_.Int31n(2 * n) != 0) return {};
  } else {
    ka = std::make_shared<knownAddress>();
    ka->Addr = addr;
    ka->Src = src;
    // A new entry starts as if just tried. With a zero time isBad would see an attempt more than a
    // week old, and the entry would be the first to be expired.
    ka->LastAttempt = now();
  }
  return addToNewBucket(ka, calcNewBucket(*addr, *src));
}

void addrBook::AddOurAddress(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  Logger->Info("Add our address to book", {"addr", addr.String()});
  ourAddrs_.insert(addr.String());
}

void addrBook::AddPrivateIDs(const std::vector<std::string>& ids) {
  std::lock_guard g(mtx_);
  privateIDs_.insert(ids.begin(), ids.end());
}

bool addrBook::OurAddress(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  return ourAddrs_.count(addr.String()) > 0;
}

bool addrBook::HasAddress(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  return addrLookup_.count(addr.ID) > 0;
}

bool addrBook::IsBanned(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  return badPeers_.count(addr.ID) > 0;
}

bool addrBook::IsGood(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  auto it = addrLookup_.find(addr.ID);
  return it != addrLookup_.end() && it->second->isOld();
}

bool addrBook::Empty() { return Size() == 0; }

int addrBook::Size() {
  std::lock_guard g(mtx_);
  return sizeLocked();
}

bool addrBook::NeedMoreAddrs() { return Size() < needAddressThreshold; }

// An unknown ID is ignored. For an address that is already old only the times and the attempt
// count are refreshed.
void addrBook::MarkGood(const p2p::ID& id) {
  std::lock_guard g(mtx_);
  auto it = addrLookup_.find(id);
  if (it == addrLookup_.end()) return;
  // A copy, since moveToOld erases the entry of addrLookup_ that holds the original pointer.
  knownAddressPtr ka = it->second;
  const Time t = now();
  ka->LastAttempt = t;
  ka->LastSuccess = t;
  ka->Attempts = 0;
  if (ka->isNew()) moveToOld(ka);
}

void addrBook::MarkAttempt(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  auto it = addrLookup_.find(addr.ID);
  if (it == addrLookup_.end()) return;
  it->second->LastAttempt = now();
  ++it->second->Attempts;
}

void addrBook::removeAddressLocked(const NetAddress& addr) {
  auto it = addrLookup_.find(addr.ID);
  if (it == addrLookup_.end()) return;
  Logger->Info("Remove address from book", {"addr", text(it->second->Addr)});
  // The copy keeps the record alive while removeFromAllBuckets erases the pointer in addrLookup_.
  removeFromAllBuckets(knownAddressPtr(it->second));
}

void addrBook::RemoveAddress(const NetAddress& addr) {
  std::lock_guard g(mtx_);
  removeAddressLocked(addr);
}

// Bans an address the book holds; an unknown one is neither banned nor remembered. A second call
// during a ban does not extend it.
void addrBook::MarkBad(const NetAddress& addr, std::chrono::nanoseconds banTime) {
  std::lock_guard g(mtx_);
  if (!badPeers_.count(addr.ID)) {
    auto it = addrLookup_.find(addr.ID);
    if (it == addrLookup_.end()) return;
    knownAddress& ka = *it->second;
    // LastBanTime stores when the ban ends, not when it began, and is only ever moved later.
    const Time until = addDuration(now(), banTime);
    if (ka.LastBanTime < until) ka.LastBanTime = until;
    // badPeers_ shares the record, so its source, attempts and times survive the removal below and
    // are there again when it is reinstated.
    badPeers_[addr.ID] = it->second;
    Logger->Info("Add address to denylist", {"addr", text(ka.Addr)});
  }
  removeAddressLocked(addr);
}

void addrBook::ReinstateBadPeers() {
  std::lock_guard g(mtx_);
  const Time t = now();
  for (auto it = badPeers_.begin(); it != badPeers_.end();) {
    knownAddressPtr ka = it->second;
    if (ka->isBanned(t)) {
      ++it;
      continue;
    }
    const int index = calcNewBucket(*ka->Addr, *ka->Src);
    // The record lost its buckets when it was banned but may still be marked old. It returns as
    // new and has to be proven again; addToNewBucket would refuse it otherwise.
    ka->BucketType = bucketTypeNew;
    if (Error err = addToNewBucket(ka, index)) Logger->Error("Error adding peer to new bucket", {"err", err});
    Logger->Info("Reinstated address", {"addr", text(ka->Addr)});
    it = badPeers_.erase(it);
  }
}

// Bias is the percentage weight of new addresses, and each table's share also grows with the
// square root of its size. With 100 old, 400 new and bias 30 the weights are 10 * 70 = 700 and 20
// * 30 = 600, so old is picked in about 54% of calls.
NetAddressPtr addrBook::PickAddress(int bias) {
  std::lock_guard g(mtx_);
  if (sizeLocked() == 0) return nullptr;
  bias = std::clamp(bias, 0, 100);
  const double oldCorrelation = std::sqrt(static_cast<double>(nOld_)) * (100.0 - bias);
  const double newCorrelation = std::sqrt(static_cast<double>(nNew_)) * bias;
  const double r = rand_.Float64();
  const bool pickOld = (newCorrelation + oldCorrelation) * r < oldCorrelation;
  auto& table = pickOld ? bucketsOld_ : bucketsNew_;
  // The chosen table can be empty, as when all addresses are old and bias is 100: both weights are
  // then 0 and the new table is taken. Without this test the loop below would not end.
  if ((pickOld ? nOld_ : nNew_) == 0) return nullptr;
  for (;;) {
    // Drawing a bucket before an entry favours addresses in sparsely filled buckets over those in
    // crowded ones.
    auto& b = table[rand_.Intn(static_cast<int64_t>(table.size()))];
    if (b.empty()) continue;
    auto it = b.begin();
    std::advance(it, rand_.Intn(static_cast<int64_t>(b.size())));
    return it->second->Addr;
  }
}

// A percentage of the book, rounded down, but no fewer than minGetSelection or the whole book if
// that is smaller, and no more than maxGetSelection.
static int selectionCount(int n) {
  return std::min(std::max(std::min(n, minGetSelection), n * getSelectionPercent / 100), maxGetSelection);
}

std::vector<NetAddressPtr> addrBook::GetSelection() {
  std::lock_guard g(mtx_);
  const int n = sizeLocked();
  if (n == 0) return {};
  const int count = selectionCount(n);
  std::vector<NetAddressPtr> all;
  all.reserve(addrLookup_.size());
  for (auto& [_, ka] : addrLookup_) all.push_back(ka->Addr);
  // A partial shuffle: each step swaps a random remaining element into position i, so the first
  // count places are a random choice without repeats and the rest need no shuffling.
  for (int i = 0; i < count; ++i) {
    const int64_t j = i + rand_.Intn(static_cast<int64_t>(all.size()) - i);
    std::swap(all[i], all[j]);
  }
  all.resize(count);
  return all;
}

std::vector<NetAddressPtr> addrBook::GetSelectionWithBias(int bias) {
  std::lock_guard g(mtx_);
  const int n = sizeLocked();
  if (n == 0) return {};
  bias = std::clamp(bias, 0, 100);
  const int count = selectionCount(n);
  const int share = static_cast<int>(std::round(static_cast<double>(bias) / 100.0 * count));
  // When there are too few old addresses, new ones take their place. With count 32 and bias 30 the
  // share is 9.6, rounded to 10; with only 5 old addresses 27 new ones are asked for instead. If
  // the new table falls short, the old one makes up the difference in turn.
  const int numNew = std::max(share, count - nOld_);
  std::vector<NetAddressPtr> sel = randomPickAddresses(bucketTypeNew, numNew);
  std::vector<NetAddressPtr> old = randomPickAddresses(bucketTypeOld, count - static_cast<int>(sel.size()));
  sel.insert(sel.end(), old.begin(), old.end());
  return sel;
}

std::vector<NetAddressPtr> addrBook::randomPickAddresses(uint8_t type, int num) {
  if (type != bucketTypeNew && type != bucketTypeOld) throw fe::Panic("unexpected bucketType");
  if (num <= 0) return {};
  std::vector<knownAddressPtr> all;
  // Collects bucket slots, so a new address held in several buckets appears several times and
  // tends to come up earlier in the shuffle. The set below lets it into the result once.
  for (auto& b : type == bucketTypeNew ? bucketsNew_ : bucketsOld_) {
    for (auto& [_, ka] : b) all.push_back(ka);
  }
  for (size_t i = all.size(); i > 1; --i) std::swap(all[i - 1], all[rand_.Intn(static_cast<int64_t>(i))]);
  std::vector<NetAddressPtr> out;
  std::set<std::string> seen;
  for (auto& ka : all) {
    if (static_cast<int>(out.size()) >= num) break;
    if (seen.insert(ka->Addr->String()).second) out.push_back(ka->Addr);
  }
  return out;
}

addrBook::Counts addrBook::counts() {
  std::lock_guard g(mtx_);
  return {nNew_, nOld_};
}

// Returns copies, so the caller can read them without the lock while the book goes on changing.
std::vector<knownAddress> addrBook::entries() {
  std::lock_guard g(mtx_);
  std::vector<knownAddress> out;
  for (auto& [_, ka] : addrLookup_) out.push_back(*ka);
  return out;
}

int addrBook::bucketLen(uint8_t type, int index) {
  std::lock_guard g(mtx_);
  return static_cast<int>(bucket(type, index).size());
}

// ---- the file --------------------------------------------------------------

namespace {

// Two decimal digits with a leading zero; v must lie in 0 to 99.
void put2(std::string& out, int v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

// RFC 3339 text in UTC with trailing zeros of the fraction removed: 5,000,000 ns gives .005, and a
// whole second has no fraction at all.
std::string formatTime(const Time& t) {
  if (t.IsZero()) return "0001-01-01T00:00:00Z";
  const Time::Civil c = t.ToCivil();
  // The general form covers zones and years outside four digits.
  if (t.Offset() != 0 || c.year < 1 || c.year > 9999) return t.FormatRFC3339Nano();
  std::string out;
  out.reserve(30);
  put2(out, static_cast<int>(c.year / 100));
  put2(out, static_cast<int>(c.year % 100));
  out += '-';
  put2(out, c.month);
  out += '-';
  put2(out, c.day);
  out += 'T';
  put2(out, c.hour);
  out += ':';
  put2(out, c.minute);
  out += ':';
  put2(out, c.second);
  if (int32_t ns = c.nanosecond; ns != 0) {
    char frac[] = ".000000000";
    // Digits are filled from the right over the zeros already there. As ns is not 0, at least one
    // of them is nonzero, and the trimming below stops there.
    for (int i = 9; i >= 1; --i, ns /= 10) frac[i] = static_cast<char>('0' + ns % 10);
    int end = 9;
    while (frac[end] == '0') --end;
    out.append(frac, end + 1);
  }
  out += 'Z';
  return out;
}

namespace {

// Plain appends: the file is rewritten every period, so its text is built
// without a formatter.
void appendQuoted(std::string& out, std::string_view v) {
  // Bytes from 0x80 up fail this test whether char is signed or not, so text that is not ASCII
  // goes to the general quoting.
  const bool plain = std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
  if (!plain) {
    out += fc::QuoteJSONString(v);
    return;
  }
  out += '"';
  out += v;
  out += '"';
}

template <typename Int>
void appendInt(std::string& out, Int v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, p);
}

void writeAddr(std::string& out, const NetAddressPtr& a) {
  out += "{\n\t\t\t\t\"id\": ";
  appendQuoted(out, a->ID);
  out += ",\n\t\t\t\t\"ip\": ";
  if (libs::net::IP v4 = a->IP.To4(); !v4.empty()) {
    out += '"';
    for (int i = 0; i < 4; ++i) {
      if (i) out += '.';
      appendInt(out, static_cast<int>(v4.data()[i]));
    }
    out += '"';
  } else {
    appendQuoted(out, a->IP.empty() ? std::string() : a->IP.String());
  }
  out += ",\n\t\t\t\t\"port\": ";
  appendInt(out, a->Port);
  out += "\n\t\t\t}";
}

void writeTime(std::string& out, const Time& t) {
  out += '"';
  out += formatTime(t);
  out += '"';
}

// Integers of the file: decimal text only, within [lo, hi].
Error readInt(const fc::JSONValue* v, std::string_view what, int64_t lo, int64_t hi, int64_t* out) {
  *out = 0;
  // A missing or null value passes as 0 without being held to the range.
  if (!v || v->kind == fc::JSONValue::Kind::kNull) return {};
  if (v->kind != fc::JSONValue::Kind::kNumber) return fe::Newf("{}: not a number", what);
  const std::string& s = v->text;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  // The whole text must be consumed, so 1.0 and 1e3 are refused although they are valid JSON
  // numbers.
  if (ec != std::errc() || p != s.data() + s.size() || *out < lo || *out > hi) {
    return fe::Newf("{}: {} is not an integer in [{}, {}]", what, s, lo, hi);
  }
  return {};
}

Error readString(const fc::JSONValue* v, std::string_view what, std::string* out) {
  out->clear();
  if (!v || v->kind == fc::JSONValue::Kind::kNull) return {};
  if (v->kind != fc::JSONValue::Kind::kString) return fe::Newf("{}: not a string", what);
  *out = v->text;
  return {};
}

Error readTime(const fc::JSONValue* v, std::string_view what, Time* out) {
  std::string s;
  if (Error err = readString(v, what, &s)) return err;
  *out = Time();
  if (s.empty()) return {};
  auto t = fc::ParseRFC3339(s);
  if (!t) return fe::Newf("{}: {}", what, t.error().Message());
  *out = *t;
  return {};
}

// An address object; null or missing gives no address.
Error readAddr(const fc::JSONValue* v, std::string_view what, NetAddressPtr* out) {
  out->reset();
  if (!v || v->kind == fc::JSONValue::Kind::kNull) return {};
  if (!v->IsObject()) return fe::Newf("{}: not an object", what);
  NetAddress a;
  std::string ip;
  int64_t port = 0;
  if (Error err = readString(v->Find("id"), what, &a.ID)) return err;
  if (Error err = readString(v->Find("ip"), what, &ip)) return err;
  if (Error err = readInt(v->Find("port"), what, 0, 65535, &port)) return err;
  auto parsed = IP::Parse(ip);
  if (!parsed) return fe::Newf("{}: invalid IP {}", what, fc::QuoteJSONString(ip));
  // Takes the 16-byte form where there is one, so IPv4 addresses from the file have a single
  // representation in memory.
  a.IP = parsed->To16().empty() ? *parsed : parsed->To16();
  a.Port = static_cast<uint16_t>(port);
  *out = std::make_shared<const NetAddress>(std::move(a));
  return {};
}

}  // namespace

std::string addrBook::marshalJSON() {
  std::lock_guard g(mtx_);
  return marshalJSONLocked();
}

// The JSON text of one record with the values it was made from, kept in the record's savedText so
// that a periodic save formats only what has changed. A field added to writeEntry has to be added
// here and in madeOf too, or a change to it would leave stale text in the file.
struct entryText {
  NetAddressPtr addr, src;  // held, so that an equal pointer is the same value
  std::vector<int> buckets;
  int32_t attempts;
  uint8_t bucketType;
  Time lastAttempt, lastSuccess, lastBanTime;
  std::string text;
};

namespace {

// The offset too: it shows in the text, and Time's equality ignores it.
bool sameTime(const Time& a, const Time& b) { return a == b && a.Offset() == b.Offset(); }

bool madeOf(const entryText& t, const knownAddress& ka) {
  return t.addr == ka.Addr && t.src == ka.Src && t.attempts == ka.Attempts && t.bucketType == ka.BucketType &&
         sameTime(t.lastAttempt, ka.LastAttempt) && sameTime(t.lastSuccess, ka.LastSuccess) &&
         sameTime(t.lastBanTime, ka.LastBanTime) && t.buckets == ka.Buckets;
}

void writeEntry(std::string& out, const knownAddress& ka) {
  out += "\t\t{\n\t\t\t\"addr\": ";
  writeAddr(out, ka.Addr);
  out += ",\n\t\t\t\"src\": ";
  writeAddr(out, ka.Src);
  out += ",\n\t\t\t\"buckets\": ";
  if (ka.Buckets.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (size_t i = 0; i < ka.Buckets.size(); ++i) {
      out += "\t\t\t\t";
      appendInt(out, ka.Buckets[i]);
      out += i + 1 < ka.Buckets.size() ? ",\n" : "\n";
    }
    out += "\t\t\t]";
  }
  out += ",\n\t\t\t\"attempts\": ";
  appendInt(out, ka.Attempts);
  out += ",\n\t\t\t\"bucket_type\": ";
  appendInt(out, static_cast<int>(ka.BucketType));
  out += ",\n\t\t\t\"last_attempt\": ";
  writeTime(out, ka.LastAttempt);
  out += ",\n\t\t\t\"last_success\": ";
  writeTime(out, ka.LastSuccess);
  out += ",\n\t\t\t\"last_ban_time\": ";
  writeTime(out, ka.LastBanTime);
  out += "\n\t\t}";
}

// Replaces savedText when it is out of date, so it writes to the record and needs mtx_ held even
// though the method calling it is const. The reference is good until the record's text is next
// rebuilt.
const std::string& textOf(knownAddress& ka) {
  if (ka.savedText == nullptr || !madeOf(*ka.savedText, ka)) {
    auto t = std::make_shared<entryText>(entryText{ka.Addr, ka.Src, ka.Buckets, ka.Attempts, ka.BucketType,
                                                   ka.LastAttempt, ka.LastSuccess, ka.LastBanTime, {}});
    t->text.reserve(512);
    writeEntry(t->text, ka);
    ka.savedText = std::move(t);
  }
  return ka.savedText->text;
}

}  // namespace

// Writes the records in addrLookup_ only. Banned addresses, private IDs and our own addresses are
// not part of the file.
std::string addrBook::marshalJSONLocked() const {
  std::string out;
  out.reserve(addrLookup_.size() * 480 + 64);
  out += "{\n\t\"key\": ";
  appendQuoted(out, key_);
  out += ",\n\t\"addrs\": ";
  if (addrLookup_.empty()) {
    out += "[]\n}";
    return out;
  }
  out += "[\n";
  bool first = true;
  for (auto& [_, ka] : addrLookup_) {
    if (!first) out += ",\n";
    first = false;
    out += textOf(*ka);
  }
  out += "\n\t]\n}";
  return out;
}

void addrBook::Save() {
  std::lock_guard g(mtx_);
  saveToFileLocked();
}

void addrBook::saveToFileLocked() {
  Logger->Info("Saving AddrBook to file", {"size", sizeLocked()});
  // A failure is logged and not returned, and the next period tries again. mtx_ is held during the
  // write, so other calls on the book wait for it.
  if (Error err = libs::tempfile::WriteFileAtomic(filePath_, marshalJSONLocked(), 0644)) {
    Logger->Error("Failed to save AddrBook to file", {"file", filePath_, "err", err});
  }
}

Error addrBook::loadFromFile() {
  struct stat st {};
  // No file means a first start with an empty book. Any other failure of stat falls through to the
  // open below, which reports an error if the file cannot be read.
  if (::stat(filePath_.c_str(), &st) != 0 && errno == ENOENT) return {};
  std::ifstream in(filePath_, std::ios::binary);
  if (!in) return fe::Newf("Error opening file {}: {}", filePath_, std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return loadJSON(ss.str());
}

Error addrBook::loadJSON(std::string_view data) {
  auto fail = [&](const std::string& why) { return fe::Newf("Error reading file {}: {}", filePath_, why); };

  auto doc = fc::ParseJSON(data);
  if (!doc) return fail(doc.error().Message());
  if (!doc->IsObject()) return fail("not a JSON object");
  std::string key;
  if (Error err = readString(doc->Find("key"), "key", &key)) return fail(err.Message());

  // Everything is checked and built aside first, so a refused file leaves
  // the book as it was.
  std::vector<knownAddressPtr> loaded;
  std::set<p2p::ID> ids;
  std::vector<int> lenNew(newBucketCount), lenOld(oldBucketCount);
  const fc::JSONValue* addrs = doc->Find("addrs");
  if (addrs && addrs->kind != fc::JSONValue::Kind::kNull) {
    if (!addrs->IsArray()) return fail("addrs: not an array");
    for (size_t i = 0; i < addrs->items.size(); ++i) {
      const fc::JSONValue& e = addrs->items[i];
      const std::string at = fmt::format("addrs[{}]", i);
      if (!e.IsObject()) return fail(at + ": not an object");
      auto ka = std::make_shared<knownAddress>();
      int64_t n = 0;
      if (Error err = readAddr(e.Find("addr"), at + ".addr", &ka->Addr)) return fail(err.Message());
      if (!ka->Addr) return fail(at + ": entry without an address");
      if (Error err = readAddr(e.Find("src"), at + ".src", &ka->Src)) return fail(err.Message());
      // A missing source is taken as the address itself, as for an inbound peer.
      if (!ka->Src) ka->Src = ka->Addr;
      if (Error err = readInt(e.Find("attempts"), at + ".attempts", INT32_MIN, INT32_MAX, &n)) {
        return fail(err.Message());
      }
      ka->Attempts = static_cast<int32_t>(n);
      if (Error err = readInt(e.Find("bucket_type"), at + ".bucket_type", INT64_MIN, INT64_MAX, &n)) {
        return fail(err.Message());
      }
      if (n != bucketTypeNew && n != bucketTypeOld) return fail(fmt::format("{}: invalid bucket type {}", at, n));
      ka->BucketType = static_cast<uint8_t>(n);
      if (Error err = readTime(e.Find("last_attempt"), at + ".last_attempt", &ka->LastAttempt)) return fail(err.Message());
      if (Error err = readTime(e.Find("last_success"), at + ".last_success", &ka->LastSuccess)) return fail(err.Message());
      if (Error err = readTime(e.Find("last_ban_time"), at + ".last_ban_time", &ka->LastBanTime)) {
        return fail(err.Message());
      }
      const fc::JSONValue* buckets = e.Find("buckets");
      if (buckets && buckets->kind != fc::JSONValue::Kind::kNull && !buckets->IsArray()) {
        return fail(at + ".buckets: not an array");
      }
      // The two tables may differ in size, so indexes are checked and counted against the one the
      // entry belongs to.
      std::vector<int>& lens = ka->isNew() ? lenNew : lenOld;
      if (buckets) {
        for (const auto& b : buckets->items) {
          if (Error err = readInt(&b, at + ".buckets", INT64_MIN, INT64_MAX, &n)) return fail(err.Message());
          if (n < 0 || n >= static_cast<int64_t>(lens.size())) {
            return fail(fmt::format("{}: bucket index {} outside the table of {}", at, n, lens.size()));
          }
          // A repeated index is skipped before it is counted, so one entry takes one slot per
          // bucket.
          if (std::find(ka->Buckets.begin(), ka->Buckets.end(), n) != ka->Buckets.end()) continue;
          ka->Buckets.push_back(static_cast<int>(n));
          // Counts entries per bucket across the whole file and refuses more than addToNewBucket
          // and addToOldBucket would themselves let in.
          if (++lens[n] > bucketSize + 1) return fail(fmt::format("{}: bucket {} holds more than {} entries", at, n, bucketSize + 1));
        }
      }
      // Such an entry would break the rule that every record in addrLookup_ is in some bucket, and
      // addAddressLocked would then draw from a range of 0.
      if (ka->Buckets.empty()) return fail(at + ": entry without buckets");
      if (!ids.insert(ka->Addr->ID).second) return fail(fmt::format("{}: ID {} appears twice", at, ka->Addr->ID));
      loaded.push_back(std::move(ka));
    }
  }

  // Nothing can be refused from here on. Entries are added to the tables and counters already
  // there, so the counts hold only if none of the loaded IDs is in the book yet, as at the start.
  // Stored bucket indexes are used as they are.
  std::lock_guard g(mtx_);
  key_ = key;
  for (auto& ka : loaded) {
    const std::string k = ka->Addr->String();
    for (int index : ka->Buckets) bucket(ka->BucketType, index)[k] = ka;
    addrLookup_[ka->Addr->ID] = ka;
    if (ka->isOld()) ++nOld_;
    else ++nNew_;
  }
  return {};
}

}  // namespace engine::p2p::pex
