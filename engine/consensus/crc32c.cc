/*
 * Computes a CRC-32C in one call by one of two routes that start from all ones and invert at the
 * end, so their results agree. Value chooses the route from a CPU check made once. Both routes
 * take eight bytes per step and finish the remaining zero to seven singly; empty input gives 0.
 */
#include "engine/consensus/crc32c.h"

#include <array>
#include <bit>
#include <cstring>

namespace engine::consensus::crc32c {

namespace {

constexpr uint32_t kPoly = 0x82F63B78;

// Eight tables for slicing by eight bytes; table 0 is the byte-at-a-time one.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Bits leave at the low end, as the polynomial is reflected. For i = 128, seven shifts leave 1
    // and the eighth gives kPoly itself.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPoly : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i) {
    // Table s holds the effect of a byte followed by s zero bytes, so each table pushes one more
    // zero byte through table 0.
    for (size_t s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr auto kTables = MakeTables();

uint32_t Load32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  // The slicing step needs the first byte in memory in the low bits.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t HardwareUpdate(uint32_t crc, const unsigned char* p, size_t n) {
  uint64_t c = crc;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = __builtin_ia32_crc32di(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n > 0) {
    c32 = __builtin_ia32_crc32qi(c32, *p++);
    --n;
  }
  return c32;
}
#endif

}  // namespace

uint32_t ValueTable(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  uint32_t c = 0xFFFFFFFFu;
  while (n >= 8) {
    // Only the first four bytes mix with the running CRC. The first byte has seven after it, hence
    // table 7; the last uses table 0.
    uint32_t lo = Load32(p) ^ c, hi = Load32(p + 4);
    c = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^ kTables[4][lo >> 24] ^
        kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^ kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n > 0) {
    c = kTables[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    --n;
  }
  return ~c;
}

bool HasHardware() {
#if defined(__x86_64__)
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
#else
  return false;
#endif
}

uint32_t ValueHardware(std::string_view data) {
#if defined(__x86_64__)
  return ~HardwareUpdate(0xFFFFFFFFu, reinterpret_cast<const unsigned char*>(data.data()), data.size());
#else
  return ValueTable(data);
#endif
}

uint32_t Value(std::string_view data) { return HasHardware() ? ValueHardware(data) : ValueTable(data); }

}  // namespace engine::consensus::crc32c
