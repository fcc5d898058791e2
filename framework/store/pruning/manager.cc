/*
 * Works out how far old versions may be deleted from the pruning options and two lists of snapshot
 * heights, in flight and completed. Handling a height moves it from the first list to the second,
 * and the database record is written before either list changes in memory. The pruning height is
 * the lowest of what the options, the front of the completed list and the first in-flight height
 * allow. Loading restores one height after a restart and sets a flag that tightens the limit until
 * the next handled snapshot. Options must be set first, since under the starting strategy
 * announcing, handling and loading do nothing.
 */
#include "framework/store/pruning/manager.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/errors/result.h"

namespace framework::store::pruning {
namespace {

constexpr size_t kHeightSize = 8;

// Fills the bytes from last to first with the low byte of what remains, so 1000 (0x3E8) ends in 03
// E8 after six zero bytes.
core::Bytes EncodeHeight(int64_t height) {
  core::Bytes out(kHeightSize, '\0');
  auto v = static_cast<uint64_t>(height);
  for (size_t i = kHeightSize; i-- > 0;) {
    out[i] = static_cast<char>(v & 0xff);
    v >>= 8;
  }
  return out;
}

// Needs at least eight bytes in b. The unsigned char cast stops a byte such as E8 from being
// sign-extended over the bytes already shifted in.
int64_t DecodeHeight(core::BytesView b) {
  uint64_t v = 0;
  for (size_t i = 0; i < kHeightSize; ++i) v = (v << 8) | static_cast<unsigned char>(b[i]);
  return static_cast<int64_t>(v);
}

// Reads every height of the record; a missing or empty value is an empty
// list.
errors::Result<std::vector<int64_t>> loadPruningSnapshotHeights(db::DB& db) {
  auto value = db.Get(pruneSnapshotHeightsKey);
  if (!value) {
    const errors::Error& err = value.error();
    return errors::Fail(errors::WithCause("failed to get post-snapshot pruned heights: " + err.Message(), err));
  }
  std::vector<int64_t> heights;
  if (!value->has_value()) return heights;
  const core::Bytes& bz = **value;
  // Checked before decoding, because a short last piece would make DecodeHeight read past its end.
  if (bz.size() % kHeightSize != 0) {
    return errors::Fail(errors::Newf(
        "failed to get post-snapshot pruned heights: corrupt record of {} bytes, not a multiple of {}", bz.size(),
        kHeightSize));
  }
  heights.reserve(bz.size() / kHeightSize);
  for (size_t off = 0; off < bz.size(); off += kHeightSize) {
    const int64_t h = DecodeHeight(core::BytesView(bz).substr(off, kHeightSize));
    if (h < 0) return errors::Fail(errors::Error(std::make_shared<NegativeHeightsError>(h)));
    heights.push_back(h);
  }
  return heights;
}

}  // namespace

std::string NegativeHeightsError::Message() const { return fmt::format("failed to get pruned heights: {}", Height); }

// The result points into the error chain, so err must outlive its use.
const NegativeHeightsError* AsNegativeHeightsError(const errors::Error& err) {
  for (errors::Error e = err; e; e = e->HasCause() ? e->Cause() : errors::Error()) {
    if (const auto* n = dynamic_cast<const NegativeHeightsError*>(e.get())) return n;
  }
  return nullptr;
}

// The starting 0 acts as a completed snapshot: with interval 1000, pruning stops at 999 until the
// snapshot at 1000 is handled, which then continues the run from 0.
Manager::Manager(std::shared_ptr<db::DB> db, std::shared_ptr<core::Logger> logger)
    : db_(std::move(db)),
      logger_(logger ? std::move(logger) : core::NewNopLogger()),
      opts_(NewPruningOptions(PruningStrategy::PruningNothing)),
      pruneSnapshotHeights_{0} {}

std::unique_ptr<Manager> NewManager(std::shared_ptr<db::DB> db, std::shared_ptr<core::Logger> logger) {
  return std::make_unique<Manager>(std::move(db), std::move(logger));
}

void Manager::AnnounceSnapshotHeight(int64_t height) {
  if (opts_.GetPruningStrategy() == PruningStrategy::PruningNothing || height <= 0) return;
  std::unique_lock lock(pruneSnapshotHeightsMx_);
  inflightSnapshotHeights_.push_back(height);
}

void Manager::HandleSnapshotHeight(int64_t height) {
  if (opts_.GetPruningStrategy() == PruningStrategy::PruningNothing || height <= 0) return;
  logger_->Debug("HandleSnapshotHeight", {{"height", std::to_string(height)}});

  // Held across the database write, so snapshots ending together write their records one after the
  // other.
  std::unique_lock lock(pruneSnapshotHeightsMx_);
  // Work on copies and publish them only once the record is written, so a
  // failed write leaves the manager as it was.
  std::vector<int64_t> inflight = inflightSnapshotHeights_;
  if (auto it = std::find(inflight.begin(), inflight.end(), height); it != inflight.end()) inflight.erase(it);

  std::vector<int64_t> heights = pruneSnapshotHeights_;
  // After a load the list holds just the loaded height. Kept, a loaded 5000 followed by 7000 at
  // interval 1000 would stay in front and hold pruning at 5999.
  if (initFromStore_ && !heights.empty()) heights.erase(heights.begin());
  heights.push_back(height);
  std::sort(heights.begin(), heights.end());

  // Keep the list from the last entry of the leading run of consecutive
  // snapshot heights (each the previous one plus the interval).
  size_t k = 1;
  while (k < heights.size() &&
         static_cast<__int128>(heights[k]) == static_cast<__int128>(heights[k - 1]) + snapshotInterval_) {
    ++k;
  }
  heights.erase(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(k - 1));

  const core::Bytes record = EncodeHeight(heights.back());
  if (errors::Error err = db_->SetSync(pruneSnapshotHeightsKey, core::BytesView(record)); err) {
    throw errors::Panic(err);
  }
  inflightSnapshotHeights_ = std::move(inflight);
  pruneSnapshotHeights_ = std::move(heights);
  initFromStore_ = false;
}

int64_t Manager::GetPruningHeight(int64_t height) const {
  // The test for a zero interval also protects the modulo below.
  if (opts_.GetPruningStrategy() == PruningStrategy::PruningNothing || opts_.Interval == 0) return 0;
  // Compared without a signed cast of KeepRecent: a KeepRecent above 2^63-1
  // (rejected by Validate) must keep everything rather than wrap around.
  if (height <= 0 || static_cast<uint64_t>(height) <= opts_.KeepRecent) return 0;
  if (static_cast<uint64_t>(height) % opts_.Interval != 0) return 0;

  // At height 100 with KeepRecent 2 this is 97, leaving 98, 99 and 100. The check above keeps the
  // subtraction from wrapping.
  const int64_t prune_height = static_cast<int64_t>(static_cast<uint64_t>(height) - opts_.KeepRecent - 1);
  if (snapshotInterval_ == 0) return prune_height;

  std::shared_lock lock(pruneSnapshotHeightsMx_);
  if (pruneSnapshotHeights_.empty()) return 0;
  // The front counts, not the largest entry: with interval 1000 and [1000, 3000] the limit is
  // 1999, so the version at 2000 waits for its snapshot.
  const int64_t s = pruneSnapshotHeights_.front();
  // The version at the loaded height stays; after a snapshot of this run the
  // next snapshot, one interval later, must find its version.
  const __int128 limit = initFromStore_ ? static_cast<__int128>(s) - 1
                                        : static_cast<__int128>(s) + snapshotInterval_ - 1;
  __int128 answer = std::min<__int128>(prune_height, limit);
  if (!inflightSnapshotHeights_.empty()) {
    answer = std::min<__int128>(answer, static_cast<__int128>(inflightSnapshotHeights_.front()) - 1);
  }
  // A loaded height of 0 gives a limit of -1, which becomes 0 for nothing to prune.
  return answer < 0 ? 0 : static_cast<int64_t>(answer);
}

errors::Error Manager::LoadSnapshotHeights(db::DB& db) {
  if (opts_.GetPruningStrategy() == PruningStrategy::PruningNothing) return errors::Error();
  auto heights = loadPruningSnapshotHeights(db);
  if (!heights) return heights.error();
  if (!heights->empty()) {
    std::unique_lock lock(pruneSnapshotHeightsMx_);
    // Reduced to one entry, which HandleSnapshotHeight relies on when it drops the loaded height.
    pruneSnapshotHeights_ = {*std::max_element(heights->begin(), heights->end())};
    initFromStore_ = true;
  }
  return errors::Error();
}

std::vector<int64_t> Manager::PruneSnapshotHeights() const {
  std::shared_lock lock(pruneSnapshotHeightsMx_);
  return pruneSnapshotHeights_;
}

std::vector<int64_t> Manager::InflightSnapshotHeights() const {
  std::shared_lock lock(pruneSnapshotHeightsMx_);
  return inflightSnapshotHeights_;
}

}  // namespace framework::store::pruning
