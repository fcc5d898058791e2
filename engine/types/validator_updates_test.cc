#include "engine/types/validator_updates.h"

#include <gtest/gtest.h>

#include "olvenar/aci/types.pb.h"

namespace engine::types {
namespace {

using namespace std::string_literals;

// kind: 0 none, 1 ed25519, 2 secp256k1, 3 bls12381, 4 mldsa65, 5 secp256k1eth.
olvenar::aci::ValidatorUpdate U(int kind, const std::string& key, int64_t power) {
  olvenar::aci::ValidatorUpdate u;
  auto* k = u.mutable_pub_key();
  switch (kind) {
    case 1: k->set_ed25519(key); break;
    case 2: k->set_secp256k1(key); break;
    case 3: k->set_bls12381(key); break;
    case 4: k->set_mldsa65(key); break;
    case 5: k->set_secp256k1eth(key); break;
    default: u.clear_pub_key(); break;
  }
  u.set_power(power);
  return u;
}

TEST(ValidatorUpdates, Order) {
  // Given out of order; each entry's power is its place in the order. Keys
  // are bytes: zero bytes count, a prefix comes first, 0xff is the largest.
  std::vector<olvenar::aci::ValidatorUpdate> v = {
      U(5, "a", 9), U(1, "\xff", 3), U(2, "\0\x01"s, 5), U(0, "", 0), U(1, "ab", 2),
      U(4, "z", 8), U(1, "a", 1),    U(3, "q", 7),        U(2, "\x01", 6), U(2, "\0"s, 4),
  };
  SortValidatorUpdates(v);
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].power(), static_cast<int64_t>(i)) << i;
  // An ed25519 key before a secp256k1 key whatever the bytes.
  EXPECT_TRUE(ValidatorUpdateLess(U(1, "\xff\xff", 0), U(2, "\x00", 0)));
  EXPECT_FALSE(ValidatorUpdateLess(U(2, "\x00", 0), U(1, "\xff\xff", 0)));
}

TEST(ValidatorUpdates, EqualKeysKeepTheirOrder) {
  // Equal keys are equivalent, never "less" (a comparison that is also true
  // for equal keys is no strict order); the sort keeps them as given.
  EXPECT_FALSE(ValidatorUpdateLess(U(1, "k", 1), U(1, "k", 2)));
  std::vector<olvenar::aci::ValidatorUpdate> v;
  for (int i = 0; i < 40; ++i) v.push_back(U(1, i % 2 ? "k" : "j", i));
  SortValidatorUpdates(v);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(v[i].power(), 2 * i);           // all "j", in the given order
    EXPECT_EQ(v[20 + i].power(), 2 * i + 1);  // all "k", in the given order
  }
}

}  // namespace
}  // namespace engine::types
