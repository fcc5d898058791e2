// Key types and their registration. Vectors from Python's cryptography and
// hashlib (tests/oracles-style, run by hand).
#include "framework/crypto/codec/codec.h"
#include "framework/crypto/codec/cmt_codec.h"

#include <gtest/gtest.h>

#include "framework/codec/proto_codec.h"
#include "engine/crypto/bls12381/bls12381.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "framework/crypto/keys/keys.h"
#include "framework/types/errors.h"
#include "engine/crypto/encoding/codec.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/x/tx/signing/resolvers.h"
#include "halvoro/crypto/bls12_381/keys.pb.h"
#include "halvoro/crypto/secp256r1/keys.pb.h"

namespace framework::crypto {
namespace {

// Turns pairs of hex digits into bytes; "0284" gives 0x02, 0x84. An unpaired last digit is
// ignored.
core::Bytes Unhex(std::string_view h) {
  core::Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// A fixed 32-byte private key, 0x01 up to 0x20, so that the public keys and addresses derived from
// it can be compared with constants. The loop includes 32, which gives exactly the length needed.
core::Bytes Scalar() {
  core::Bytes d;
  for (int i = 1; i <= 32; ++i) d.push_back(static_cast<char>(i));
  return d;
}

// Builds a new registry for a test and fills it through RegisterInterfaces, so what the test finds
// there is what that function registered.
std::shared_ptr<::framework::codec::types::InterfaceRegistry> Registry() {
  ::framework::codec::types::InterfaceRegistryOptions o;
  o.ProtoFiles = &x::tx::signing::GlobalFiles();
  // Hands addresses through unchanged. It fills both address codec options, and the tests here do
  // not look at an address in text form.
  struct Echo final : x::tx::signing::AddressCodec {
    errors::Result<std::string> BytesToString(core::BytesView b) const override { return std::string(b); }
    errors::Result<core::Bytes> StringToBytes(std::string_view t) const override { return core::Bytes(t); }
  };
  o.SigningOptions.AddressCodec = std::make_shared<Echo>();
  o.SigningOptions.ValidatorAddressCodec = std::make_shared<Echo>();
  auto reg = ::framework::codec::types::NewInterfaceRegistryWithOptions(std::move(o)).value();
  crypto::codec::RegisterInterfaces(*reg);
  return reg;
}

TEST(KeyTypes, Secp256k1) {
  auto priv = keys::NewPrivKey(keys::kSecp256k1, Scalar());
  auto pub = priv->PubKey();
  // 33 bytes: a first byte of 02 or 03 for the parity of y, then the 32 bytes of x.
  EXPECT_EQ(pub->Bytes(), Unhex("0284bf7562262bbd6940085748f3be6afa52ae317155181ece31b66351ccffa4b0"));
  EXPECT_EQ(pub->Address(), Unhex("587c9bfc87a837a056f716c2f9de891adbc46c90"));
  EXPECT_EQ(pub->String(), "PubKeySecp256k1{0284BF7562262BBD6940085748F3BE6AFA52AE317155181ECE31B66351CCFFA4B0}");
  auto sig = priv->Sign("hello").value();
  // r and s at 32 bytes each, with no DER wrapping.
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_EQ(priv->Sign("hello").value(), sig);  // deterministic nonce
  EXPECT_TRUE(pub->VerifySignature("hello", sig));
  EXPECT_FALSE(pub->VerifySignature("hellp", sig));
  // A valid signature with one byte added is 65 bytes long and must fail, not be cut to its first
  // 64.
  EXPECT_FALSE(pub->VerifySignature("hello", sig + "\x01"));
  // The same bytes under another key type are another key.
  EXPECT_FALSE(pub->Equals(*keys::NewPubKey(keys::kSecp256k1eth, pub->Bytes())));
  EXPECT_TRUE(pub->Equals(*keys::NewPubKey(keys::kSecp256k1, pub->Bytes())));
  // Making the key takes any bytes; the five bytes here are refused only when the address is asked
  // for, and by a panic, not an error result.
  EXPECT_THROW(keys::NewPubKey(keys::kSecp256k1, "short")->Address(), errors::Panic);
}

TEST(KeyTypes, Secp256r1) {
  auto priv = keys::Secp256r1PrivKeyFromBytes(Scalar()).value();
  auto pub = priv->PubKey();
  const auto point = Unhex("02515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f");
  EXPECT_EQ(pub->Bytes(), point);
  // This address is 32 bytes long, while the secp256k1 one above is 20.
  EXPECT_EQ(pub->Address(), Unhex("c4739cb641c22cfb866c4cbb574a0b09ae60d9122ba8ce0052a9ccc622860fef"));
  // The text form shows a dash in place of the secret, so printing the key does not reveal it.
  EXPECT_EQ(priv->String(), "secp256r1{-}");
  // Made by an independent signer (low s), and its high-s twin.
  EXPECT_TRUE(pub->VerifySignature(
      "hello", Unhex("d5388246e5bd54285adb7902840dda1c7efef2bbaa50800b39c3a37fc823fbda43a15864cd11eb157b67bb3f0a85a84d"
                     "ebfc85162eba31aadf9fa245f69559d3")));
  // Same r, with s replaced by the curve order minus s. Plain ECDSA accepts both forms, so
  // refusing the high one leaves a signature with a single valid encoding.
  EXPECT_FALSE(pub->VerifySignature(
      "hello", Unhex("d5388246e5bd54285adb7902840dda1c7efef2bbaa50800b39c3a37fc823fbdabc5ea79a32ee14eb849844c0f57a57b1"
                     "d0ea7597785d6cda141a287d05cdcb7e")));
  auto s1 = priv->Sign("m").value();
  auto s2 = priv->Sign("m").value();
  // Signatures of one message differ from call to call, so they can be checked by verifying but
  // not by comparing bytes, unlike the secp256k1 key's.
  EXPECT_NE(s1, s2);  // random nonce
  EXPECT_TRUE(pub->VerifySignature("m", s1));
  EXPECT_TRUE(pub->VerifySignature("m", s2));
  EXPECT_EQ(keys::Secp256r1PrivKeyFromBytes("x").error().Message(), "wrong ECDSA SK bytes, expecting 32 bytes");
}

TEST(KeyTypes, RegistryUnpacksKeys) {
  auto reg = Registry();
  ::framework::codec::ProtoCodec cdc(reg);
  // Packs a message by hand and asks the registry to unpack it as a public key. It returns the
  // error together with the key, and the key is null when the slot was left empty, since the cast
  // of a null pointer is null.
  auto unpack = [&](const google::protobuf::Message& m) {
    ::framework::codec::types::Any any;
    // The type URL is a slash and the full message name, as in "/halvoro.crypto.secp256r1.PubKey";
    // the registry finds the implementation by it.
    any.TypeUrl = "/" + m.GetDescriptor()->full_name();
    any.Value = m.SerializeAsString();
    std::shared_ptr<const ::framework::codec::types::CachedValue> slot;
    auto err = reg->UnpackAny(any, keys::PubKeyInterface(), &slot);
    return std::make_pair(err, std::dynamic_pointer_cast<const types::PubKey>(slot));
  };
  halvoro::crypto::secp256r1::PubKey r1;
  r1.set_key(Unhex("02515c3d6eb9e396b904d3feca7f54fdcd0cc1e997bf375dca515ad0a6c3b4035f"));
  auto [err, key] = unpack(r1);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->Type(), "secp256r1");

  // Two bytes fail on length, before the first byte is looked at.
  r1.set_key("ab");
  EXPECT_EQ(unpack(r1).first.Message(), "wrong ECDSA PK bytes, expecting 33 bytes, got 2: invalid pubkey");
  // 1 + 32 bytes is the right length of 33, so this one gets as far as the first byte, where 5 is
  // not a known point form.
  r1.set_key(core::Bytes(1, '\x05') + core::Bytes(32, '\x01'));
  EXPECT_EQ(unpack(r1).first.Message(), "wrong ECDSA PK bytes, unknown curve type: 5: invalid pubkey");

  halvoro::crypto::bls12_381::PubKey bls;
  bls.set_key("k");
  // A registered message type alone may be unpacked. This key is in the Lodex codec's list but not
  // in the registry's, so it fails whatever its bytes are.
  EXPECT_TRUE(unpack(bls).first);  // not registered

  auto k1 = keys::NewPrivKey(keys::kSecp256k1, Scalar())->PubKey();
  // The full way round: a key object gives its message, the message is packed and unpacked, and
  // the new object must equal the first.
  auto [err2, back] = unpack(*k1->AsMessage());
  ASSERT_FALSE(err2);
  EXPECT_TRUE(back->Equals(*k1));
  // Five public keys from the interface's own list and secp256r1 added afterwards.
  EXPECT_EQ(reg->ListImplementations("halvoro.crypto.PubKey").size(), 6u);
  // One private key each for secp256k1, ed25519, ML-DSA-65 and secp256k1eth; secp256r1 has a
  // public entry but no private one.
  EXPECT_EQ(reg->ListImplementations("halvoro.crypto.PrivKey").size(), 4u);
}

TEST(KeyTypes, Bls12381HasNoOperations) {
  // Three bytes are no valid key, yet making it and reading the bytes back work; the panic comes
  // with the first real operation.
  auto k = keys::NewPubKey(keys::kBls12381, "any");
  EXPECT_EQ(k->Bytes(), "any");
  // Written as try and catch, not EXPECT_THROW, so that the text can be compared too. FAIL covers
  // the case where nothing is thrown.
  try {
    (void)k->VerifySignature("m", "s");
    FAIL();
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "not implemented, build flags are required to use bls12_381 keys");
  }
}

}  // namespace
}  // namespace framework::crypto

// Engine keys become framework keys of the same type and bytes; a key
// without a counterpart is refused.
TEST(KeyTypes, FromEnginePublicKeys) {
  // Random keys will do, because the results are compared with the engine key itself and not with
  // constants.
  const auto ed = engine::crypto::ed25519::GenPrivKey().PubKey();
  const auto secp = engine::crypto::secp256k1::GenPrivKey().PubKey();
  // 48 bytes, the compressed size of a BLS12-381 public key in G1, so the refusal below is not a
  // matter of length.
  const engine::crypto::bls12381::PubKey bls(std::string(48, '\x01'));
  // The raw pointers are borrowed; ed and secp own the keys and outlive the loop.
  for (const engine::crypto::PubKey* key : {ed.get(), secp.get()}) {
    SCOPED_TRACE(key->Type());
    auto pk = framework::crypto::codec::FromCmtPubKeyInterface(key);
    ASSERT_TRUE(pk) << pk.error().Message();
    EXPECT_EQ((*pk)->Type(), key->Type());
    EXPECT_EQ((*pk)->Bytes(), key->Bytes());
  }
  auto none = framework::crypto::codec::FromCmtPubKeyInterface(nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "cannot convert <nil> from Olvenar public key: invalid type");
  // The wrapped text does not hide the kind of error, so callers can test for it without reading
  // the message.
  EXPECT_TRUE(framework::errors::Is(none.error(), framework::types::ErrInvalidType));
  // The disabled type has no bytes to carry over.
  auto disabled = framework::crypto::codec::FromCmtPubKeyInterface(&bls);
  // Reading this key's bytes panics inside the conversion, and the caller must see an ordinary
  // error result instead.
  ASSERT_FALSE(disabled);
  EXPECT_TRUE(framework::errors::Is(disabled.error(), framework::types::ErrInvalidType));
}

namespace framework::crypto::codec {
namespace {

TEST(PubKeyConversions, ToAndFromTheEngineForms) {
  // A fixed secret of 32 bytes, each 0x07, which keeps the test the same from run to run.
  auto secp = keys::NewPrivKey(keys::kSecp256k1, core::Bytes(32, '\x07'))->PubKey();
  auto pk = ToCmtProtoPublicKey(secp.get());
  ASSERT_TRUE(pk) << pk.error().Message();
  EXPECT_EQ(pk->secp256k1(), secp->Bytes());
  auto back = FromCmtProtoPublicKey(*pk);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)->Type(), "secp256k1");
  EXPECT_TRUE((*back)->Equals(*secp));
  // Goes through the protobuf form and the engine's decoder, so equal bytes here cover both steps.
  auto engine_key = ToCmtPubKeyInterface(secp.get());
  ASSERT_TRUE(engine_key) << engine_key.error().Message();
  EXPECT_EQ((*engine_key)->Bytes(), secp->Bytes());

  // Bytes are carried over without a size test, then the engine refuses.
  olvenar::crypto::PublicKey short_ed;
  // One byte less than an ed25519 key.
  short_ed.set_ed25519(std::string(31, '\x01'));
  auto ed = FromCmtProtoPublicKey(short_ed);
  ASSERT_TRUE(ed);
  EXPECT_EQ((*ed)->Bytes(), std::string(31, '\x01'));
  EXPECT_EQ(ToCmtPubKeyInterface(ed->get()).error().Message(), "invalid size for PubKeyEd25519. Got 31, expected 32");

  auto bls = keys::NewPubKey(keys::kBls12381, core::Bytes(48, '\x02'));
  // The message can hold this key type, so the first step succeeds; the refusal below comes from
  // the engine's decoder.
  ASSERT_TRUE(ToCmtProtoPublicKey(bls.get()));
  // The decoder's own error type must come through unchanged, as a caller may look for it by type
  // rather than by text.
  EXPECT_NE(errors::As<engine::crypto::encoding::ErrUnsupportedKey>(ToCmtPubKeyInterface(bls.get()).error()), nullptr);

  // One refusal with its expected text. The text is an owned string because some are put together
  // at run time from a key's String().
  struct Refused {
    const char* name;
    errors::Error err;
    std::string text;
  };
  auto r1 = keys::GenSecp256r1PrivKey()->PubKey();
  // A 1-of-1 multisig; its member would convert on its own, but the multisig key has no
  // counterpart in the engine's message.
  auto msig = multisig::NewLegacyLodexPubKey(1, {secp});
  const Refused cases[] = {
      {"secp256r1", ToCmtProtoPublicKey(r1.get()).error(), "cannot convert " + r1->String() + " to Olvenar public key: invalid type"},
      {"multisig", ToCmtProtoPublicKey(msig.get()).error(), "cannot convert " + msig->String() + " to Olvenar public key: invalid type"},
      {"none", ToCmtProtoPublicKey(nullptr).error(), "cannot convert <nil> to Olvenar public key: invalid type"},
      {"no member", FromCmtProtoPublicKey(olvenar::crypto::PublicKey()).error(),
       "cannot convert <nil> from Olvenar public key: invalid type"},
  };
  for (const auto& c : cases) {
    // The name is printed on a mismatch, since the loop would otherwise not tell which case
    // failed.
    EXPECT_EQ(c.err.Message(), c.text) << c.name;
    EXPECT_TRUE(errors::Is(c.err, types::ErrInvalidType)) << c.name;
  }
}

// A multisig key with a secp256r1 member must be refused when it is made, not later when it is
// encoded.
TEST(PubKeyConversions, MultisigRefusesMembersWithoutLodexForm) {
  auto r1 = keys::GenSecp256r1PrivKey()->PubKey();
  try {
    (void)multisig::NewLegacyLodexPubKey(1, {r1});
    // Reached only if the constructor returns, which means the member was accepted.
    FAIL() << "made";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.text(), "multisig member type secp256r1 has no Lodex form");
  }
}

}  // namespace
}  // namespace framework::crypto::codec
