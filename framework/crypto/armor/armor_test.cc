// Armor and encrypted private keys against texts made by
// tests/oracles/armor_vectors.py (python3 argon2-cffi, cryptography, nacl,
// bcrypt, hashlib), and ours opened by that script.
#include "framework/crypto/armor/armor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/codec/legacy/legacy.h"
#include "framework/core/bytes.h"
#include "framework/core/hex.h"
#include "framework/errors/panic.h"
#include "framework/types/errors.h"

namespace framework::crypto::armor {
namespace {

core::Bytes Unhex(std::string_view h) { return core::DecodeHex(h).value(); }

const core::Bytes kKey = Unhex("e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35");
const std::string kPlain = "dbf1516520e8f32e723decf4051aefac8e2c93c9c5b214313817cdb01a1494b917c8436b35";

const std::string kPyArgon2 =
    "-----BEGIN OLVENAR PRIVATE KEY-----\n"
    "kdf: argon2\n"
    "salt: 000102030405060708090A0B0C0D0E0F\n"
    "type: secp256k1\n"
    "\n"
    "xR4zVsP2KIfH+fsZkNuoRb4O9tzfQHDQ/m5qSjquc3lUh8f9Z5espx2LI8mimMyn\n"
    "vf5OmXM=\n"
    "=ghRU\n"
    "-----END OLVENAR PRIVATE KEY-----";

const std::string kPyBcrypt =
    "-----BEGIN OLVENAR PRIVATE KEY-----\n"
    "kdf: bcrypt\n"
    "salt: 000102030405060708090A0B0C0D0E0F\n"
    "\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXfeE/3KZN8nmCXcwancAQwycEdPD06svF\n"
    "Zd4TPK6UKj49vRwpt0qr32MlQC4o/bpRocBAfwk=\n"
    "=DIAj\n"
    "-----END OLVENAR PRIVATE KEY-----";

const std::string kPyPub =
    "-----BEGIN OLVENAR PUBLIC KEY-----\n"
    "version: 0.0.1\n"
    "\n"
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\n"
    "MDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5f\n"
    "YGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6P\n"
    "kJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/\n"
    "wMHCw8TFxsc=\n"
    "=oa2l\n"
    "-----END OLVENAR PUBLIC KEY-----";

core::Bytes Body200() {
  core::Bytes b;
  for (int i = 0; i < 200; ++i) b.push_back(static_cast<char>(i));
  return b;
}

std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// Cheap work for the crafted bodies: what they test fails before or after
// the derivation, whatever it costs.
const KDFParams kCheap{1, 8, 1, 4};

TEST(Armor, EncodesAsTheIndependentWriter) {
  std::string ours = EncodeArmor(kBlockTypePubKey, {{"version", "0.0.1"}}, Body200());
  EXPECT_EQ(ours, kPyPub);
  EXPECT_EQ(ours.back(), '-');
  EXPECT_EQ(ArmorPubKeyBytes(Body200(), ""), kPyPub);
  // Bodies that fill their last line exactly, and no body at all.
  for (size_t n : {0, 1, 48, 96}) {
    auto back = DecodeArmor(EncodeArmor("X", {}, core::Bytes(n, 'a')));
    ASSERT_TRUE(back) << n << back.error().Message();
    EXPECT_EQ(back->body, core::Bytes(n, 'a'));
  }
}

TEST(Armor, DecodeRules) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: reads as the 200-byte body
  };
  const std::string no_sum = Replace(kPyPub, "=oa2l\n", "");
  const Case cases[] = {
      {"as written", kPyPub, ""},
      {"no checksum line", no_sum, ""},
      {"text before the block", "junk line\n  " + kPyPub, ""},
      {"carriage returns", [] {
         std::string s;
         for (char c : kPyPub) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return s;
       }(), ""},
      {"wrong checksum", Replace(kPyPub, "=oa2l", "=oa2m"), "openpgp: invalid data: armor invalid"},
      {"checksum not before END", Replace(kPyPub, "=oa2l\n", "=oa2l\nxx\n"), "openpgp: invalid data: armor invalid"},
      {"body line over 96", Replace(kPyPub, "wMHCw8TFxsc=", std::string(100, 'A')), "openpgp: invalid data: armor invalid"},
      {"bad base64", Replace(no_sum, "wMHCw8TFxsc=", "wMHCw8TF*sc="), "illegal base64 data at input byte 264"},
      {"no BEGIN line", "hello\nworld\n", "EOF"},
      {"BEGIN too short", "-----BEGIN -----\n", "EOF"},
      {"no END line", kPyPub.substr(0, kPyPub.find("=oa2l")), "openpgp: invalid data: armor invalid"},
      // A header line without ": " abandons the block; none follows.
      {"bad header line", Replace(kPyPub, "version: 0.0.1", "version=0.0.1"), "EOF"},
  };
  for (const auto& c : cases) {
    auto got = DecodeArmor(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got->type, kBlockTypePubKey) << c.name;
      EXPECT_EQ(got->headers.at("version"), "0.0.1") << c.name;
      EXPECT_EQ(got->body, Body200()) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
  }
  // A block after an abandoned one is found.
  auto second = DecodeArmor("-----BEGIN A-----\nno header\n" + kPyPub);
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_EQ(second->type, kBlockTypePubKey);
}

TEST(Armor, HeadersInAnyOrder) {
  std::string swapped = Replace(kPyArgon2, "kdf: argon2\nsalt: 000102030405060708090A0B0C0D0E0F\n",
                                "salt: 000102030405060708090A0B0C0D0E0F\nkdf: argon2\n");
  auto a = DecodeArmor(kPyArgon2), b = DecodeArmor(swapped);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->headers, b->headers);
  EXPECT_EQ(a->headers.size(), 3u);
}

TEST(Armor, PublicKeyArmor) {
  struct Case {
    std::string text;
    std::string algo;   // expected algorithm, or
    std::string error;  // the error
  };
  const std::string typed = ArmorPubKeyBytes("key", "ed25519");
  const Case cases[] = {
      {typed, "ed25519", ""},
      {ArmorPubKeyBytes("key", ""), "secp256k1", ""},
      {Replace(typed, "version: 0.0.1", "version: 0.0.0"), "secp256k1", ""},
      {Replace(typed, "version: 0.0.1", "version: 0.0.2"), "", "unrecognized version: 0.0.2"},
      // Header lines are trimmed: "version: " becomes "version:", no header
      // line, and the block is abandoned.
      {Replace(typed, "version: 0.0.1", "version: "), "", "couldn't unarmor bytes: EOF"},
      {Replace(typed, "version: 0.0.1\n", ""), "", "header's version field is empty"},
      {kPyArgon2, "",
       "couldn't unarmor bytes: unrecognized armor type \"OLVENAR PRIVATE KEY\", expected: \"OLVENAR PUBLIC KEY\""},
      {"nothing", "", "couldn't unarmor bytes: EOF"},
  };
  for (const auto& c : cases) {
    auto got = UnarmorPubKeyBytes(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << got.error().Message();
      EXPECT_EQ(got->first, "key");
      EXPECT_EQ(got->second, c.algo) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

TEST(PrivKeyArmor, IndependentBodiesDecrypt) {
  auto a = UnarmorDecryptPrivKey(kPyArgon2, "passphrase");
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->first->Bytes(), kKey);
  EXPECT_EQ(a->first->Type(), "secp256k1");
  EXPECT_EQ(a->second, "secp256k1");
  // Lower-case hexadecimal salts read the same.
  auto lower = UnarmorDecryptPrivKey(Replace(kPyArgon2, "0A0B0C0D0E0F", "0a0b0c0d0e0f"), "passphrase");
  ASSERT_TRUE(lower) << lower.error().Message();
  EXPECT_EQ(lower->first->Bytes(), kKey);

  // The older form: bcrypt at cost 12, no "type" header.
  auto b = UnarmorDecryptPrivKey(kPyBcrypt, "passphrase");
  ASSERT_TRUE(b) << b.error().Message();
  EXPECT_EQ(b->first->Bytes(), kKey);
  EXPECT_EQ(b->second, "secp256k1");
  EXPECT_TRUE(errors::Is(UnarmorDecryptPrivKey(kPyBcrypt, "Passphrase").error(), types::ErrWrongPassword));
  EXPECT_TRUE(errors::Is(UnarmorDecryptPrivKey(kPyArgon2, "Passphrase").error(), types::ErrWrongPassword));
}

TEST(PrivKeyArmor, OursOpenInTheIndependentReader) {
  auto key = keys::NewPrivKey(keys::kSecp256k1, kKey);
  // The plaintext is the key's Lodex form, as the oracle computes it.
  EXPECT_EQ(core::HexLower(::framework::codec::legacy::Cdc().MustMarshal(*dynamic_cast<const ::framework::codec::lodex::Object*>(key.get()))),
            kPlain);
  std::string text = EncryptArmorPrivKey(*key, "pass word", "secp256k1");
  auto dir = std::filesystem::temp_directory_path() / ("armor" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "key.armor").string();
  std::ofstream(file) << text;
  const std::string cmd = "/usr/bin/python3 " QV_SOURCE_DIR "/tests/oracles/armor_vectors.py --open '" + file +
                          "' 'pass word' > '" + file + ".out'";
  int rc = std::system(cmd.c_str());
  std::ifstream out(file + ".out");
  std::string hex;
  out >> hex;
  std::filesystem::remove_all(dir);
  ASSERT_EQ(rc, 0) << cmd;
  EXPECT_EQ(hex, kPlain);
}

TEST(PrivKeyArmor, ExportsDrawNewSalts) {
  auto key = keys::NewPrivKey(keys::kSecp256k1, kKey);
  std::string a = EncryptArmorPrivKeyWith(*key, "p", "secp256k1", kCheap);
  std::string b = EncryptArmorPrivKeyWith(*key, "p", "secp256k1", kCheap);
  auto da = DecodeArmor(a), db = DecodeArmor(b);
  ASSERT_TRUE(da && db);
  EXPECT_NE(da->headers.at("salt"), db->headers.at("salt"));
  EXPECT_NE(da->body, db->body);
  EXPECT_EQ(da->headers.at("salt").size(), 32u);
  EXPECT_EQ(da->headers.at("kdf"), "argon2");
  for (const auto& t : {a, b}) {
    auto k = UnarmorDecryptPrivKeyWith(t, "p", kCheap);
    ASSERT_TRUE(k) << k.error().Message();
    EXPECT_TRUE(k->first->Equals(*key));
  }
  // The header names the algorithm; the key is what the plaintext holds.
  auto typed = UnarmorDecryptPrivKeyWith(EncryptArmorPrivKeyWith(*key, "p", "ed25519", kCheap), "p", kCheap);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->second, "ed25519");
  EXPECT_EQ(typed->first->Type(), "secp256k1");
  auto untyped = DecodeArmor(EncryptArmorPrivKeyWith(*key, "p", "", kCheap));
  ASSERT_TRUE(untyped);
  EXPECT_EQ(untyped->headers.count("type"), 0u);
}

// One armor a rule: every other header and the body are valid.
std::string Armored(const Headers& h, core::BytesView body) { return EncodeArmor(kBlockTypePrivKey, h, body); }

TEST(PrivKeyArmor, Refusals) {
  const std::string salt = "000102030405060708090A0B0C0D0E0F";
  auto argon = [&](core::BytesView body) { return Armored({{"kdf", "argon2"}, {"salt", salt}}, body); };
  auto older = [&](std::string s, core::BytesView body) { return Armored({{"kdf", "bcrypt"}, {"salt", s}}, body); };
  const std::string good_body = DecodeArmor(kPyArgon2)->body;
  std::string altered = good_body;
  altered[5] ^= 1;
  struct Case {
    std::string name, text, error;
    bool wrong_password = false;
  };
  const Case cases[] = {
      {"scrypt", Armored({{"kdf", "scrypt"}, {"salt", salt}}, good_body), "unrecognized KDF type: scrypt"},
      {"no kdf", Armored({{"salt", salt}}, good_body), "unrecognized KDF type: "},
      // Trimmed to "salt:", which is no header line: no block is found.
      {"empty salt", Armored({{"kdf", "argon2"}, {"salt", ""}}, good_body), "EOF"},
      {"no salt", Armored({{"kdf", "argon2"}}, good_body), "missing salt bytes"},
      {"salt not hex", Armored({{"kdf", "argon2"}, {"salt", "zz"}}, good_body),
       "error decoding salt: encoding/hex: invalid byte: U+007A 'z'"},
      {"public armor", ArmorPubKeyBytes("k", ""), "unrecognized armor type: OLVENAR PUBLIC KEY"},
      {"no armor", "text", "EOF"},
      {"empty body", argon(""), "Encrypted bytes length is smaller than aead nonce size."},
      {"11-byte body", argon(core::Bytes(11, 'x')), "Encrypted bytes length is smaller than aead nonce size."},
      {"12-byte body", argon(core::Bytes(12, 'x')), "", true},
      {"15-byte body", argon(core::Bytes(15, 'x')), "", true},
      {"altered byte", argon(altered), "", true},
      // Under libargon2's 8-byte minimum no passphrase opens the body.
      {"short argon2 salt", Armored({{"kdf", "argon2"}, {"salt", "0001"}}, good_body), "", true},
      {"older body of 40", older(salt, core::Bytes(40, 'x')), "ciphertext is too short"},
      {"older body of 41", older(salt, core::Bytes(41, 'x')), "", true},
      {"older salt of 15", older(salt.substr(2), core::Bytes(60, 'x')),
       "Error generating bcrypt cypher for key.: salt len must be 16"},
  };
  for (const auto& c : cases) {
    auto got = UnarmorDecryptPrivKeyWith(c.text, "passphrase", kCheap);
    ASSERT_FALSE(got) << c.name;
    if (c.wrong_password) {
      EXPECT_TRUE(errors::Is(got.error(), types::ErrWrongPassword)) << c.name << ": " << got.error().Message();
      EXPECT_EQ(got.error().Message(), "invalid account password") << c.name;
    } else {
      EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
  }
}

TEST(PrivKeyArmor, DecryptSymmetric) {
  EXPECT_THROW((void)DecryptSymmetric(core::Bytes(60, 'x'), core::Bytes(31, 'k')), errors::Panic);
  EXPECT_EQ(DecryptSymmetric(core::Bytes(40, 'x'), core::Bytes(32, 'k')).error().Message(), "ciphertext is too short");
  EXPECT_TRUE(errors::Is(DecryptSymmetric(core::Bytes(41, 'x'), core::Bytes(32, 'k')).error(), ErrCiphertextDecrypt()));
}

}  // namespace
}  // namespace framework::crypto::armor
