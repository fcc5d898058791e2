/*
 * Checks a LevelDB directory before the engine opens it and returns an error when the tables on
 * disk and those the MANIFEST lists do not agree. RefuseForgottenTables follows CURRENT to the
 * MANIFEST, ReadLogRecords cuts that file into checksummed records, and ApplyManifest replays them
 * into a list of live tables and a log number. Damage ends the reading early and leaves the state
 * built so far, and the directory listing is then compared with that shorter state. The code only
 * reads files.
 */
#include "engine/db/leveldb_recovery.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include <leveldb/env.h>

#include "engine/db/open_dir.h"

namespace engine::db::leveldb_recovery {

namespace {

// Entry i is the remainder of byte i after eight steps of the bit-reversed Castagnoli polynomial.
// For i = 128, seven shifts bring the bit down to 1 and the eighth step yields 0x82F63B78.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Little-endian: bytes 01 02 00 00 give 1 + 2 * 256 = 513. The casts through uint8_t keep a signed
// char from spreading its sign bit over the upper bytes. p must hold at least 4 bytes.
uint32_t Fixed32(std::string_view p) {
  return static_cast<uint32_t>(static_cast<uint8_t>(p[0])) | static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
}

// The log format: 32 KiB blocks of records, each a 7-byte header (masked
// CRC-32C of the type byte and the payload, payload length, type) and its
// payload; a block's tail shorter than a header is padding.
constexpr size_t kBlockSize = 32768;
constexpr size_t kHeaderSize = 7;
// A record that fits in its block is one full fragment; a longer one is a first, any number of
// middles and a last.
enum RecordType : uint8_t { kZeroType = 0, kFullType = 1, kFirstType = 2, kMiddleType = 3, kLastType = 4 };

// Undoes the log format's masking: subtracts the constant, wrapping modulo 2^32, then rotates left
// by 15 bits. A masked value one above the constant gives 32768.
uint32_t Unmask(uint32_t masked) {
  uint32_t rot = masked - 0xa282ead8u;
  return (rot >> 17) | (rot << 15);
}

// Readers of the varint and length-prefixed fields of a MANIFEST record.
bool Varint64(std::string_view* in, uint64_t* v) {
  uint64_t out = 0;
  // Seven bits per byte, lowest first, the top bit meaning that more follow: AC 02 gives 44 + 2 *
  // 128 = 300. Fails when the input ends early or ten bytes bring no final one; the bytes read are
  // consumed all the same.
  for (int shift = 0; shift <= 63 && !in->empty(); shift += 7) {
    const auto byte = static_cast<uint8_t>(in->front());
    in->remove_prefix(1);
    out |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *v = out;
      return true;
    }
  }
  return false;
}
bool Varint32(std::string_view* in, uint32_t* v) {
  uint64_t w = 0;
  if (!Varint64(in, &w) || w > UINT32_MAX) return false;
  *v = static_cast<uint32_t>(w);
  return true;
}
// Steps over a length-prefixed field without keeping it. The size test must precede remove_prefix,
// which may not go past the end.
bool Prefixed(std::string_view* in) {
  uint32_t n = 0;
  if (!Varint32(in, &n) || in->size() < n) return false;
  in->remove_prefix(n);
  return true;
}

}  // namespace

// Starts from all ones and inverts at the end, so empty data gives 0.
uint32_t Crc32c(std::string_view data) {
  uint32_t c = 0xffffffffu;
  for (char ch : data) c = kCrcTable[(c ^ static_cast<uint8_t>(ch)) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// A record is returned only once its last fragment has been read, so one left unfinished by damage
// or the end of the file is dropped.
std::vector<std::string> ReadLogRecords(std::string_view file) {
  std::vector<std::string> out;
  std::string pending;
  bool inRecord = false;
  size_t pos = 0;
  while (pos < file.size()) {
    // At pos 32765 left is 3, too short for a header, so pos moves on to 32768, the start of the
    // next block.
    const size_t left = kBlockSize - pos % kBlockSize;
    if (left < kHeaderSize) {
      pos += left;
      continue;
    }
    if (file.size() - pos < kHeaderSize) break;  // a header cut by the end of the file
    const std::string_view header = file.substr(pos, kHeaderSize);
    const size_t length = static_cast<uint8_t>(header[4]) | static_cast<size_t>(static_cast<uint8_t>(header[5])) << 8;
    const auto type = static_cast<uint8_t>(header[6]);
    // Tested before the checksum, which a zeroed header would not pass.
    if (type == kZeroType && length == 0) {
      pos += left;  // preallocated space: the rest of the block is empty
      continue;
    }
    // The length is not covered by the checksum and can claim up to 65535 bytes, so it is held
    // against both the block and the file before the payload is touched.
    if (kHeaderSize + length > left || pos + kHeaderSize + length > file.size()) break;
    const std::string_view payload = file.substr(pos + kHeaderSize, length);
    // The checksum starts at the type byte, offset 6 of the header, and runs through the payload.
    if (Unmask(Fixed32(header)) != Crc32c(file.substr(pos + 6, 1 + length))) break;
    pos += kHeaderSize + length;
    switch (type) {
      case kFullType:
        // Fragments out of sequence count as damage. This must return, since a break would leave
        // only the switch and reading would go on.
        if (inRecord) return out;
        out.emplace_back(payload);
        break;
      case kFirstType:
        if (inRecord) return out;
        pending.assign(payload);
        inRecord = true;
        break;
      case kMiddleType:
        if (!inRecord) return out;
        pending.append(payload);
        break;
      case kLastType:
        if (!inRecord) return out;
        pending.append(payload);
        out.push_back(std::move(pending));
        // A moved-from string has unspecified contents, so it is emptied explicitly.
        pending.clear();
        inRecord = false;
        break;
      default:
        return out;
    }
  }
  return out;
}

// Builds on whatever out already holds, so the caller passes an empty Manifest to start afresh.
bool ApplyManifest(const std::vector<std::string>& records, Manifest* out) {
  for (const std::string& record : records) {
    // A record's deletions come before its additions: a table moved to the
    // next level is deleted from one and added to the other.
    std::vector<std::pair<int, uint64_t>> deleted, added;
    // Each record is applied to a copy, so one that fails to decode halfway leaves no trace in
    // out.
    Manifest next = *out;
    std::string_view in = record;
    while (!in.empty()) {
      uint32_t tag = 0;
      if (!Varint32(&in, &tag)) return false;
      uint32_t level = 0;
      uint64_t number = 0, ignored = 0;
      switch (tag) {
        case 1:  // comparator name
          if (!Prefixed(&in)) return false;
          break;
        // The value from the last record that carries one wins.
        case 2:
          if (!Varint64(&in, &next.logNumber)) return false;
          break;
        case 3:  // next file number
          if (!Varint64(&in, &ignored)) return false;
          break;
        case 4:  // last sequence number
          if (!Varint64(&in, &ignored)) return false;
          break;
        case 5:  // compaction pointer: level, key
          if (!Varint32(&in, &level) || !Prefixed(&in)) return false;
          break;
        case 6:
          if (!Varint32(&in, &level) || !Varint64(&in, &number)) return false;
          deleted.emplace_back(static_cast<int>(level), number);
          break;
        case 7:  // level, number, size, smallest key, largest key
          if (!Varint32(&in, &level) || !Varint64(&in, &number) || !Varint64(&in, &ignored) || !Prefixed(&in) ||
              !Prefixed(&in)) {
            return false;
          }
          added.emplace_back(static_cast<int>(level), number);
          break;
        case 9:  // previous log number
          if (!Varint64(&in, &ignored)) return false;
          break;
        // Fields carry no overall length, so an unknown tag cannot be skipped and the rest of the
        // record is unreadable.
        default:
          return false;
      }
    }
    for (const auto& [level, number] : deleted) {
      auto it = next.liveTables.find(number);
      // A table has one level in the map, and a deletion naming another level leaves it alone.
      // When table 12 moves from level 1 to 2, its entry is erased here and set to 2 below.
      if (it != next.liveTables.end() && it->second == level) next.liveTables.erase(it);
    }
    for (const auto& [level, number] : added) next.liveTables[number] = level;
    *out = std::move(next);
  }
  return true;
}

framework::errors::Error RefuseForgottenTables(leveldb::Env& env, const std::string& path) {
  std::string current;
  // An unreadable CURRENT, or one without its final newline, yields no error here and is left to
  // the engine's open.
  if (!leveldb::ReadFileToString(&env, path + "/CURRENT", &current).ok() || current.empty() ||
      current.back() != '\n') {
    return {};
  }
  current.pop_back();
  std::string manifestFile;
  if (!leveldb::ReadFileToString(&env, path + "/" + current, &manifestFile).ok()) return {};
  // ApplyManifest's result is dropped below because a partial state is useful: tables known only
  // from records after the damage are then absent from m.
  Manifest m;
  (void)ApplyManifest(ReadLogRecords(manifestFile), &m);
  std::vector<std::string> children;
  if (!env.GetChildren(path, &children).ok()) return {};
  std::set<uint64_t> listed;
  // Only file numbers are compared; the level plays no part.
  for (const auto& [number, level] : m.liveTables) listed.insert(number);
  return ForgottenTablesError(path, m.logNumber, ForgottenTables(children, listed, m.logNumber));
}

}  // namespace engine::db::leveldb_recovery
