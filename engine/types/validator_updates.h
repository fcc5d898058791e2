// Validator changes between the engine's records and the application's
// messages (ov2pb: engine to application, pb2ov: application to engine), and
// the order of validator-update lists.
#ifndef ENGINE_TYPES_VALIDATOR_UPDATES_H_
#define ENGINE_TYPES_VALIDATOR_UPDATES_H_

#include <vector>

#include "engine/types/validator_set.h"

namespace olvenar::aci {
class Validator;
class ValidatorUpdate;
}

namespace engine::types {

// The order of validator updates, by public key alone (power takes no
// part): a key with no kind set first, then by kind in the order of the
// key message's alternatives (ed25519, secp256k1, bls12381, mldsa65,
// secp256k1eth), then bytewise, a proper prefix first. A strict weak order:
// equal keys are equivalent.
bool ValidatorUpdateLess(const olvenar::aci::ValidatorUpdate& a, const olvenar::aci::ValidatorUpdate& b);
// Sorts in that order, keeping the given order of equal keys.
void SortValidatorUpdates(std::vector<olvenar::aci::ValidatorUpdate>& updates);

namespace ov2pb {
// The key's address and the power.
olvenar::aci::Validator Validator(const engine::types::Validator& v);
// A key without a protobuf form aborts (sets only hold convertible keys).
olvenar::aci::ValidatorUpdate ValidatorUpdate(const engine::types::Validator& v);
std::vector<olvenar::aci::ValidatorUpdate> ValidatorUpdates(const ValidatorSet& vals);
}  // namespace ov2pb

namespace pb2ov {
// Records with the key's address, the key, the power (0 asks for removal)
// and priority 0; the first key decoding error is returned unchanged.
framework::errors::Result<std::vector<ValidatorPtr>> ValidatorUpdates(
    const std::vector<olvenar::aci::ValidatorUpdate>& updates);
}  // namespace pb2ov

}  // namespace engine::types

#endif  // ENGINE_TYPES_VALIDATOR_UPDATES_H_
