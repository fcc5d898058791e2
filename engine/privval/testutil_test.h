// Helpers of the file signer's tests: a scratch home, a fixed key, votes
// and proposals to sign, whole-file reads and permission bits.
#ifndef ENGINE_PRIVVAL_TESTUTIL_TEST_H_
#define ENGINE_PRIVVAL_TESTUTIL_TEST_H_

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/db/testutil_test.h"
#include "engine/types/canonical.h"
#include "framework/core/base64.h"
#include "olvenar/types/types.pb.h"

namespace engine::privval::testing {

using engine::db::testing::TempDir;

inline std::string Join(const TempDir& dir, const std::string& name) { return dir.path() + "/" + name; }

// The ed25519 key of seed 01 02 .. 20 (seed and public key, base64).
inline constexpr char kFixedPrivB64[] =
    "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyB5tVYuj+ZU+UB4sRLoqYunkB+FOuaVvtfg45ELrQSWZA==";

inline engine::crypto::PrivKeyPtr FixedKey() {
  return std::make_shared<const engine::crypto::ed25519::PrivKey>(*framework::core::Base64Decode(kFixedPrivB64));
}

struct Home {
  TempDir dir;
  std::string key = Join(dir, "priv_validator_key.json");
  std::string state = Join(dir, "priv_validator_state.json");
};

inline constexpr char kChainID[] = "test-chain";
inline constexpr int64_t kTime = 1700000000;

// The block of the vectors: hash 32 bytes of `fill`, one part whose hash
// is 32 bytes of `fill` + 0x11.
inline void SetBlock(olvenar::types::BlockID* id, char fill = 0x11) {
  id->set_hash(std::string(32, fill));
  id->mutable_part_set_header()->set_total(1);
  id->mutable_part_set_header()->set_hash(std::string(32, static_cast<char>(fill + 0x11)));
}

// A vote of `type` at height and round, for the block unless `nil`, at
// kTime + `sec` seconds and 500 ns.
inline olvenar::types::Vote MakeVote(engine::types::SignedMsgType type, int64_t height, int32_t round,
                                     bool nil = false, int64_t sec = 0) {
  olvenar::types::Vote v;
  v.set_type(static_cast<olvenar::types::SignedMsgType>(type));
  v.set_height(height);
  v.set_round(round);
  if (!nil) SetBlock(v.mutable_block_id());
  v.mutable_timestamp()->set_seconds(kTime + sec);
  v.mutable_timestamp()->set_nanos(500);
  v.set_validator_address(std::string(20, 'v'));
  return v;
}

// A proposal at height and round with POL round -1, for the block, at
// kTime + `sec`.
inline olvenar::types::Proposal MakeProposal(int64_t height, int32_t round, int64_t sec = 0) {
  olvenar::types::Proposal p;
  p.set_type(olvenar::types::SIGNED_MSG_TYPE_PROPOSAL);
  p.set_height(height);
  p.set_round(round);
  p.set_pol_round(-1);
  SetBlock(p.mutable_block_id());
  p.mutable_timestamp()->set_seconds(kTime + sec);
  p.mutable_timestamp()->set_nanos(500);
  return p;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void Spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The permission bits, or -1 when the file is missing.
inline int Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace engine::privval::testing

#endif  // ENGINE_PRIVVAL_TESTUTIL_TEST_H_
