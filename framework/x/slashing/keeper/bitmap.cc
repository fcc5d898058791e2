/*
 * Keeps a validator's missed-block flags in the store as 1024-bit chunks, one entry per chunk, and
 * reads, changes, lists, moves and deletes them. A block index splits into a chunk number (index /
 * 1024), which goes into the key, and a bit position (index % 1024). Single-bit access loads,
 * decodes and rewrites one chunk, while whole-bitmap work walks the keys under the validator's
 * prefix. An absent chunk reads as all clear, so nothing has to be set up before the first write.
 */
#include "framework/x/slashing/keeper/bitmap.h"

#include <fmt/format.h>

#include "framework/store/types/validate.h"
#include "framework/x/slashing/keeper/keeper.h"
#include "framework/x/slashing/types/keys.h"

namespace framework::x::slashing::keeper {

Bytes EncodeChunk(const Chunk& c) {
  Bytes out(kChunkBytes, '\0');
  const uint64_t n = kChunkBits;
  for (int i = 0; i < 8; ++i) out[7 - i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  for (size_t p = 0; p < kChunkBits; ++p) {
    // Bytes within a word run from most to least significant, so the byte offset counts back from
    // 7. Position 5 lands in byte 15 as 0x20; position 70 is bit 6 of word 1 and lands in byte 23
    // as 0x40.
    if (c[p]) out[8 + 8 * (p / 64) + 7 - (p % 64) / 8] |= static_cast<char>(1u << (p % 8));
  }
  return out;
}

errors::Error DecodeChunk(BytesView value, Chunk* out) {
  // Clearing first lets a caller reuse one Chunk across calls, as IterateMissedBlockBitmap does,
  // and leaves it empty on an error.
  out->reset();
  if (value.size() < 8) return errors::Newf("bitmap chunk of {} bytes has no bit count", value.size());
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n = n << 8 | static_cast<unsigned char>(value[i]);
  // The limit must be checked before the size is worked out: a count near 2^64 would wrap in n +
  // 63 and make the needed size tiny.
  if (n > kChunkBits) return errors::Newf("bitmap chunk bit count {} above {}", n, kChunkBits);
  // Part words round up: 65 bits take two words, so 8 + 16 = 24 bytes.
  const size_t need = 8 + 8 * ((n + 63) / 64);
  if (value.size() < need) return errors::Newf("bitmap chunk of {} bits needs {} bytes, got {}", n, need, value.size());
  for (size_t p = 0; p < n; ++p) {
    if (static_cast<unsigned char>(value[8 + 8 * (p / 64) + 7 - (p % 64) / 8]) & (1u << (p % 8))) out->set(p);
  }
  return {};
}

namespace {

// The chunk number is the last 8 key bytes, least significant first, unlike the big-endian numbers
// in the value. A tail of 00 01 followed by zeros gives 256. The key must be at least 8 bytes
// long.
uint64_t IndexFromKey(BytesView key) {
  uint64_t c = 0;
  const BytesView tail = key.substr(key.size() - 8);
  for (int i = 7; i >= 0; --i) c = c << 8 | static_cast<unsigned char>(tail[i]);
  return c;
}

}  // namespace

errors::Result<std::optional<Bytes>> Keeper::getMissedBlockBitmapChunk(const Context& ctx, BytesView cons,
                                                                       uint64_t chunk) const {
  auto bz = Store(ctx)->Get(slt::ValidatorMissedBlockBitmapChunkKey(cons, chunk));
  if (!bz) return errors::Fail(bz.error());
  return *bz;
}

errors::Error Keeper::setMissedBlockBitmapChunk(const Context& ctx, BytesView cons, uint64_t chunk,
                                                BytesView value) const {
  return Store(ctx)->Set(slt::ValidatorMissedBlockBitmapChunkKey(cons, chunk), value);
}

// Keeps the raw bytes beside the decoded bits so that a later call can compare them. With an
// earlier chunk given, the store is still read, but equal bytes let its bits be copied instead of
// decoded again. Two absent chunks also compare equal, and both are clear.
errors::Result<Keeper::LoadedChunk> Keeper::loadChunk(const Context& ctx, BytesView cons, int64_t index,
                                                     const LoadedChunk* earlier) const {
  LoadedChunk c;
  auto bz = getMissedBlockBitmapChunk(ctx, cons, static_cast<uint64_t>(index) / kChunkBits);
  if (!bz) return errors::Fail(errors::Wrapf(bz.error(), "failed to get bitmap chunk; index: {}", index));
  c.stored = std::move(*bz);
  if (earlier != nullptr && earlier->stored == c.stored) {
    c.bits = earlier->bits;
  } else if (c.stored.has_value()) {
    if (auto err = DecodeChunk(*c.stored, &c.bits)) {
      return errors::Fail(errors::Wrapf(err, "failed to decode bitmap chunk; index: {}", index));
    }
  }
  return c;
}

errors::Result<bool> Keeper::GetMissedBlockBitmapValue(const Context& ctx, BytesView cons, int64_t index) const {
  auto c = loadChunk(ctx, cons, index);
  if (!c) return errors::Fail(c.error());
  return c->bits.test(static_cast<uint64_t>(index) % kChunkBits);
}

errors::Error Keeper::SetMissedBlockBitmapValue(const Context& ctx, BytesView cons, int64_t index,
                                                bool missed) const {
  return setMissedBit(ctx, cons, index, missed, nullptr);
}

// Rewrites the whole chunk around one bit, even if the bit already had that value. A chunk that
// fails to decode returns before the write, so its stored bytes stay as they were.
errors::Error Keeper::setMissedBit(const Context& ctx, BytesView cons, int64_t index, bool missed,
                                   const LoadedChunk* earlier) const {
  auto c = loadChunk(ctx, cons, index, earlier);
  if (!c) return c.error();
  c->bits.set(static_cast<uint64_t>(index) % kChunkBits, missed);
  return setMissedBlockBitmapChunk(ctx, cons, static_cast<uint64_t>(index) / kChunkBits, EncodeChunk(c->bits));
}

namespace {

// The iterator over one validator's chunk keys; `end` must outlive it.
errors::Result<std::unique_ptr<::core::store::Iterator>> ChunkRange(::core::store::KVStore& s, BytesView prefix,
                                                                    core::OptBytes& end) {
  end = store::types::PrefixEndBytes(prefix);
  return s.Iterator(prefix, core::View(end));
}

}  // namespace

errors::Error Keeper::DeleteMissedBlockBitmap(const Context& ctx, BytesView cons) const {
  auto s = Store(ctx);
  const Bytes prefix = slt::ValidatorMissedBlockBitmapPrefixKey(cons);
  core::OptBytes end;
  auto it = ChunkRange(*s, prefix, end);
  if (!it) return it.error();
  errors::Error err;
  for (; (*it)->Valid(); (*it)->Next()) {
    // A failed delete leaves the loop instead of the function, so that the iterator is still
    // closed; the delete's error then wins over one from closing.
    if ((err = s->Delete(Bytes((*it)->Key())))) break;
  }
  errors::Error closed = (*it)->Close();
  return err ? err : closed;
}

// Every chunk is read into memory before the first write, so the walk is not affected by the keys
// being set and deleted. A chunk already under the new address is overwritten if the old address
// has one with the same number, and stays otherwise.
errors::Error Keeper::MoveMissedBlockBitmap(const Context& ctx, BytesView old_cons, BytesView new_cons) const {
  struct BitmapChunk {
    Bytes oldKey, newKey, value;
  };
  auto s = Store(ctx);
  const Bytes old_prefix = slt::ValidatorMissedBlockBitmapPrefixKey(old_cons);
  const Bytes new_prefix = slt::ValidatorMissedBlockBitmapPrefixKey(new_cons);
  core::OptBytes end;
  auto it = ChunkRange(*s, old_prefix, end);
  if (!it) return it.error();
  std::vector<BitmapChunk> chunks;
  for (; (*it)->Valid(); (*it)->Next()) {
    const BytesView key = (*it)->Key();
    chunks.push_back({Bytes(key), new_prefix + Bytes(key.substr(old_prefix.size())), Bytes(*(*it)->Value())});
  }
  errors::Error err;
  for (const auto& c : chunks) {
    if ((err = s->Set(c.newKey, c.value))) break;
    // Deleting after the set means that a failure between the two leaves the chunk under both
    // keys, not under neither.
    if ((err = s->Delete(c.oldKey))) break;
  }
  errors::Error closed = (*it)->Close();
  if (err && closed) return errors::Join({err, closed});
  return err ? err : closed;
}

errors::Error Keeper::IterateMissedBlockBitmap(const Context& ctx, BytesView cons,
                                               const std::function<bool(int64_t, bool)>& cb) const {
  auto s = Store(ctx);
  const Bytes prefix = slt::ValidatorMissedBlockBitmapPrefixKey(cons);
  core::OptBytes end;
  auto it = ChunkRange(*s, prefix, end);
  if (!it) return it.error();
  errors::Error err;
  Chunk c;
  for (; (*it)->Valid(); (*it)->Next()) {
    const BytesView key = (*it)->Key();
    if (auto derr = DecodeChunk(*(*it)->Value(), &c)) {
      err = errors::Wrapf(derr, "failed to decode bitmap chunk; index: {}", Bytes(key));
      break;
    }
    // Chunk 2 starts at index 2048, so its bit 452 is reported as index 2500.
    const int64_t base = static_cast<int64_t>(IndexFromKey(key) * kChunkBits);
    for (size_t p = 0; p < kChunkBits; ++p) {
      // A true result ends only the current chunk; the walk goes on with the next one.
      if (cb(base + static_cast<int64_t>(p), c.test(p))) break;
    }
  }
  errors::Error closed = (*it)->Close();
  return err ? err : closed;
}

errors::Result<std::vector<MissedBlock>> Keeper::GetValidatorMissedBlocks(const Context& ctx, BytesView cons) const {
  auto window = SignedBlocksWindow(ctx);
  if (!window) return errors::Fail(window.error());
  std::vector<MissedBlock> out;
  // The window is only a hint for the reservation, held between 0 and 1024 so that a huge or
  // negative setting cannot ask for absurd memory.
  out.reserve(static_cast<size_t>(std::clamp<int64_t>(*window, 0, kChunkBits)));
  // Returning false visits every bit of each chunk. The list follows key order, which is not index
  // order once chunk numbers pass 255.
  auto err = IterateMissedBlockBitmap(ctx, cons, [&](int64_t index, bool missed) {
    if (missed) {
      MissedBlock& m = out.emplace_back();
      m.set_index(index);
      m.set_missed(true);
    }
    return false;
  });
  if (err) return errors::Fail(err);
  return out;
}

}  // namespace framework::x::slashing::keeper
