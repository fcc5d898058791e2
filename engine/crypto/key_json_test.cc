// The keys in the engine JSON codec: each type under its registered name, the
// value its bytes in base64, and a key of the wrong length (or one that is no
// key at all) refused with an error instead of reaching Address.
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "engine/libs/json/json.h"
#include "framework/errors/panic.h"

namespace {

namespace crypto = engine::crypto;
namespace json = engine::libs::json;
using framework::core::Bytes;

Bytes Hex(std::string_view h) {
  Bytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// OpenSSL's encoder, not the codec's, for the long ML-DSA-65 texts.
std::string B64(const Bytes& b) {
  std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(b.data()),
                          static_cast<int>(b.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// RFC 8032 test 1 and the secp256k1 generator (private key 1).
const Bytes kEdPub = Hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const Bytes kEdPriv = Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60") + kEdPub;
const Bytes kSecpPub = Hex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
const Bytes kSecpPriv = Bytes(31, '\0') + Bytes(1, '\x01');

struct Holder {
  crypto::PubKeyPtr pub_key;
  crypto::PrivKeyPtr priv_key;
  static auto JSONFields() {
    return std::tuple{json::Field("pub_key", &Holder::pub_key), json::Field("priv_key", &Holder::priv_key)};
  }
};

// A concrete key in a field is read by the key's own hook, without a wrapper.
struct Plain {
  crypto::ed25519::PubKey key;
  static auto JSONFields() { return std::tuple{json::Field("key", &Plain::key)}; }
};

class KeyJSON : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    crypto::ed25519::RegisterJSONTypes();
    crypto::secp256k1::RegisterJSONTypes();
    crypto::secp256k1eth::RegisterJSONTypes();
    crypto::mldsa65::RegisterJSONTypes();
    crypto::ed25519::RegisterJSONTypes();  // again: no second registration
  }
};

std::string Wrapped(std::string_view name, std::string_view b64) {
  return fmt::format(R"({{"type":"{}","value":"{}"}})", name, b64);
}

TEST_F(KeyJSON, EachTypeRoundTripsThroughItsWrapper) {
  Bytes ml_pub_bytes(1952, '\0');
  for (size_t i = 0; i < ml_pub_bytes.size(); ++i) ml_pub_bytes[i] = static_cast<char>(i * 7);
  auto ml_pub = crypto::mldsa65::NewPubKeyFromBytes(ml_pub_bytes);
  ASSERT_TRUE(ml_pub);
  auto ml_priv = crypto::mldsa65::GenPrivKeyFromSeed(Bytes(32, '\x2a'));
  ASSERT_TRUE(ml_priv);

  struct Case {
    crypto::PubKeyPtr pub;
    crypto::PrivKeyPtr priv;
    std::string pub_json, priv_json;
  };
  const Case cases[] = {
      {std::make_shared<crypto::ed25519::PubKey>(kEdPub), std::make_shared<crypto::ed25519::PrivKey>(kEdPriv),
       Wrapped("olvenar/PubKeyEd25519", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="),
       Wrapped("olvenar/PrivKeyEd25519",
               "nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2DXWpgBgrEKt9VL/tPJZAc6DuFy89qmIyWvAhpo9wdRGg==")},
      {std::make_shared<crypto::secp256k1::PubKey>(kSecpPub), std::make_shared<crypto::secp256k1::PrivKey>(kSecpPriv),
       Wrapped("olvenar/PubKeySecp256k1", "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY"),
       Wrapped("olvenar/PrivKeySecp256k1", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=")},
      {std::make_shared<crypto::secp256k1eth::PubKey>(kSecpPub),
       std::make_shared<crypto::secp256k1eth::PrivKey>(kSecpPriv),
       Wrapped("olvenar/PubKeySecp256k1eth", "Anm+Zn753LusVaBilc6HCwcCm/zbLc4o2VnygVsW+BeY"),
       Wrapped("olvenar/PrivKeySecp256k1eth", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAE=")},
      {*ml_pub, *ml_priv, Wrapped("zarvik/PubKeyMlDsa65", B64(ml_pub_bytes)),
       Wrapped("zarvik/PrivKeyMlDsa65", B64((*ml_priv)->Bytes()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pub->Type());
    Holder h{c.pub, c.priv};
    auto text = json::Marshal(h);
    ASSERT_TRUE(text) << text.error().Message();
    EXPECT_EQ(*text, R"({"pub_key":)" + c.pub_json + R"(,"priv_key":)" + c.priv_json + "}");

    Holder back;
    ASSERT_FALSE(json::Unmarshal(*text, &back));
    ASSERT_TRUE(back.pub_key && back.priv_key);
    EXPECT_TRUE(back.pub_key->Equals(*c.pub));
    EXPECT_EQ(back.pub_key->Address(), c.pub->Address());
    EXPECT_TRUE(back.priv_key->Equals(*c.priv));
    EXPECT_TRUE(back.priv_key->PubKey()->Equals(*c.priv->PubKey()));
    auto again = json::Marshal(back);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *text);
  }
}

// What a genesis file or an RPC answer can hold: each refused with the
// checked constructor's text, none reaching a key that would break Address.
TEST_F(KeyJSON, RefusesWhatIsNoKeyOfItsType) {
  const std::string zeros31 = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
  const struct {
    std::string json, error;
  } cases[] = {
      {Wrapped("olvenar/PubKeyEd25519", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ=="),
       "invalid size for PubKeyEd25519. Got 31, expected 32"},
      {R"({"type":"olvenar/PubKeyEd25519","value":null})", "invalid size for PubKeyEd25519. Got 0, expected 32"},
      {R"({"type":"olvenar/PubKeyEd25519","value":""})", "invalid size for PubKeyEd25519. Got 0, expected 32"},
      {Wrapped("olvenar/PubKeySecp256k1", zeros31), "invalid size for PubKeySecp256k1. Got 31, expected 33"},
      {Wrapped("olvenar/PubKeySecp256k1eth", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
       "secp256k1eth: invalid public key size, expected 33 bytes, got 32"},
      {Wrapped("zarvik/PubKeyMlDsa65",  // 100 bytes
               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
               "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="),
       "mldsa65: invalid public key size, expected 1952 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    crypto::PubKeyPtr slot;
    auto err = json::Unmarshal(c.json, &slot);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_FALSE(slot);

    Holder h;
    err = json::Unmarshal(R"({"pub_key":)" + c.json + "}", &h);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
  }

  // The eth key's point is checked too (its Address would raise otherwise).
  crypto::PubKeyPtr slot;
  auto err = json::Unmarshal(Wrapped("olvenar/PubKeySecp256k1eth", "BAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), &slot);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().rfind("secp256k1eth: invalid public key: ", 0), 0u) << err.Message();
  // Not a byte string at all.
  EXPECT_TRUE(json::Unmarshal(R"({"type":"olvenar/PubKeyEd25519","value":5})", &slot));
  EXPECT_TRUE(json::Unmarshal(Wrapped("olvenar/PubKeyEd25519", "!!!!"), &slot));

  // A concrete key read directly, and the top-level wrapper of a concrete key.
  Plain p;
  EXPECT_EQ(json::Unmarshal(R"({"key":"11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ=="})", &p).Message(),
            "invalid size for PubKeyEd25519. Got 31, expected 32");
  crypto::ed25519::PubKey k;
  EXPECT_TRUE(json::Unmarshal(Wrapped("olvenar/PubKeyEd25519", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHUQ=="), &k));
  ASSERT_FALSE(json::Unmarshal(Wrapped("olvenar/PubKeyEd25519", "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo="), &k));
  EXPECT_EQ(k.Raw(), kEdPub);
}

TEST_F(KeyJSON, PrivateKeysRefusedWithoutShowingTheirBytes) {
  // 63 bytes of a real key, 31 of a scalar, the eth range check, ML-DSA-65.
  const std::string ed63 = B64(kEdPriv.substr(0, 63));
  const std::string secp31 = B64(Hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f"));
  const struct {
    std::string json, error, secret;
  } cases[] = {
      {Wrapped("olvenar/PrivKeyEd25519", ed63), "invalid size for PrivKeyEd25519. Got 63, expected 64", ed63},
      {Wrapped("olvenar/PrivKeySecp256k1", secp31), "invalid size for PrivKeySecp256k1. Got 31, expected 32", secp31},
      {Wrapped("olvenar/PrivKeySecp256k1eth", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="),
       "secp256k1eth: private key scalar is not in the valid range (0, N)", ""},
      {Wrapped("zarvik/PrivKeyMlDsa65", secp31), "mldsa65: invalid private key size, expected 4032 bytes", secp31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    crypto::PrivKeyPtr slot;
    auto err = json::Unmarshal(c.json, &slot);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Message(), c.error);
    if (!c.secret.empty()) {
      EXPECT_EQ(err.Message().find(c.secret.substr(0, 8)), std::string::npos);
    }
  }

  // A decoded private key prints only the placeholder, however it is printed.
  crypto::PrivKeyPtr key;
  ASSERT_FALSE(json::Unmarshal(Wrapped("olvenar/PrivKeyEd25519", B64(kEdPriv)), &key));
  std::ostringstream os;
  os << *key;
  EXPECT_EQ(os.str(), "PrivKey{redacted}");
  EXPECT_EQ(fmt::format("{} {:x}", *key, static_cast<const crypto::ed25519::PrivKey&>(*key)),
            "PrivKey{redacted} PrivKey{redacted}");
}

// Without the decoding hooks a 31-byte key would be built, and this is what
// asking it for its address does.
TEST_F(KeyJSON, ShortKeyAddressIsAContractBreach) {
  EXPECT_THROW((void)crypto::ed25519::PubKey(kEdPub.substr(0, 31)).Address(), framework::errors::Panic);
  EXPECT_THROW((void)crypto::secp256k1::PubKey(kSecpPub.substr(0, 32)).Address(), framework::errors::Panic);
}

}  // namespace
