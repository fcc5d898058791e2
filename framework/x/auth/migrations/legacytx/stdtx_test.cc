/*
 * Checks the legacy transaction types against fixed bytes and JSON text, then the conversion of
 * signatures to the newer form. Encoding tests compare with literal hex or JSON, so a change in
 * field order or null handling fails them. The multisignature tests feed hand-written bytes to
 * PubKeySigToSigData, with good and bad bit arrays, and end with the error text that
 * GetSignaturesV2 wraps around such a failure. Errors convert to true, so ASSERT_FALSE on an
 * Unmarshal call means that it succeeded.
 */
#include "framework/x/auth/migrations/legacytx/stdtx.h"

#include <gtest/gtest.h>

#include "framework/codec/legacy/legacy.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/math/int.h"

namespace framework::x::auth::migrations::legacytx {
namespace {

namespace keys = crypto::keys;
namespace sig = ::framework::types::tx::signing;
using core::HexDecode;
using core::HexUpper;

// From tests/oracles/lodex_vectors.py (hashlib).
const char kKeyHex[] = "020102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20";

// Builds a distinct 33-byte key per i: one byte 02, then 32 bytes of value i. The key is never
// used to verify anything here, only to be encoded and compared.
keys::PubKeyPtr Member(int i) { return keys::NewPubKey(keys::kSecp256k1, core::Bytes(1, 2) + core::Bytes(32, char(i))); }

::framework::types::Coin Coin(const char* denom, int64_t amount) {
  ::framework::types::Coin c;
  c.Denom = denom;
  c.Amount = math::NewInt(amount);
  return c;
}

TEST(LodexCodec, StdSignatureBytes) {
  StdSignature s;
  s.PubKey = keys::NewPubKey(keys::kSecp256k1, *HexDecode(kKeyHex));
  s.Signature = core::Bytes(64, '\0');
  auto bz = codec::legacy::Cdc().Marshal(s);
  ASSERT_TRUE(bz) << bz.error().Message();
  // The key field is tag 0A, length 0x26 and 38 bytes: a four-byte prefix, the length 0x21 and the
  // 33 key bytes. The signature field is tag 12, length 0x40 and 64 bytes, so 2 + 38 + 2 + 64 =
  // 106.
  EXPECT_EQ(bz->size(), 106u);
  EXPECT_EQ(HexUpper(*bz), std::string("0A264FD1BD6821") + kKeyHex + "1240" + std::string(128, '0'));
  StdSignature back;
  ASSERT_FALSE(codec::legacy::Cdc().Unmarshal(*bz, back));
  EXPECT_TRUE(back.PubKey->Equals(*s.PubKey));
  EXPECT_EQ(back.Signature, s.Signature);
}

TEST(StdTx, FeeBytes) {
  StdFee none;
  // AmountNull is true by default, so this also shows that Bytes writes [] where the flag would
  // ask for null.
  EXPECT_EQ(none.Bytes(), R"({"amount":[],"gas":"0"})");
  StdFee fee;
  fee.Amount = {Coin("atom", 10)};
  fee.Gas = 4;
  fee.Payer = "p";
  EXPECT_EQ(fee.Bytes(), R"({"amount":[{"denom":"atom","amount":"10"}],"gas":"4","payer":"p"})");
  EXPECT_EQ(fee.GasPrices().at(0).Amount.String(), "2.500000000000000000");
  StdFee zero_gas;
  // Gas stays 0, so the division itself has to panic.
  zero_gas.Amount = {Coin("atom", 1)};
  EXPECT_THROW((void)zero_gas.GasPrices(), errors::Panic);

  StdTx tx;
  tx.Fee.Granter = "someone";
  EXPECT_EQ(tx.FeeGranter(), "");
}

TEST(StdTx, RoundTripsThroughTheCodec) {
  codec::LegacyLodex cdc;
  crypto::codec::RegisterCrypto(cdc);
  RegisterLegacyLodexCodec(cdc);
  StdTx tx;
  tx.Fee.Amount = {Coin("atom", 7)};
  tx.Fee.AmountNull = false;
  tx.Fee.Gas = 200000;
  tx.Memo = "memo";
  tx.TimeoutHeight = 9;
  StdSignature s;
  s.PubKey = Member(1);
  s.Signature = "sig";
  tx.Signatures = {s};
  tx.SignaturesNull = false;
  // Msgs keeps its default null flag, which gives "msg":null below. 64-bit numbers are expected as
  // JSON strings, and the signature as base64, "sig" being c2ln.
  auto json = cdc.MarshalJSON(tx);
  ASSERT_TRUE(json) << json.error().Message();
  EXPECT_EQ(*json, R"({"type":"halvoro-sdk/StdTx","value":{"msg":null,"fee":{"amount":[{"denom":"atom","amount":"7"}],"gas":"200000"},)"
                   R"("signatures":[{"pub_key":{"type":"olvenar/PubKeySecp256k1","value":"AgEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"},"signature":"c2ln"}],)"
                   R"("memo":"memo","timeout_height":"9"}})");
  auto bz = cdc.Marshal(tx);
  ASSERT_TRUE(bz);
  // The registered StdTx starts with a four-byte prefix, whereas the StdSignature in the first
  // test starts straight with the tag of its first field.
  EXPECT_EQ(HexUpper(bz->substr(0, 4)), "74803E95");
  StdTx back;
  ASSERT_FALSE(cdc.Unmarshal(*bz, back));
  // Each decoded copy is encoded in the other format and compared with the first output, which
  // checks both decoders without needing an equality operator on StdTx.
  EXPECT_EQ(*cdc.MarshalJSON(back), *json);
  StdTx fromjson;
  ASSERT_FALSE(cdc.UnmarshalJSON(*json, fromjson));
  EXPECT_EQ(*cdc.Marshal(fromjson), *bz);
  EXPECT_EQ(back.GetPubKeys().size(), 1u);
  EXPECT_EQ(back.GetSignatures(), std::vector<core::Bytes>{"sig"});
}

TEST(StdTx, SingleSignatureToV2) {
  StdTx tx;
  StdSignature s;
  s.PubKey = Member(1);
  s.Signature = "abc";
  tx.Signatures = {s};
  auto v2 = tx.GetSignaturesV2();
  ASSERT_TRUE(v2);
  ASSERT_EQ(v2->size(), 1u);
  auto* single = dynamic_cast<const sig::SingleSignatureData*>((*v2)[0].Data.get());
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(single->SignMode, sig::SignMode::SIGN_MODE_LEGACY_LODEX_JSON);
  EXPECT_EQ(single->Signature, "abc");
  EXPECT_EQ((*v2)[0].Sequence, 0u);
}

// Legacy multisignatures by hand: field 1 the bit array {1 extra bits, 2
// bytes}, field 2 each signature.
TEST(StdTx, MultisignatureConversion) {
  auto key = crypto::multisig::NewLegacyLodexPubKey(2, {Member(1), Member(2), Member(3)});
  const auto& cdc = codec::legacy::Cdc();

  // 2 of 3 signed by members 0 and 2: bits 1010 0000.
  auto data = PubKeySigToSigData(cdc, key, *HexDecode("0A0508031201A0" "12025330" "12025332"));
  // The input reads as 0A05, a bit array of five bytes; 0803, three bits; 1201A0, the one byte
  // that holds them; then 12025330 and 12025332, the signatures "S0" and "S2".
  ASSERT_TRUE(data) << data.error().Message();
  auto* multi = dynamic_cast<const sig::MultiSignatureData*>(data->get());
  ASSERT_NE(multi, nullptr);
  EXPECT_EQ(crypto::multisig::BitArrayJSON(multi->BitArray), "\"x_x\"");
  ASSERT_EQ(multi->Signatures.size(), 2u);
  // Casting to a reference throws on a wrong type, so no null check is needed. The order shows
  // that the second signature went to member 2 and not to member 1.
  EXPECT_EQ(dynamic_cast<const sig::SingleSignatureData&>(*multi->Signatures[0]).Signature, "S0");
  EXPECT_EQ(dynamic_cast<const sig::SingleSignatureData&>(*multi->Signatures[1]).Signature, "S2");

  // No set bits: no signatures.
  auto none = PubKeySigToSigData(cdc, key, *HexDecode("0A050803120100"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(dynamic_cast<const sig::MultiSignatureData&>(**none).Signatures.empty());

  // A set bit needs a member key and a signature; neither list is read past.
  struct Case {
    const char* what;
    const char* hex;
  } bad[] = {
      {"four bits for three keys", "0A0508041201F0" "12025330" "12025331" "12025332" "12025333"},
      {"two set bits, one signature", "0A0508031201A0" "12025330"},
      {"extra bits beyond a byte", "0A0508C8011201A0" "12025330" "12025332"},
      {"not a multisignature", "FF"},
  };
  // The first case supplies four signatures for its four bits, so a lack of signatures cannot be
  // what fails it; the second has bits that fit the three keys and runs out of signatures at
  // member 2.
  for (const auto& c : bad) EXPECT_FALSE(PubKeySigToSigData(cdc, key, *HexDecode(c.hex))) << c.what;

  // The extra-bits bound on its own: with 8 keys, 9 extra bits in one byte
  // count 8 bits, all set, and 8 signatures follow, so the keys and the
  // signatures would both suffice. Bit array {9, FF}, then S0 to S7.
  std::vector<keys::PubKeyPtr> eight;
  for (int i = 1; i <= 8; ++i) eight.push_back(Member(i));
  auto wide = crypto::multisig::NewLegacyLodexPubKey(1, eight);
  std::string sigs;
  // The decimal digits 30 to 37 are read as hex, where they are the characters 0 to 7. Each entry
  // is eight hex digits long, which the substr below relies on to keep seven of them.
  for (int i = 0; i < 8; ++i) sigs += "120253" + std::to_string(30 + i);
  auto nine = PubKeySigToSigData(cdc, wide, *HexDecode("0A0508091201FF" + sigs));
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().Message(), "invalid multisignature bit array: 9 extra bits stored");
  auto seven = PubKeySigToSigData(cdc, wide, *HexDecode("0A0508071201FE" + sigs.substr(0, 7 * 8)));
  // The largest accepted value: seven extra bits over FE, which is 1111 1110, give seven set bits
  // and use up the seven signatures.
  ASSERT_TRUE(seven) << seven.error().Message();
  EXPECT_EQ(dynamic_cast<const sig::MultiSignatureData&>(**seven).Signatures.size(), 7u);

  StdTx tx;
  StdSignature s;
  s.PubKey = key;
  // Bits 0 and 2 are set but only "S0" follows, so the conversion fails at member 2.
  s.Signature = *HexDecode("0A0508031201A0" "12025330");
  tx.Signatures = {s};
  auto v2 = tx.GetSignaturesV2();
  ASSERT_FALSE(v2);
  // rfind with position 0 matches only at the start, so this is a prefix test that leaves the rest
  // of the key's text open.
  EXPECT_EQ(v2.error().Message().rfind("Unable to convert signature PubKeyMultisigThreshold{", 0), 0u) << v2.error().Message();
}

TEST(StdTx, SignatureYAML) {
  StdSignature s;
  s.Signature = "\xAB\x01";
  EXPECT_EQ(s.MarshalYAML(), "pub_key: \"\"\nsignature: AB01\n");
  s.PubKey = Member(1);
  // 0102 is all digits and must be quoted, or a YAML reader could take it as a number and lose the
  // leading zero; AB01 above needs no quotes.
  s.Signature = "\x01\x02";
  EXPECT_EQ(s.MarshalYAML(), "pub_key: " + Member(1)->String() + "\nsignature: \"0102\"\n");
}

}  // namespace
}  // namespace framework::x::auth::migrations::legacytx
