// The address book: the node's memory of peer addresses for the TCP
// transport. Addresses live in two tables of buckets, "new" (heard of) and
// "old" (connected to at least once); the bucket of an address is chosen by
// a keyed hash over its network group and the reporting peer's group, so one
// group or one reporter cannot fill the book. The book persists itself to a
// JSON file (addrbook.json): loaded at Start, saved every 120 s and at Stop.
//
// Thread safety: one mutex guards all state; every public operation holds it
// for its whole duration, including the file write of Save (kept so: a save
// is a consistent snapshot and the book is small). Entries share their
// addresses, which are immutable values.
//
// Bans are not saved (a restart lifts them), and MarkBad of an unknown ID
// does nothing. Peers' addresses are taken as they are reported, limited
// only by the strict routability check.
#ifndef ENGINE_P2P_PEX_ADDRBOOK_H_
#define ENGINE_P2P_PEX_ADDRBOOK_H_

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/libs/rand/rand.h"
#include "engine/libs/service/service.h"
#include "engine/p2p/conn/clock.h"
#include "engine/p2p/netaddress.h"
#include "engine/p2p/switch.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"

namespace engine::p2p::pex {

using framework::core::Time;
using NetAddressPtr = std::shared_ptr<const NetAddress>;

inline constexpr int newBucketCount = 256;
inline constexpr int oldBucketCount = 64;
// A bucket is full only once it holds more than this, so it can hold 65.
inline constexpr int bucketSize = 64;
inline constexpr int maxNewBucketsPerAddress = 4;
inline constexpr int newBucketsPerGroup = 32;
inline constexpr int oldBucketsPerGroup = 4;
inline constexpr int needAddressThreshold = 1000;
inline constexpr int minGetSelection = 32;
inline constexpr int getSelectionPercent = 23;
inline constexpr int maxGetSelection = 250;
inline constexpr std::chrono::seconds dumpAddressInterval{120};

inline constexpr uint8_t bucketTypeNew = 1;
inline constexpr uint8_t bucketTypeOld = 2;

struct entryText;

struct knownAddress {
  NetAddressPtr Addr;
  NetAddressPtr Src;
  std::vector<int> Buckets;
  int32_t Attempts = 0;
  uint8_t BucketType = bucketTypeNew;
  Time LastAttempt;
  Time LastSuccess;
  Time LastBanTime;
  // The entry's file text as the last save made it, with the values it was
  // made of: the next save reuses it while they are unchanged, so a save
  // rebuilds only the entries that changed since.
  std::shared_ptr<const entryText> savedText;

  bool isOld() const { return BucketType == bucketTypeOld; }
  bool isNew() const { return BucketType == bucketTypeNew; }
  // Banned while the ban's end is after now.
  bool isBanned(Time now) const { return LastBanTime > now; }
};
using knownAddressPtr = std::shared_ptr<knownAddress>;

// Whether an entry may be expired first: an old entry never; one attempted
// within the last minute never; then one last attempted over 7 days ago,
// one that never succeeded after 3 attempts, or one whose last success is
// over 7 days old after 10 attempts.
bool isBad(const knownAddress& ka, Time now);

// ---- the refusals of AddAddress --------------------------------------------

class addrBookError : public framework::errors::ErrorValue {
 public:
  explicit addrBookError(NetAddressPtr addr) : Addr(std::move(addr)) {}
  NetAddressPtr Addr;
};
// "Cannot add a nil address. Got (addr, src) = (%v, %v)"
class ErrAddrBookNilAddr final : public framework::errors::ErrorValue {
 public:
  ErrAddrBookNilAddr(NetAddressPtr addr, NetAddressPtr src) : Addr(std::move(addr)), Src(std::move(src)) {}
  std::string Message() const override;
  NetAddressPtr Addr, Src;
};
// "Cannot add invalid address %v: %v"
class ErrAddrBookInvalidAddr final : public addrBookError {
 public:
  ErrAddrBookInvalidAddr(NetAddressPtr addr, Error err) : addrBookError(std::move(addr)), AddrErr(std::move(err)) {}
  std::string Message() const override;
  Error AddrErr;
};
// "Address: %v is currently banned"
class ErrAddressBanned final : public addrBookError {
 public:
  using addrBookError::addrBookError;
  std::string Message() const override;
};
// "Cannot add private peer with address %v"
class ErrAddrBookPrivate final : public addrBookError, public PrivateAddrError {
 public:
  using addrBookError::addrBookError;
  std::string Message() const override;
  bool PrivateAddr() const override { return true; }
};
// "Cannot add peer coming from private peer with address %v" (Addr holds the source)
class ErrAddrBookPrivateSrc final : public addrBookError, public PrivateAddrError {
 public:
  using addrBookError::addrBookError;
  std::string Message() const override;
  bool PrivateAddr() const override { return true; }
};
// "Cannot add ourselves with address %v"
class ErrAddrBookSelf final : public addrBookError {
 public:
  using addrBookError::addrBookError;
  std::string Message() const override;
};
// "Cannot add non-routable address %v"
class ErrAddrBookNonRoutable final : public addrBookError {
 public:
  using addrBookError::addrBookError;
  std::string Message() const override;
};
// "failed consistency check! Cannot add pre-existing address %v into new bucket %v"
class errAddrBookOldAddressNewBucket final : public addrBookError {
 public:
  errAddrBookOldAddressNewBucket(NetAddressPtr addr, int bucket) : addrBookError(std::move(addr)), BucketID(bucket) {}
  std::string Message() const override;
  int BucketID;
};

// The peer-exchange package's full view of the book.
class AddrBook : public p2p::AddrBook, public libs::service::Service {
 public:
  using p2p::AddrBook::AddAddress;
  // The same with shared addresses; a missing one is ErrAddrBookNilAddr.
  virtual Error AddAddress(const NetAddressPtr& addr, const NetAddressPtr& src) = 0;
  virtual bool Empty() = 0;
  virtual std::vector<NetAddressPtr> GetSelection() = 0;
  virtual std::vector<NetAddressPtr> GetSelectionWithBias(int biasTowardsNewAddrs) = 0;
  virtual bool IsBanned(const NetAddress& addr) = 0;
  virtual bool IsGood(const NetAddress& addr) = 0;
  virtual void MarkAttempt(const NetAddress& addr) = 0;
  virtual void MarkBad(const NetAddress& addr, std::chrono::nanoseconds banTime) = 0;
  virtual bool NeedMoreAddrs() = 0;
  virtual NetAddressPtr PickAddress(int biasTowardsNewAddrs) = 0;
  virtual void ReinstateBadPeers() = 0;
  virtual int Size() = 0;
};

class addrBook final : public AddrBook, public libs::service::BaseService {
 public:
  // `clock` gives "now" (its wall time) and runs the save task's waits.
  addrBook(std::string filePath, bool routabilityStrict, conn::Clock* clock);
  ~addrBook() override;
  addrBook(const addrBook&) = delete;
  addrBook& operator=(const addrBook&) = delete;

  // p2p::AddrBook.
  Error AddAddress(const NetAddress& addr, const NetAddress& src) override;
  Error AddAddress(const NetAddressPtr& addr, const NetAddressPtr& src) override;
  void AddOurAddress(const NetAddress& addr) override;
  void AddPrivateIDs(const std::vector<std::string>& ids) override;
  bool HasAddress(const NetAddress& addr) override;
  void MarkGood(const p2p::ID& id) override;
  bool OurAddress(const NetAddress& addr) override;
  void RemoveAddress(const NetAddress& addr) override;
  void Save() override;

  // AddrBook.
  bool Empty() override;
  std::vector<NetAddressPtr> GetSelection() override;
  std::vector<NetAddressPtr> GetSelectionWithBias(int biasTowardsNewAddrs) override;
  bool IsBanned(const NetAddress& addr) override;
  bool IsGood(const NetAddress& addr) override;
  void MarkAttempt(const NetAddress& addr) override;
  void MarkBad(const NetAddress& addr, std::chrono::nanoseconds banTime) override;
  bool NeedMoreAddrs() override;
  NetAddressPtr PickAddress(int biasTowardsNewAddrs) override;
  void ReinstateBadPeers() override;
  int Size() override;

  // Service. OnStart loads the file and starts the save task; OnStop ends
  // it after its last save. A file that cannot be read or fails its checks
  // fails the start with "Error opening file %s: %v" / "Error reading file
  // %s: %v" and is left as it is.
  bool IsRunning() const override { return BaseService::IsRunning(); }
  Error OnReset() override { return BaseService::OnReset(); }
  Error OnStart() override;
  void OnStop() override;
  framework::core::NotificationRef Quit() const override { return BaseService::Quit(); }
  Error Reset() override { return BaseService::Reset(); }
  void SetLogger(libs::log::LoggerRef l) override { BaseService::SetLogger(std::move(l)); }
  Error Start() override { return BaseService::Start(); }
  Error Stop() override { return BaseService::Stop(); }
  std::string String() const override;

  const std::string& FilePath() const { return filePath_; }
  // Blocks until the save task has ended (Stop itself waits for it).
  void Wait();

  // ---- the placement rules, exposed for their vectors -----------------------
  std::string groupKey(const NetAddress& addr) const;
  int calcNewBucket(const NetAddress& addr, const NetAddress& src) const;
  int calcOldBucket(const NetAddress& addr) const;
  // Keys of a test: the book key (24 hex digits) and the 32-byte hash key.
  void setKeysForTest(std::string bookKey, const std::array<uint8_t, 32>& hashKey);
  std::string Key();
  libs::rand::Rand& Rng() { return rand_; }

  // Read-only views for tests, taken under the lock.
  struct Counts {
    int nNew, nOld;
  };
  Counts counts();
  std::vector<knownAddress> entries();  // copies, in ID order
  int bucketLen(uint8_t type, int index);

  // The file's text for this book (what Save writes).
  std::string marshalJSON();
  // Loads a file's text into this (empty) book as Start does: its checks,
  // and nothing changed on a refusal.
  Error loadJSON(std::string_view data);

 private:
  Time now() const;
  uint64_t hash(std::string_view b) const;
  Error addAddressLocked(const NetAddressPtr& addr, const NetAddressPtr& src);
  Error addToNewBucket(const knownAddressPtr& ka, int index);
  bool addToOldBucket(const knownAddressPtr& ka, int index);
  void expireNew(int index);
  void moveToOld(const knownAddressPtr& ka);
  void removeFromBucket(const knownAddressPtr& ka, uint8_t type, int index);
  void removeFromAllBuckets(const knownAddressPtr& ka);
  void removeAddressLocked(const NetAddress& addr);
  knownAddressPtr pickOldest(uint8_t type, int index);
  std::map<std::string, knownAddressPtr>& bucket(uint8_t type, int index);
  int sizeLocked() const;
  std::vector<NetAddressPtr> randomPickAddresses(uint8_t type, int num);
  void saveToFileLocked();
  std::string marshalJSONLocked() const;
  Error loadFromFile();
  void saveRoutine();

  mutable std::mutex mtx_;
  libs::rand::Rand rand_;
  std::set<std::string> ourAddrs_;
  std::set<p2p::ID> privateIDs_;
  std::map<p2p::ID, knownAddressPtr> addrLookup_;
  std::map<p2p::ID, knownAddressPtr> badPeers_;
  std::vector<std::map<std::string, knownAddressPtr>> bucketsOld_;
  std::vector<std::map<std::string, knownAddressPtr>> bucketsNew_;
  int nOld_ = 0, nNew_ = 0;
  const std::string filePath_;
  std::string key_;
  std::array<uint64_t, 4> hashKey_{};
  const bool routabilityStrict_;
  conn::Clock* clock_;

  std::mutex quitMu_;
  std::condition_variable quitCv_;
  bool quitting_ = false;
  std::mutex waitMu_;  // one joiner at a time
  std::thread saver_;
};

// The book of `filePath`; nothing is read before Start.
std::shared_ptr<addrBook> NewAddrBook(std::string filePath, bool routabilityStrict,
                                      conn::Clock* clock = conn::SystemClock());

// The text of Time as the file writes it: RFC 3339 with up to nine
// fractional digits; the unset time is "0001-01-01T00:00:00Z".
std::string formatTime(const Time& t);

}  // namespace engine::p2p::pex

#endif  // ENGINE_P2P_PEX_ADDRBOOK_H_
