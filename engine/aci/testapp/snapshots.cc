// The test application's snapshots: see testapp.h.
#include <fmt/format.h>

#include "engine/aci/testapp/testapp.h"
#include "engine/crypto/crypto.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::testapp {

namespace pb = ::olvenar::aci;
namespace fe = ::framework::errors;

namespace {

constexpr uint32_t kSnapshotFormat = 1;
constexpr size_t kDigestBytes = 32;

// Reads base-128 groups, lowest first, where a set high bit means more follow: the bytes ac 02
// give 0x2c + (2 << 7) = 300. What it reads is taken off `in`. False when the input ends inside a
// number or the tenth byte still asks for more.
bool GetUvarint(std::string_view& in, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64 && !in.empty(); shift += 7) {
    const auto b = static_cast<uint8_t>(in.front());
    in.remove_prefix(1);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// EncodePairs undone; nullopt for bytes it cannot have written.
std::optional<std::map<std::string, std::string>> DecodePairs(std::string_view in) {
  std::map<std::string, std::string> out;
  while (!in.empty()) {
    std::string parts[2];
    for (auto& part : parts) {
      uint64_t n = 0;
      // The length is checked against what is left after its own prefix was consumed, so the
      // substr and remove_prefix below stay within the input.
      if (!GetUvarint(in, n) || n > in.size()) return std::nullopt;
      part.assign(in.substr(0, n));
      in.remove_prefix(n);
    }
    // Keys have to rise strictly, as a map writes them, so a duplicate or misplaced key fails the
    // whole decoding. The map's last key is therefore the one read just before.
    if (!out.empty() && parts[0] <= out.rbegin()->first) return std::nullopt;
    out.emplace(std::move(parts[0]), std::move(parts[1]));
  }
  return out;
}

}  // namespace

// Commit calls this after moving state_ and height_ to the new block, which is why the snapshot is
// filed under the right height. It also checks that the chunk size is positive: at 0, `off` would
// never advance. 20 bytes in chunks of 8 give pieces of 8, 8 and 4.
void Application::takeSnapshot() {
  const std::string data = EncodePairs(state_);
  Snapshot s;
  // An empty state still has one (empty) chunk.
  for (size_t off = 0; off == 0 || off < data.size(); off += snapshotChunkBytes_) {
    s.chunks.push_back(data.substr(off, snapshotChunkBytes_));
    // The metadata is the chunks' digests end to end, so chunk i's digest starts at byte i * 32.
    s.metadata += engine::crypto::Sha256(s.chunks.back());
  }
  s.hash = engine::crypto::Sha256(data);
  snapshots_[static_cast<uint64_t>(height_.load())] = std::move(s);
}

Result<pb::ResponseListSnapshots> Application::ListSnapshots(const CallContext&, const pb::RequestListSnapshots&) {
  pb::ResponseListSnapshots r;
  for (const auto& [height, s] : snapshots_) {
    auto* out = r.add_snapshots();
    out->set_height(height);
    out->set_format(kSnapshotFormat);
    out->set_chunks(static_cast<uint32_t>(s.chunks.size()));
    out->set_hash(s.hash);
    out->set_metadata(s.metadata);
  }
  return r;
}

Result<pb::ResponseLoadSnapshotChunk> Application::LoadSnapshotChunk(const CallContext&,
                                                                     const pb::RequestLoadSnapshotChunk& req) {
  pb::ResponseLoadSnapshotChunk r;
  auto it = snapshots_.find(req.height());
  // An unknown height, format or index is not an error: the response just carries no chunk.
  if (req.format() == kSnapshotFormat && it != snapshots_.end() && req.chunk() < it->second.chunks.size())
    r.set_chunk(it->second.chunks[req.chunk()]);
  return r;
}

Result<pb::ResponseOfferSnapshot> Application::OfferSnapshot(const CallContext&, const pb::RequestOfferSnapshot& req) {
  pb::ResponseOfferSnapshot r;
  const auto& s = req.snapshot();
  if (s.format() != kSnapshotFormat) {
    r.set_result(pb::ResponseOfferSnapshot::REJECT_FORMAT);
    return r;
  }
  // Six chunks need exactly 192 bytes of metadata. ApplySnapshotChunk cuts digests out by index
  // and relies on this check.
  if (s.chunks() == 0 || s.metadata().size() != static_cast<size_t>(s.chunks()) * kDigestBytes) {
    r.set_result(pb::ResponseOfferSnapshot::REJECT);
    return r;
  }
  // Accepting an offer drops any restore already under way. The application's own state stays as
  // it is until the last chunk has been verified.
  restore_ = Restore{s.height(), s.chunks(), s.metadata(), req.app_hash(), {}, 0};
  r.set_result(pb::ResponseOfferSnapshot::ACCEPT);
  return r;
}

Result<pb::ResponseApplySnapshotChunk> Application::ApplySnapshotChunk(const CallContext&,
                                                                       const pb::RequestApplySnapshotChunk& req) {
  pb::ResponseApplySnapshotChunk r;
  // Chunks are appended, so they must come in index order. A wrong index leaves the restore as it
  // was.
  if (!restore_ || req.index() != restore_->next) {
    r.set_result(pb::ResponseApplySnapshotChunk::REJECT_SNAPSHOT);
    return r;
  }
  // A bad chunk changes neither the data nor the next index, so the same index can be sent again.
  if (engine::crypto::Sha256(req.chunk()) != restore_->metadata.substr(size_t{req.index()} * kDigestBytes, kDigestBytes)) {
    r.set_result(pb::ResponseApplySnapshotChunk::RETRY);
    r.add_refetch_chunks(req.index());
    r.add_reject_senders(req.sender());
    return r;
  }
  restore_->data += req.chunk();
  if (++restore_->next < restore_->chunks) {
    r.set_result(pb::ResponseApplySnapshotChunk::ACCEPT);
    return r;
  }
  // The restore ends here whatever the checks below say; another attempt needs a new offer.
  Restore done = std::move(*restore_);
  restore_.reset();
  auto pairs = DecodePairs(done.data);
  // The digests came with the snapshot itself, so they only show that the chunks belong to it.
  // This ties the decoded state to the app hash given beside it in the offer.
  if (!pairs || AppHash(*pairs) != done.appHash) {
    r.set_result(pb::ResponseApplySnapshotChunk::REJECT_SNAPSHOT);
    return r;
  }
  if (fe::Error err = commitState(std::move(*pairs), static_cast<int64_t>(done.height), done.appHash)) return fe::Fail(err);
  r.set_result(pb::ResponseApplySnapshotChunk::ACCEPT);
  return r;
}

}  // namespace engine::aci::testapp
