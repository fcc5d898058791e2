// The state every state and store test starts from, with its record from
// tests/oracles/engine_store_vectors.py.
#ifndef ENGINE_STATE_STATE_TEST_UTIL_H_
#define ENGINE_STATE_STATE_TEST_UTIL_H_

#include "engine/state/state.h"
#include "engine/types/validator_test_util.h"

namespace engine::state::testing {

// A state of chain "test-chain" (initial height 1, genesis time
// 1700000000 s + 5 ns, app hash "apphash") whose three sets are one ed25519
// validator (key 32 x 01, power 10), at heights 0 and 5.
inline constexpr char kStateH0[] =
    "0a0c0a02080b1206302e33392e30120a746573742d636861696e220212002a080880e2cfaa061005327c0a3c0a1472cd6e8422c407fb6d0986"
    "90f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101010101010101180a123c0a1472cd6e8422c4"
    "07fb6d098690f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101010101010101180a3a7c0a3c0a"
    "1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101010101010101"
    "180a123c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a20010101010101010101010101010101010101010101010101010101"
    "0101010101180a480152330a10088080c00a10ffffffffffffffffff01120e08a08d0612040880c60a188080401a090a0765643235353139"
    "22002a00320058016a07617070686173687001";
// The same state at height 5. It differs from the height 0 record only in carrying the height and
// LastValidators, so tests that remove a field or reset the height start from this one. Both
// constants must be replaced together when TestState or the encoding changes.
inline constexpr char kStateH5[] =
    "0a0c0a02080b1206302e33392e30120a746573742d636861696e1805220212002a080880e2cfaa061005327c0a3c0a1472cd6e8422c407fb6d"
    "098690f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101010101010101180a123c0a1472cd6e84"
    "22c407fb6d098690f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101010101010101180a3a7c0a"
    "3c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a20010101010101010101010101010101010101010101010101010101010101"
    "0101180a123c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a200101010101010101010101010101010101010101010101010101"
    "010101010101180a427c0a3c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a2001010101010101010101010101010101010101"
    "01010101010101010101010101180a123c0a1472cd6e8422c407fb6d098690f1130b7ded7ec2f712220a2001010101010101010101010101"
    "01010101010101010101010101010101010101180a480152330a10088080c00a10ffffffffffffffffff01120e08a08d0612040880c60a18"
    "8080401a090a076564323535313922002a00320058016a07617070686173687001";

// The values are written out instead of taken from DefaultConsensusParams, so a change to the
// defaults does not disturb the stored records.
inline types::ConsensusParams TestParams() {
  types::ConsensusParams p;
  p.Block = {22020096, -1};
  // 172800 s is 48 hours, given in nanoseconds. The LL suffix matters: the product, 1.728 x 10^14,
  // does not fit a 32-bit int.
  p.Evidence = {100000, 172800LL * 1000000000, 1048576};
  p.Validator.PubKeyTypes = {"ed25519"};
  return p;
}

// Builds a new set on every call, so the three sets of a TestState are separate objects with equal
// contents. The result is dereferenced unchecked, which relies on this fixed input being accepted.
inline types::ValidatorSetPtr OneValidator() { return *types::NewValidatorSet({types::testutil::Val(1, 10)}); }

// The height decides only LastBlockHeight and LastValidators. LastBlockID and LastResultsHash stay
// at their defaults even above height 0, and the stored records count on that.
inline State TestState(int64_t height) {
  State s;
  s.Version = InitStateVersion();
  s.ChainID = "test-chain";
  s.InitialHeight = 1;
  s.LastBlockHeight = height;
  // The 5 ns make the record carry a fraction of a second, so an encoding that dropped it would
  // not match.
  s.LastBlockTime = framework::core::Time::Unix(1700000000, 5);
  s.NextValidators = OneValidator();
  s.Validators = OneValidator();
  // An empty set rather than a null pointer at height 0, the same as StateFromProto and
  // MakeGenesisState give.
  s.LastValidators = height > 0 ? OneValidator() : std::make_shared<types::ValidatorSet>();
  s.LastHeightValidatorsChanged = 1;
  s.ConsensusParams = TestParams();
  s.LastHeightConsensusParamsChanged = 1;
  s.AppHash = "apphash";
  return s;
}

}  // namespace engine::state::testing

#endif  // ENGINE_STATE_STATE_TEST_UTIL_H_
