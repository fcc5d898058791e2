/*
 * Keeps light blocks in a key-value database and a 16-bit count beside them. A save or delete asks
 * under the write lock whether the height is already stored, then writes the block change and the
 * new count in one synced batch, and size_ follows only after that write succeeds. Searches by
 * height walk an iterator over zero-padded keys and pass over those that parseLbKey rejects. A
 * failed Get for a block, or an iterator that won't open for a read, throws a panic, while save,
 * delete and prune return database errors to the caller.
 */
#include "engine/light/store/db/db.h"

#include <charconv>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "engine/types/errors/errors.h"
#include "framework/errors/panic.h"
#include "olvenar/types/light_block.pb.h"

namespace engine::light::store::db {

namespace fe = framework::errors;
using engine::types::LightBlockPtr;

namespace {

constexpr int64_t kMaxHeight = INT64_MAX;

void requirePositive(int64_t height) {
  if (height < 1) throw fe::Panic(std::string("negative or zero height"));
}

// The low byte goes first whatever the machine's byte order: 0x1234 becomes the bytes 0x34, 0x12.
std::string marshalSize(uint16_t size) {
  return std::string{static_cast<char>(size & 0xff), static_cast<char>(size >> 8)};
}

// A stored value shorter than the two bytes the store writes counts as no
// value: the count starts from 0.
uint16_t unmarshalSize(std::string_view b) {
  if (b.size() < 2) return 0;
  // Each byte passes through uint8_t because char may be signed: a low byte of 0xff would
  // otherwise widen to -1 and set every upper bit of the result.
  return static_cast<uint16_t>(static_cast<uint8_t>(b[0]) | (static_cast<uint8_t>(b[1]) << 8));
}

const std::string kSizeKey = "size";

class dbs final : public Store {
 public:
  dbs(std::shared_ptr<engine::db::DB> db, std::string prefix) : db_(std::move(db)), prefix_(std::move(prefix)) {
    // Picks up the count that an earlier store left in this database; with no such key the count
    // starts at 0.
    auto v = db_->Get(kSizeKey);
    if (v && v->has_value()) size_ = unmarshalSize(**v);
  }

  Error SaveLightBlock(const LightBlockPtr& lb) override {
    // A null block is given height 0, so requirePositive throws for it before lb is dereferenced.
    int64_t height = lb ? lb->Height() : 0;
    requirePositive(height);
    auto pb = lb->ToProto();
    if (!pb) return engine::types::errors::ErrMsgToProto::New("LightBlock", pb.error());
    std::string bytes;
    if (!pb->SerializeToString(&bytes)) {
      auto inner = fe::New("protobuf encoding failed");
      return fe::WithCause("marshaling LightBlock: " + inner.Message(), inner);
    }

    std::unique_lock lock(mtx_);
    // The count goes up only for a height not stored yet: a drifted count
    // would make Prune delete blocks that should stay.
    auto stored = db_->Has(lbKey(height));
    if (!stored) return stored.error();
    // Saving height 10 again with size_ at 1 replaces the bytes and writes 1 again; a new height
    // 11 writes 2.
    uint16_t next = *stored ? size_ : static_cast<uint16_t>(size_ + 1);
    auto b = db_->NewBatch();
    Error err = b->Set(lbKey(height), bytes);
    if (!err) err = b->Set(kSizeKey, marshalSize(next));
    if (!err) err = b->WriteSync();
    // Assigned only after the synced write, so a failed batch leaves the count in memory as it
    // was.
    if (!err) size_ = next;
    b->Close();
    return err;
  }

  Error DeleteLightBlock(int64_t height) override {
    requirePositive(height);
    std::unique_lock lock(mtx_);
    // The count goes down only for a height that is stored.
    auto stored = db_->Has(lbKey(height));
    if (!stored) return stored.error();
    // Deleting an absent height succeeds without writing anything, which also keeps a count of 0
    // from wrapping to 65535.
    if (!*stored) return {};
    uint16_t next = static_cast<uint16_t>(size_ - 1);
    auto b = db_->NewBatch();
    Error err = b->Delete(lbKey(height));
    if (!err) err = b->Set(kSizeKey, marshalSize(next));
    if (!err) err = b->WriteSync();
    if (!err) size_ = next;
    b->Close();
    return err;
  }

  Result<LightBlockPtr> LightBlock(int64_t height) override {
    requirePositive(height);
    auto v = db_->Get(lbKey(height));
    if (!v) throw fe::Panic(v.error());
    // An empty value is treated like a missing key and never reaches the decoder.
    if (!v->has_value() || (*v)->empty()) return fe::Fail(ErrLightBlockNotFound);
    return decode(**v);
  }

  Result<int64_t> LastLightBlockHeight() override { return edgeHeight(true); }
  Result<int64_t> FirstLightBlockHeight() override { return edgeHeight(false); }

  Result<LightBlockPtr> LightBlockBefore(int64_t height) override {
    requirePositive(height);
    // The end key is exclusive, so a block at `height` itself is not a candidate; for height 1 the
    // range is empty.
    auto it = db_->ReverseIterator(lbKey(1), lbKey(height));
    if (!it) throw fe::Panic(it.error());
    auto& iter = **it;
    for (; iter.Valid(); iter.Next()) {
      // The height is parsed into a number, so it outlives the iterator, which is closed before
      // LightBlock goes back to the database.
      if (auto h = parseLbKey(iter.Key())) {
        iter.Close();
        return LightBlock(*h);
      }
    }
    // A walk that failed leaves the loop just as an exhausted one does; only Error() tells the two
    // apart, and it is read before the close.
    Error err = iter.Error();
    iter.Close();
    if (err) return fe::Fail(err);
    return fe::Fail(ErrLightBlockNotFound);
  }

  Error Prune(uint16_t size) override {
    // The whole prune under the write lock: a delete running between its
    // deletions and its count update would be counted twice.
    std::unique_lock lock(mtx_);
    if (size >= size_) return {};
    // With heights 3, 7 and 12 stored and size 1 this is 2, and the ascending walk below takes 3
    // and 7.
    int numToPrune = size_ - size;
    auto it = db_->Iterator(lbKey(1), allHeightsEnd());
    if (!it) return it.error();
    auto& iter = **it;
    auto b = db_->NewBatch();
    auto closeBoth = [&] {
      b->Close();
      iter.Close();
    };
    int pruned = 0;
    for (; iter.Valid() && numToPrune > 0; iter.Next(), --numToPrune, ++pruned) {
      if (auto h = parseLbKey(iter.Key())) {
        // Only queued here: the database stays unchanged during the walk, and an early return
        // drops the whole batch.
        if (auto err = b->Delete(lbKey(*h))) {
          closeBoth();
          return err;
        }
      }
    }
    // The iterator goes first: an in-memory database holds its read lock
    // until the iterator closes, and the write below needs its write lock.
    Error err = iter.Error();
    iter.Close();
    if (!err) err = b->WriteSync();
    b->Close();
    if (err) return err;
    size_ = static_cast<uint16_t>(size_ - pruned);
    if (auto perr = db_->SetSync(kSizeKey, marshalSize(size_)))
      return fe::WithCause(fmt::format("failed to persist size: {}", perr.Message()), perr);
    return {};
  }

  uint16_t Size() override {
    std::shared_lock lock(mtx_);
    return size_;
  }

 private:
  // The padding makes byte order agree with number order; unpadded, "12" would sort before "7".
  std::string lbKey(int64_t height) const { return fmt::format("lb/{}/{:020d}", prefix_, height); }
  // Iterator ends are exclusive. A zero byte appended to the highest key gives the very next
  // string in byte order, so a block at kMaxHeight still falls inside the range.
  std::string allHeightsEnd() const { return lbKey(kMaxHeight) + std::string(1, '\0'); }

  // "^(lb)/([^/]*)/([0-9]+)$" with the first part "lb"; the height as a
  // signed 64-bit number.
  static std::optional<int64_t> parseLbKey(std::string_view key) {
    if (key.substr(0, 3) != "lb/") return std::nullopt;
    key.remove_prefix(3);
    size_t slash = key.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    // Everything after the second slash must be digits. For prefix "x/y" the rest is "y/" and the
    // number, which the loop below rejects.
    std::string_view digits = key.substr(slash + 1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    int64_t h = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), h);
    // Digits that exceed the signed 64-bit range set ec, so such a key is passed over rather than
    // read as a wrapped height.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return h;
  }

  // Keys sort by height, so the first one that parses is the answer: the lowest on a forward walk,
  // the highest on a reverse one. A walk that ends without error or match gives -1.
  Result<int64_t> edgeHeight(bool last) {
    auto it = last ? db_->ReverseIterator(lbKey(1), allHeightsEnd()) : db_->Iterator(lbKey(1), allHeightsEnd());
    if (!it) throw fe::Panic(it.error());
    auto& iter = **it;
    for (; iter.Valid(); iter.Next()) {
      if (auto h = parseLbKey(iter.Key())) {
        iter.Close();
        return *h;
      }
    }
    Error err = iter.Error();
    iter.Close();
    if (err) return fe::Fail(err);
    return int64_t{-1};
  }

  // Decodes in two stages with separate messages: bytes that are not a valid protobuf message, and
  // a message that parses but does not convert to a light block.
  static Result<LightBlockPtr> decode(const std::string& bytes) {
    olvenar::types::LightBlock pb;
    if (!pb.ParseFromString(bytes)) {
      auto inner = fe::New("protobuf decoding failed");
      return fe::Fail(fe::WithCause(fmt::format("unmarshal error: {}", inner.Message()), inner));
    }
    auto [lb, err] = engine::types::LightBlockFromProto(&pb);
    if (err) return fe::Fail(fe::WithCause(fmt::format("proto conversion error: {}", err.Message()), err));
    return lb;
  }

  const std::shared_ptr<engine::db::DB> db_;
  const std::string prefix_;
  // Held exclusively by save, delete and prune from their first look at the stored state or count
  // until size_ is updated, and shared by Size.
  std::shared_mutex mtx_;
  uint16_t size_ = 0;
};

}  // namespace

StorePtr New(std::shared_ptr<engine::db::DB> db, std::string prefix) {
  return std::make_shared<dbs>(std::move(db), std::move(prefix));
}

}  // namespace engine::light::store::db
