// Commits from the wire checked by every verification variant against fixed
// validator sets: whatever the bytes, each variant answers with a verdict
// and never aborts. The batched set has only ed25519 keys; the other mixes
// in a secp256k1 key, so its commits are verified one signature at a time.
#include <memory>
#include <string>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/types/commit.h"
#include "engine/types/validation.h"
#include "engine/types/validator_set.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/quiet_protobuf.h"
#include "olvenar/types/types.pb.h"

namespace types = engine::types;

namespace {

// Keys of 32 bytes 0x01.., 0x02.., ...: their addresses are SHA-256(key)[:20],
// so seeds can name them.
types::ValidatorSetPtr MakeSet(bool mixed) {
  std::vector<types::ValidatorPtr> vals;
  for (int i = 1; i <= 4; ++i) {
    engine::crypto::PubKeyPtr key;
    if (mixed && i == 4) {
      key = std::make_shared<engine::crypto::secp256k1::PubKey>(std::string(1, '\x02') + std::string(32, '\x05'));
    } else {
      key = std::make_shared<engine::crypto::ed25519::PubKey>(std::string(32, static_cast<char>(i)));
    }
    vals.push_back(types::NewValidator(key, i));
  }
  return *types::NewValidatorSet(vals);
}

void Check(types::ValidatorSet& vals, const types::Commit& c) {
  const std::string chain = "fuzz-chain";
  auto* p = &c;
  engine::libs::math::Fraction third{1, 3};
  for (const auto& err : {
           types::VerifyCommit(chain, &vals, c.BlockID, c.Height, p),
           types::VerifyCommitLight(chain, &vals, c.BlockID, c.Height, p),
           types::VerifyCommitLightAllSignatures(chain, &vals, c.BlockID, c.Height, p),
           types::VerifyCommitLightTrusting(chain, &vals, p, third),
           types::VerifyCommitLightTrustingAllSignatures(chain, &vals, p, third),
       }) {
    (void)err.Message();
  }
  auto cache = types::NewSignatureCache();
  auto first = types::VerifyCommitLightTrustingWithCache(chain, &vals, p, third, &cache);
  auto again = types::VerifyCommitLightTrustingWithCache(chain, &vals, p, third, &cache);
  // A cache only skips work: the second check agrees with the first.
  FUZZ_CHECK(first.IsAbsent() == again.IsAbsent());
  (void)types::VerifyCommitLightWithCache(chain, &vals, c.BlockID, c.Height, p, &cache);
  // An empty trusted set never passes a commit.
  types::ValidatorSet empty;
  FUZZ_CHECK(!types::VerifyCommitLightTrusting(chain, &empty, p, third).IsAbsent());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static types::ValidatorSetPtr batched = MakeSet(false);
  static types::ValidatorSetPtr single = MakeSet(true);
  olvenar::types::Commit pb;
  if (!pb.ParseFromString(std::string(fuzz::AsView(data, size)))) return 0;
  // The conversion's own check is not required first: verification must
  // stand on its own against whatever a peer sends.
  auto [c, err] = types::CommitFromProto(&pb);
  if (!c) return 0;
  Check(*batched, *c);
  Check(*single, *c);
  return 0;
}
