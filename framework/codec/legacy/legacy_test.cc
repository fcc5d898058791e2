/*
 * Tests the legacy codec on messages that hold a packed public key, on multisig keys, on size
 * limits and on the bech32 key text. The fixture tests use a codec of their own, filled in the
 * constructor, while the key tests go through the shared Cdc(). Expected bytes are spelled out, so
 * a change of the wire form fails even where a round trip would still succeed.
 */
#include "framework/codec/legacy/legacy.h"

#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include "framework/codec/types/any.h"
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/keys/keys.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/types/address.h"
#include "halvoro/crypto/multisig/keys.pb.h"

namespace framework::codec::legacy {
namespace {

namespace keys = crypto::keys;
using core::HexDecode;
using core::HexUpper;

// Vectors from tests/oracles/lodex_vectors.py (hashlib).
const char kKeyHex[] = "020102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20";
// The same 33 bytes as kKeyHex; 33 divides by 3, so the base64 text has no padding.
const char kKeyB64[] = "AgECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g";

// A message holding a packed public key.
struct MsgWithAny final : lodex::Object, types::UnpackInterfacesMessage, types::CachedValue {
  types::Any Key;
  std::string Note;
  // Key is visited first and so becomes binary field 1, and Note becomes field 2.
  void LodexFields(lodex::Visitor& v) override {
    v.Any("key", Key);
    v.String("note", Note);
  }
  // Restores the packed key after decoding. Asking for the public-key interface is what refuses a
  // packed value of another kind; the slot is just a place for the result, since the tests read
  // the value back from Key.
  errors::Error UnpackInterfaces(const types::AnyUnpacker& u) override {
    std::shared_ptr<const types::CachedValue> slot;
    return u.UnpackAny(Key, keys::PubKeyInterface(), &slot);
  }
};

// GoogleTest builds a new fixture for each test, so every test registers its types on an empty
// codec and none of them adds to the global one.
class LodexCodecLegacy : public ::testing::Test {
 protected:
  LodexCodecLegacy() {
    crypto::codec::RegisterCrypto(cdc);
    RegisterLodexMsg<MsgWithAny>(cdc, "halvoro-sdk/testdata/MsgWithAny");
  }
  static keys::PubKeyPtr Key() { return keys::NewPubKey(keys::kSecp256k1, *HexDecode(kKeyHex)); }
  MsgWithAny Msg() {
    MsgWithAny m;
    auto key = Key();
    // This shared_ptr constructor shares ownership with key but points at its protobuf message, so
    // the message stays alive as long as the pointer does.
    m.Key = *types::NewAnyWithValue(std::shared_ptr<const google::protobuf::Message>(key, key->AsMessage()));
    // Caches the key object itself rather than its message, since the Lodex encoding needs a value
    // that has a Lodex form.
    m.Key.SetCachedValue(key);
    m.Note = "hi";
    return m;
  }
  LegacyLodex cdc;
};

TEST_F(LodexCodecLegacy, ValueHoldingAnyRoundTripsInBinary) {
  MsgWithAny m = Msg();
  // Saved before encoding, so the checks below compare with the original packing.
  const std::string proto_url = m.Key.TypeUrl;
  const core::Bytes proto_value = m.Key.Value;
  auto bz = cdc.Marshal(m);
  ASSERT_TRUE(bz) << bz.error().Message();
  // DDD0B35F is the message prefix. Then 0A 26 opens field 1 with 38 bytes: the key's prefix
  // 4FD1BD68, the length 21 (33) and the key, or 4 + 1 + 33. Last comes 12 02 6869, the note "hi".
  EXPECT_EQ(HexUpper(*bz), std::string("DDD0B35F0A264FD1BD6821") + kKeyHex + "12026869");

  MsgWithAny back;
  ASSERT_FALSE(cdc.Unmarshal(*bz, back));
  EXPECT_EQ(back.Key.TypeUrl, "/halvoro.crypto.secp256k1.PubKey");
  EXPECT_EQ(back.Key.TypeUrl, proto_url);
  // The Lodex bytes carry no protobuf encoding, so equal values here mean that the Any was packed
  // again from the decoded key.
  EXPECT_EQ(back.Key.Value, proto_value);
  auto key = std::dynamic_pointer_cast<const ::framework::types::PubKey>(back.Key.GetCachedValue());
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->Equals(*Key()));
  // No compatibility state may remain on the Any once its value has been restored.
  EXPECT_FALSE(back.Key.GetCompat());
  EXPECT_EQ(back.Note, "hi");

  auto lp = cdc.MarshalLengthPrefixed(m);
  MsgWithAny back2;
  ASSERT_FALSE(cdc.UnmarshalLengthPrefixed(*lp, back2));
  EXPECT_EQ(back2.Key.Value, proto_value);
}

TEST_F(LodexCodecLegacy, ValueHoldingAnyRoundTripsInJSON) {
  MsgWithAny m = Msg();
  auto json = cdc.MarshalJSON(m);
  ASSERT_TRUE(json) << json.error().Message();
  const std::string want = std::string(R"({"type":"halvoro-sdk/testdata/MsgWithAny","value":{"key":{"type":"olvenar/PubKeySecp256k1","value":")") +
                           kKeyB64 + R"("},"note":"hi"}})";
  EXPECT_EQ(*json, want);
  MsgWithAny back;
  ASSERT_FALSE(cdc.UnmarshalJSON(*json, back));
  EXPECT_EQ(back.Key.Value, m.Key.Value);
  // Encoding the decoded message again shows that its cached key was restored too, not just its
  // protobuf bytes.
  EXPECT_EQ(*cdc.MarshalJSON(back), want);

  auto indented = cdc.MarshalJSONIndent(m, "", "  ");
  // Looks for one nested fragment, enough to show that the indent grows by two spaces at each
  // level.
  EXPECT_NE(indented->find("\n  \"value\": {\n    \"key\": {"), std::string::npos) << *indented;
}

TEST_F(LodexCodecLegacy, PackingAndRestoringErrors) {
  // A packed value with no Lodex form stops the encoding.
  struct NoLodex final : types::CachedValue {};
  MsgWithAny m;
  m.Key.SetCachedValue(std::make_shared<NoLodex>());
  EXPECT_FALSE(cdc.Marshal(m));
  EXPECT_FALSE(cdc.MarshalJSON(m));
  // The indenting call throws where the two calls above return an error.
  EXPECT_THROW((void)cdc.MarshalJSONIndent(m, "", " "), errors::Panic);
  // A packed value that is not a public key is refused by the interface.
  MsgWithAny outer = Msg();
  auto bz = *cdc.Marshal(outer);
  MsgWithAny wrong;
  auto inner = std::make_shared<MsgWithAny>(Msg());
  // MsgWithAny is both a cached value and a registered Lodex type, so it can be packed and
  // encoded; the refusal comes in decoding, when UnpackInterfaces asks for a public key.
  wrong.Key = types::UnsafePackAny(inner);
  auto wrong_bz = cdc.Marshal(wrong);
  ASSERT_TRUE(wrong_bz) << wrong_bz.error().Message();
  MsgWithAny back;
  EXPECT_TRUE(cdc.Unmarshal(*wrong_bz, back));

  types::Any any;
  EXPECT_EQ(cdc.UnpackAny(any, nullptr).Message(), "LodexCodec can't handle unpack protobuf Any's");
}

TEST(LodexCodec, MsgNameLengthLimit) {
  LegacyLodex cdc;
  const std::string forty = "halvoro-sdk/distribution/MsgUpdateParams";
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_NO_THROW(RegisterLodexMsg<MsgWithAny>(cdc, forty));
  // A type of its own, not yet registered, so that the name's length is the sole reason for the
  // refusal.
  struct Other final : lodex::Object {};
  const std::string fortyone = forty + "X";
  try {
    RegisterLodexMsg<Other>(cdc, fortyone);
    // Reached if the registration did not throw; without it the test would pass silently.
    FAIL() << "41 characters accepted";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(std::string(p.what()), "msg name " + fortyone + " is too long to be registered with lodex");
  }
}

TEST(LodexCodec, MultisigAddressIsHashOfItsLodexBytes) {
  std::vector<keys::PubKeyPtr> members;
  // Each member is the byte 02 followed by 32 copies of i, which gives three distinct keys of the
  // right size.
  for (int i = 1; i <= 3; ++i) members.push_back(keys::NewPubKey(keys::kSecp256k1, core::Bytes(1, 2) + core::Bytes(32, char(i))));
  auto k = crypto::multisig::NewLegacyLodexPubKey(2, members);
  // By hand: prefix of "olvenar/PubKeyMultisigThreshold", 08 02, then each
  // member as field 2: 12 26 <secp256k1 prefix> 21 <33 bytes>.
  std::string want = "89CD8C320802";
  // The length 26 is 38: 4 prefix bytes, the length byte 21 and 33 key bytes, the first of which
  // is the 02 written here.
  for (int i = 1; i <= 3; ++i) want += "12264FD1BD682102" + HexUpper(core::Bytes(32, char(i)));
  EXPECT_EQ(HexUpper(k->Bytes()), want);
  EXPECT_EQ(HexUpper(k->Address()), "A26BC950A6D4B0034555ABE9635AA1271548CCB9");

  // The global codec decodes it back, members and all.
  auto back = Cdc().Lodex->UnmarshalBinaryBareInterface(k->Bytes());
  ASSERT_TRUE(back) << back.error().Message();
  auto mk = std::dynamic_pointer_cast<const crypto::multisig::LegacyLodexPubKey>(*back);
  ASSERT_TRUE(mk);
  EXPECT_TRUE(mk->Equals(*k));
  EXPECT_EQ(mk->Address(), k->Address());
  auto json = Cdc().MarshalJSON(*k);
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  // "AgEBAQ" is base64 for the first member's leading bytes 02 01 01 01.
  EXPECT_EQ(json->rfind(R"({"type":"olvenar/PubKeyMultisigThreshold","value":{"threshold":"2","pubkeys":[{"type":"olvenar/PubKeySecp256k1","value":"AgEBAQ)", 0), 0u)
      << *json;
  // The key wraps a protobuf message, so an empty one is supplied for the decoder to fill.
  crypto::multisig::LegacyLodexPubKey fromjson(std::make_shared<halvoro::crypto::multisig::LegacyLodexPubKey>());
  ASSERT_FALSE(Cdc().UnmarshalJSON(*json, fromjson));
  EXPECT_TRUE(fromjson.Equals(*k));
  EXPECT_EQ(fromjson.Address(), k->Address());

  // A member without a Lodex form is refused when the key is built.
  auto r1 = keys::GenSecp256r1PrivKey()->PubKey();
  try {
    (void)crypto::multisig::NewLegacyLodexPubKey(1, {r1});
    ADD_FAILURE() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "multisig member type secp256r1 has no Lodex form");
  }
}

TEST(LodexCodec, KeyFormsCheckTheirSizes) {
  struct Case {
    const char* name;
    core::Bytes key;
    const char* err;  // empty: accepted
  } cases[] = {
      {"olvenar/PubKeySecp256k1", core::Bytes(1, 4) + core::Bytes(32, 1), "invalid pubkey SEC1 tag: invalid pubkey"},
      {"olvenar/PubKeySecp256k1", core::Bytes(32, 2), "invalid pubkey size: invalid pubkey"},
      {"olvenar/PubKeySecp256k1", core::Bytes(1, 3) + core::Bytes(32, 1), ""},
      {"olvenar/PubKeyEd25519", core::Bytes(31, 1), "invalid pubkey size: invalid pubkey"},
      {"olvenar/PubKeyEd25519", core::Bytes(32, 1), ""},
      {"olvenar/PubKeySecp256k1eth", core::Bytes(32, 2), "invalid secp256k1eth pubkey size"},
      {"zarvik/PubKeyMlDsa65", core::Bytes(1951, 1), "invalid mldsa65 pubkey size"},
      {"olvenar/PrivKeySecp256k1", core::Bytes(31, 1), "invalid privkey size"},
      {"olvenar/PrivKeyEd25519", core::Bytes(32, 1), "invalid privkey size"},
      {"olvenar/PrivKeySecp256k1eth", core::Bytes(33, 1), "invalid secp256k1eth privkey size"},
      {"zarvik/PrivKeyMlDsa65", core::Bytes(4031, 1), "invalid mldsa65 privkey size"},
      {"zarvik/PrivKeyBls12_381", core::Bytes(31, 1), "invalid privkey size"},
  };
  for (const auto& c : cases) {
    const auto* info = Cdc().Lodex->FindByName(c.name);
    ASSERT_NE(info, nullptr) << c.name;
    core::Bytes bz = info->prefix.prefix;
    // Writes the length as a varint by hand: the low seven bits first, with the top bit set if
    // more follows. A size of 1951 is 15 * 128 + 31 and gives 9F 0F. Two bytes reach 16383, above
    // the largest case here.
    bz.push_back(static_cast<char>((c.key.size() & 0x7f) | (c.key.size() > 127 ? 0x80 : 0)));
    if (c.key.size() > 127) bz.push_back(static_cast<char>(c.key.size() >> 7));
    bz += c.key;
    // The bytes are well formed apart from the key itself, so an error comes from the key type's
    // own check and its exact text can be compared.
    auto r = Cdc().Lodex->UnmarshalBinaryBareInterface(bz);
    if (*c.err == '\0') {
      EXPECT_TRUE(r) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.err) << c.name;
    }
  }
}

TEST(LodexCodec, GlobalCodecServesBech32PublicKeys) {
  auto key = keys::NewPubKey(keys::kEd25519, core::Bytes(32, 7));
  // Nothing in this test installs a codec; the conversion relies on the one that was set when the
  // global codec was filled.
  auto text = framework::types::MarshalPubKey(framework::types::Bech32PubKeyTypeAccPub, *key);
  ASSERT_TRUE(text) << text.error().Message();
  auto back = framework::types::UnmarshalPubKey(framework::types::Bech32PubKeyTypeAccPub, *text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE((*back)->Equals(*key));
}

}  // namespace
}  // namespace framework::codec::legacy
