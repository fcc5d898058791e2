/*
 * The fixture builds three secp256k1 keys from fixed seeds and a 2-of-3 key over them; the tests
 * assemble signatures, change one aspect of the data at a time and compare the error text. An
 * Error converts to false when there is no error, so EXPECT_FALSE on VerifyMultisignature means
 * the check passed. Other cases cover nested keys, key construction and a bit array whose
 * extra-bits value is too large.
 */
#include "framework/crypto/multisig/multisig.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace framework::crypto::multisig {
namespace {

using types::tx::signing::SignMode;
using types::tx::signing::SingleSignatureData;
constexpr SignMode kDirect = halvoro::tx::signing::v1beta1::SIGN_MODE_DIRECT;

keys::PrivKeyPtr Key(char seed) { return keys::NewPrivKey(keys::kSecp256k1, core::Bytes(32, seed)); }

struct Fixture {
  std::vector<keys::PrivKeyPtr> privs{Key(1), Key(2), Key(3)};
  std::vector<keys::PubKeyPtr> pubs{privs[0]->PubKey(), privs[1]->PubKey(), privs[2]->PubKey()};
  std::shared_ptr<LegacyLodexPubKey> key = NewLegacyLodexPubKey(2, pubs);
  // The mode is ignored, so the bytes signed in Sig and the bytes checked are the same.
  GetSignBytesFunc bytes = [](SignMode) -> errors::Result<core::Bytes> { return core::Bytes("doc"); };
  SignatureDataPtr Sig(int i) {
    return std::make_shared<SingleSignatureData>(kDirect, privs[static_cast<size_t>(i)]->Sign("doc").value());
  }
};

TEST(Multisig, VerifyTwoOfThree) {
  Fixture f;
  auto data = NewMultisig(3);
  ASSERT_FALSE(AddSignatureFromPubKey(&data, f.Sig(2), f.pubs[2], f.pubs));
  ASSERT_FALSE(AddSignatureFromPubKey(&data, f.Sig(0), f.pubs[0], f.pubs));
  // Members 0 and 2 signed, so the byte is 0x80 | 0x20 = 0xA0.
  EXPECT_EQ(data.BitArray->elems(), "\xA0");
  EXPECT_FALSE(f.key->VerifyMultisignature(f.bytes, data));

  auto one = NewMultisig(3);
  AddSignature(one, f.Sig(0), 0);
  // Two signatures but one set bit: the list length passes, the bit count does not.
  one.Signatures.push_back(f.Sig(1));
  EXPECT_EQ(f.key->VerifyMultisignature(f.bytes, one).Message(), "not enough signatures set, have 1, expected 2");
  auto short_sigs = data;
  // Two bits stay set, yet one signature is below the threshold of 2.
  short_sigs.Signatures.pop_back();
  EXPECT_EQ(f.key->VerifyMultisignature(f.bytes, short_sigs).Message(), "signature size is incorrect 1");
  auto wide = data;
  // One bit too many; the size test comes first, so it does not matter that the bits are clear.
  wide.BitArray = NewCompactBitArray(4);
  EXPECT_EQ(f.key->VerifyMultisignature(f.bytes, wide).Message(), "bit array size is incorrect, expecting: 3");
  auto bad = data;
  bad.Signatures[1] = f.Sig(1);  // member 1's signature at member 2's place
  EXPECT_EQ(f.key->VerifyMultisignature(f.bytes, bad).Message(), "unable to verify signature at index 2");
}

TEST(Multisig, AssemblyKeepsMemberOrder) {
  Fixture f;
  auto data = NewMultisig(3);
  AddSignature(data, f.Sig(2), 2);
  // Goes in at slot 0, ahead of member 2; member 1 then lands at slot 1, between them.
  AddSignature(data, f.Sig(0), 0);
  AddSignature(data, f.Sig(1), 1);
  ASSERT_EQ(data.Signatures.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Holds because signing the same bytes twice with one key gives the same signature.
    EXPECT_EQ(dynamic_cast<const SingleSignatureData&>(*data.Signatures[static_cast<size_t>(i)]).Signature,
              f.privs[static_cast<size_t>(i)]->Sign("doc").value());
  }
  AddSignature(data, f.Sig(1), 1);  // replaces
  EXPECT_EQ(data.Signatures.size(), 3u);
  auto other = Key(9)->PubKey();
  EXPECT_TRUE(AddSignatureFromPubKey(&data, f.Sig(0), other, f.pubs).Message().starts_with("provided key "));
  EXPECT_EQ(AddSignatureFromPubKey(&data, f.Sig(0), other, {}).Message(), "keys can't be empty");
}

TEST(Multisig, SingleSignatureAtMultisigKeyFails) {
  Fixture f;
  // Top level: a plain check against a multisig key is a refusal, no abort.
  EXPECT_FALSE(f.key->VerifySignature("doc", "sig"));
  // Member: a 1-of-1 multisig member given single-signature data.
  auto inner = NewLegacyLodexPubKey(1, {f.pubs[0]});
  std::vector<keys::PubKeyPtr> members{inner, f.pubs[1]};
  auto outer = NewLegacyLodexPubKey(2, members);
  auto data = NewMultisig(2);
  AddSignature(data, f.Sig(0), 0);
  AddSignature(data, f.Sig(1), 1);
  // Both counts pass here; the refusal comes from the multisig member's VerifySignature.
  EXPECT_EQ(outer->VerifyMultisignature(f.bytes, data).Message(), "unable to verify signature at index 0");
  // The same member with nested data verifies.
  auto nested = std::make_shared<MultiSignatureData>(NewMultisig(1));
  AddSignature(*nested, f.Sig(0), 0);
  data.Signatures[0] = nested;
  EXPECT_FALSE(outer->VerifyMultisignature(f.bytes, data));
}

TEST(Multisig, ConstructionAndEquality) {
  Fixture f;
  EXPECT_THROW(NewLegacyLodexPubKey(0, f.pubs), errors::Panic);
  EXPECT_THROW(NewLegacyLodexPubKey(4, f.pubs), errors::Panic);
  // Same members and threshold, but Equals compares by position.
  std::vector<keys::PubKeyPtr> reordered{f.pubs[1], f.pubs[0], f.pubs[2]};
  EXPECT_FALSE(f.key->Equals(*NewLegacyLodexPubKey(2, reordered)));
  EXPECT_TRUE(f.key->Equals(*NewLegacyLodexPubKey(2, f.pubs)));
}

}  // namespace
}  // namespace framework::crypto::multisig

namespace framework::crypto::multisig {
namespace {

// An extra-bits count above 8 comes only from outside bytes; it must not
// make readers index past the array's bytes.
TEST(Multisig, ExtraBitsAboveEightStayWithinTheBytes) {
  CompactBitArray a;
  a.set_extra_bits_stored(200);
  a.set_elems(std::string(1, '\xFF'));
  const std::optional<CompactBitArray> arr(a);
  // The count is 8 * 0 + min(200, 8) = 8; index 100 is thus out of range, and 150 is cut to 8.
  EXPECT_EQ(Count(arr), 8);
  EXPECT_FALSE(GetIndex(arr, 100));
  EXPECT_EQ(NumTrueBitsBefore(arr, 150), 8);
}

}  // namespace
}  // namespace framework::crypto::multisig
