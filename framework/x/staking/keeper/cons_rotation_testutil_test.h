// Test support for consensus-key rotation: keys named by one character
// (ed25519, or secp256k1 for upper-case letters), the genesis records of a
// rotation, the lock of an address, and validator updates written short.
#ifndef FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_TESTUTIL_TEST_H_
#define FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_TESTUTIL_TEST_H_

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "framework/crypto/codec/cmt_codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/x/staking/keeper/ops_testutil_test.h"
#include "framework/x/staking/types/time_proto.h"
#include "olvenar/crypto/keys.pb.h"

namespace framework::x::staking::keeper::testutil {

struct RotFixture : OpsFixture {
  static st::PubKeyPtr Key(char c) {
    if (c >= 'A' && c <= 'Z') return crypto::keys::NewPubKey(crypto::keys::kSecp256k1, Bytes(1, '\x02') + Bytes(32, c));
    return crypto::keys::NewPubKey(crypto::keys::kEd25519, Bytes(32, c));
  }
  static Bytes ConsOf(char c) { return Key(c)->Address(); }
  std::string ConsText(char c) const { return consCodec->BytesToString(ConsOf(c)).value(); }

  st::PendingConsensusKeyRotation Pending(char op, char key, int64_t apply) const {
    st::PendingConsensusKeyRotation p;
    p.set_validator_address(ValText(Addr(op)));
    auto k = Key(key);
    codec::ToProtoAny(*codec::types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(k, k->AsMessage())),
                      p.mutable_new_pubkey());
    p.set_apply_height(apply);
    return p;
  }
  // An empty `old` and a zero maturity are left out, as an export leaves them.
  st::ConsensusKeyRotationHistory History(char op, char old, const core::Time& maturity, const core::Time& expiry,
                                          int64_t height) const {
    st::ConsensusKeyRotationHistory h;
    h.set_validator_address(ValText(Addr(op)));
    if (old != 0) h.set_old_consensus_address(ConsText(old));
    st::TimeToProto(maturity, h.mutable_maturity_time());
    st::TimeToProto(expiry, h.mutable_evidence_expiry_time());
    h.set_evidence_expiry_height(height);
    return h;
  }
  // The lock of a consensus address as (kind, operator byte), kind 0 when none.
  std::pair<int, char> LockOf(char cons) const {
    auto got = ctx.MultiStore()->GetKVStore(stakingKey)->Get(st::GetRotationLockedConsAddrIndexKey(ConsOf(cons)));
    if (!got) return {0, 0};
    auto parsed = st::ParseRotationLockedConsAddrIndexValue(*got).value();
    return {static_cast<int>(parsed.first), parsed.second.at(0)};
  }
};

// An update of the key named `c` with `power`, and an update written back
// as "c:power".
inline ValidatorUpdate Upd(char c, int64_t power) {
  ValidatorUpdate u;
  *u.mutable_pub_key() = crypto::codec::ToZrkProtoPublicKey(RotFixture::Key(c).get()).value();
  u.set_power(power);
  return u;
}
inline std::vector<std::string> Short(const std::vector<ValidatorUpdate>& us) {
  std::vector<std::string> out;
  for (const auto& u : us) {
    const std::string& k = u.pub_key().has_ed25519() ? u.pub_key().ed25519() : u.pub_key().secp256k1();
    out.push_back(std::string(1, k.back()) + ":" + std::to_string(u.power()));
  }
  return out;
}

}  // namespace framework::x::staking::keeper::testutil

#endif  // FRAMEWORK_X_STAKING_KEEPER_CONS_ROTATION_TESTUTIL_TEST_H_
