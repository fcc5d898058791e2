// Hex helpers, records, writers and readers shared by the consensus tests.
#ifndef ENGINE_CONSENSUS_TEST_UTIL_H_
#define ENGINE_CONSENSUS_TEST_UTIL_H_

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/consensus/wal.h"
#include "engine/libs/bytes/hex_bytes.h"

namespace engine::consensus::testutil {

inline std::string Unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string Hex(std::string_view b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
  return out;
}

class StringWriter final : public WALWriter {
 public:
  Error Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

inline std::string EncodeRecord(const TimedWALMessage& m) {
  StringWriter w;
  WALEncoder enc(&w);
  if (Error e = enc.Encode(m)) return "error: " + e.Message();
  return w.out;
}

// XORs the byte at `offset` of the file at `path` with `mask`: one damaged
// byte of a log on disk.
inline void FlipByte(const std::string& path, uint64_t offset, char mask) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.get(c);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(c ^ mask));
}

inline framework::core::Time At(int64_t sec, int64_t nanos = 0) { return framework::core::Time::Unix(sec, nanos); }

// The block ID of tests/oracles/consensus_wal_vectors.py: hash 32 x 0xAA,
// 3 parts under 32 x 0xCC.
inline ::engine::types::BlockID OracleBlockID() {
  ::engine::types::BlockID b;
  b.Hash = engine::libs::bytes::HexBytes(std::string(32, '\xaa'));
  b.PartSetHeader.Total = 3;
  b.PartSetHeader.Hash = engine::libs::bytes::HexBytes(std::string(32, '\xcc'));
  return b;
}

// The prevote of tests/oracles/consensus_wal_vectors.py (validator 3 at
// 12/1, 64 bytes 0x22 as its signature), its round replaced.
inline ::engine::types::VotePtr OracleVote(int32_t round = 1) {
  auto v = std::make_shared<::engine::types::Vote>();
  v->Type = ::engine::types::PrevoteType;
  v->Height = 12;
  v->Round = round;
  v->BlockID = OracleBlockID();
  v->Timestamp = framework::core::Time::Unix(1700000000, 123);
  v->ValidatorAddress = engine::libs::bytes::HexBytes(std::string(20, '\x11'));
  v->ValidatorIndex = 3;
  v->Signature = std::string(64, '\x22');
  return v;
}

inline WALMessage VoteRecord(int32_t round = 1, std::string peer = "") {
  auto m = std::make_shared<VoteMessage>();
  m->Vote = OracleVote(round);
  return msgInfo{m, std::move(peer)};
}

// Every record of `data` until the first failure; `end` gets that failure
// (ErrEOF at a clean end).
inline std::vector<TimedWALMessage> DecodeAll(const std::string& data, Error* end = nullptr) {
  StringReader rd(data);
  WALDecoder dec(&rd);
  std::vector<TimedWALMessage> out;
  for (;;) {
    auto r = dec.Decode();
    if (!r) {
      if (end) *end = r.error();
      return out;
    }
    out.push_back(std::move(*r));
  }
}

}  // namespace engine::consensus::testutil

#endif  // ENGINE_CONSENSUS_TEST_UTIL_H_
