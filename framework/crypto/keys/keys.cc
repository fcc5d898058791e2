/*
 * Implements the public and private key types behind the PubKey and PrivKey interfaces. Most are
 * thin classes over two templates that keep the key bytes inside a protobuf message, with each
 * curve adding its size check, address, signing and verifying from the engine's crypto code. The
 * secp256r1 keys stand apart and work directly on OpenSSL. Keys come in by type name through
 * NewPubKey and NewPrivKey, from a decoded message through KeyFromMessage, or as empty objects
 * from the Lodex factories, to be filled by decoding. The template constructors do not check the
 * key's length, so a key object can hold bytes of the wrong size until a decode check or a use
 * rejects it.
 */
#include "framework/crypto/keys/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <fmt/format.h>

#include "engine/crypto/crypto.h"
#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/mldsa65/mldsa65.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/crypto/secp256k1eth/secp256k1eth.h"
#include "framework/errors/panic.h"
#include "framework/types/address_hash.h"
#include "framework/types/errors.h"
#include "halvoro/crypto/bls12_381/keys.pb.h"
#include "halvoro/crypto/ed25519/keys.pb.h"
#include "halvoro/crypto/mldsa65/keys.pb.h"
#include "halvoro/crypto/secp256k1/keys.pb.h"
#include "halvoro/crypto/secp256k1eth/keys.pb.h"
#include "halvoro/crypto/secp256r1/keys.pb.h"

namespace framework::crypto::keys {

namespace pb = google::protobuf;
namespace ec = engine::crypto;

namespace {

std::string UpperHex(core::BytesView b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(b.size() * 2);
  // The byte is taken as unsigned so that both table indexes stay in 0 to 15: 0x9C gives 9 and 12,
  // written "9C". A negative char would index before the table.
  for (unsigned char c : b) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

// ORs together the differences of all bytes and tests once at the end, so the time taken does not
// show where two keys first differ. For 0x01 against 0x03 the difference is 0x02, and no later
// byte can clear it. A length mismatch does return early.
bool ConstantTimeEqual(core::BytesView a, core::BytesView b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

const char kBlsPanic[] = "not implemented, build flags are required to use bls12_381 keys";

// A key of one bytes field. `Msg` is its generated message.
template <class Msg>
class BytesPubKey : public PubKey, public ::framework::codec::lodex::Object {
 public:
  // Accepts any length, also none: the Lodex factories rely on making an empty key first and
  // filling it later.
  BytesPubKey(std::string type, std::string text_name, core::Bytes key)
      : type_(std::move(type)), text_name_(std::move(text_name)), msg_(std::make_shared<Msg>()) {
    msg_->set_key(std::move(key));
  }
  // Shares the message with the caller instead of copying it, so a later change to that message
  // changes this key.
  explicit BytesPubKey(std::string type, std::string text_name, std::shared_ptr<Msg> msg)
      : type_(std::move(type)), text_name_(std::move(text_name)), msg_(std::move(msg)) {}
  // The pointer is borrowed and is good only while something still holds the message.
  const pb::Message* AsMessage() const override { return msg_.get(); }
  core::Bytes Bytes() const override { return msg_->key(); }
  std::string Type() const override { return type_; }
  std::string String() const override { return text_name_ + "{" + UpperHex(msg_->key()) + "}"; }
  bool Equals(const PubKey& other) const override {
    // The type is compared first because lengths overlap: secp256k1 and secp256k1eth keys are both
    // 33 bytes, and equal bytes on different curves are different keys.
    return other.Type() == type_ && ConstantTimeEqual(other.Bytes(), msg_->key());
  }
  // The Lodex form is the key bytes alone, of the type's one size.
  bool LodexBytesForm() const override { return true; }
  core::Bytes MarshalLodex() const override { return msg_->key(); }
  errors::Error UnmarshalLodex(core::BytesView b) override {
    // The check runs before anything is stored, so rejected input leaves the previous key in
    // place.
    if (auto err = CheckLodex(b)) return err;
    msg_->set_key(core::Bytes(b));
    return {};
  }

 protected:
  // The per-curve rule for UnmarshalLodex. It returns an empty error to accept the bytes; the
  // constructors do not call it.
  virtual errors::Error CheckLodex(core::BytesView b) const = 0;
  const core::Bytes& key() const { return msg_->key(); }
  Msg& mutable_msg() { return *msg_; }

 private:
  std::string type_;
  std::string text_name_;
  std::shared_ptr<Msg> msg_;
};

class Secp256k1Pub final : public BytesPubKey<halvoro::crypto::secp256k1::PubKey> {
 public:
  using BytesPubKey::BytesPubKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    // The size test must come first, as it makes reading b[0] below valid for empty input.
    if (b.size() != 33) return types::ErrInvalidPubKey.Wrap("invalid pubkey size");
    // 0x02 and 0x03 are the SEC1 tags of a compressed point, giving the parity of y. Whether x
    // lies on the curve is not tested here.
    if (b[0] != 0x02 && b[0] != 0x03) return types::ErrInvalidPubKey.Wrap("invalid pubkey SEC1 tag");
    return {};
  }
  // The hash of the key this thread derived last is kept: one transaction
  // asks for its signer's address several times, from several key objects.
  core::Bytes Address() const override {
    // One entry per thread, shared by all Secp256k1Pub objects on it, so no lock is needed.
    // Alternating between two keys recomputes the address each time.
    thread_local core::Bytes last_key;
    thread_local core::Bytes last_address;
    // On a thread's first call last_key is empty and would match an empty key; the test on
    // last_address keeps that from returning an empty address.
    if (!last_address.empty() && last_key == key()) return last_address;
    core::Bytes address = ec::secp256k1::PubKey(key()).Address().Bytes();
    // The pair is updated only after the address has been computed, so a throw there leaves the
    // old, matching pair.
    last_key = key();
    last_address = address;
    return address;
  }
  bool VerifySignature(core::BytesView msg, core::BytesView sig) const override {
    return ec::secp256k1::PubKey(key()).VerifySignature(msg, sig);
  }
};

class Secp256k1ethPub final : public BytesPubKey<halvoro::crypto::secp256k1eth::PubKey> {
 public:
  using BytesPubKey::BytesPubKey;
  // Checks the length alone. Bytes that are no valid key pass here and come to light in Address(),
  // which parses them and panics.
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 33 ? errors::Error() : errors::New("invalid secp256k1eth pubkey size");
  }
  core::Bytes Address() const override {
    auto parsed = ec::secp256k1eth::NewPubKeyFromBytes(key());
    if (!parsed) throw errors::Panic(fmt::format("secp256k1eth pubkey: {}", parsed.error().Message()));
    return (*parsed)->Address().Bytes();
  }
  bool VerifySignature(core::BytesView msg, core::BytesView sig) const override {
    return ec::secp256k1eth::PubKey(key()).VerifySignature(msg, sig);
  }
};

class Ed25519Pub final : public BytesPubKey<halvoro::crypto::ed25519::PubKey> {
 public:
  using BytesPubKey::BytesPubKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 32 ? errors::Error() : types::ErrInvalidPubKey.Wrap("invalid pubkey size");
  }
  core::Bytes Address() const override {
    // Needed because neither the constructor nor decoding from a message checks the length; an
    // empty key from the Lodex factory would otherwise be hashed into an address.
    if (key().size() != 32) throw errors::Panic("pubkey is incorrect size");
    return ec::AddressHash(key()).Bytes();
  }
  bool VerifySignature(core::BytesView msg, core::BytesView sig) const override {
    // The length test short-circuits, so a signature of another size is refused before the engine
    // sees it.
    return sig.size() == 64 && ec::ed25519::PubKey(key()).VerifySignature(msg, sig);
  }
};

class MlDsa65Pub final : public BytesPubKey<halvoro::crypto::mldsa65::PubKey> {
 public:
  using BytesPubKey::BytesPubKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 1952 ? errors::Error() : errors::New("invalid mldsa65 pubkey size");
  }
  core::Bytes Address() const override {
    // A wrong length panics here, whereas VerifySignature answers false for a key it cannot parse.
    // Code handling keys from outside must expect both.
    if (key().size() != 1952) {
      throw errors::Panic(fmt::format("length of pubkey is incorrect, got: {} expected: {}", key().size(), 1952));
    }
    return ec::AddressHash(key()).Bytes();
  }
  bool VerifySignature(core::BytesView msg, core::BytesView sig) const override {
    if (sig.size() != 3309) return false;  // before the key is parsed
    auto parsed = ec::mldsa65::NewPubKeyFromBytes(key());
    return parsed && (*parsed)->VerifySignature(msg, sig);
  }
};

// Holds and encodes its bytes like the other keys, but deriving an address or verifying throws.
// Code that merely stores or prints such a key keeps working.
class Bls12381Pub final : public BytesPubKey<halvoro::crypto::bls12_381::PubKey> {
 public:
  using BytesPubKey::BytesPubKey;
  // No Lodex hooks: written as its message, one bytes field "key".
  bool LodexBytesForm() const override { return false; }
  // Hands the visitor the message's own string by mutable reference, so whatever a visitor stores
  // there becomes the key at once, without passing CheckLodex.
  void LodexFields(::framework::codec::lodex::Visitor& v) override { v.Bytes("key", *mutable_msg().mutable_key()); }
  errors::Error CheckLodex(core::BytesView) const override { return {}; }
  core::Bytes Address() const override { throw errors::Panic(kBlsPanic); }
  bool VerifySignature(core::BytesView, core::BytesView) const override { throw errors::Panic(kBlsPanic); }
  std::string String() const override { return "PubKeyBLS12_381{" + UpperHex(Bytes()) + "}"; }
};

// The private counterpart of BytesPubKey. It builds its own message in every case, so it does not
// share key bytes with a caller's message.
template <class Msg>
class BytesPrivKey : public PrivKey, public ::framework::codec::lodex::Object {
 public:
  BytesPrivKey(std::string type, core::Bytes key) : type_(std::move(type)), msg_(std::make_shared<Msg>()) {
    msg_->set_key(std::move(key));
  }
  const pb::Message* AsMessage() const override { return msg_.get(); }
  core::Bytes Bytes() const override { return msg_->key(); }
  std::string Type() const override { return type_; }
  bool Equals(const PrivKey& other) const override {
    // Testing the type first also avoids a throw: an Ed25519 key compared with a BLS key returns
    // false before Bytes() is called on the BLS key, which would panic.
    return other.Type() == type_ && ConstantTimeEqual(other.Bytes(), msg_->key());
  }
  bool LodexBytesForm() const override { return true; }
  core::Bytes MarshalLodex() const override { return msg_->key(); }
  errors::Error UnmarshalLodex(core::BytesView b) override {
    // As for public keys, a rejected input leaves the stored key untouched.
    if (auto err = CheckLodex(b)) return err;
    msg_->set_key(core::Bytes(b));
    return {};
  }

 protected:
  virtual errors::Error CheckLodex(core::BytesView b) const = 0;
  const core::Bytes& key() const { return msg_->key(); }

 private:
  std::string type_;
  std::shared_ptr<Msg> msg_;
};

class Secp256k1Priv final : public BytesPrivKey<halvoro::crypto::secp256k1::PrivKey> {
 public:
  using BytesPrivKey::BytesPrivKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 32 ? errors::Error() : errors::New("invalid privkey size");
  }
  // The engine's key is turned into bytes and wrapped again, because callers need this namespace's
  // key type. It is derived anew on each call, so keep the result when it is needed repeatedly.
  PubKeyPtr PubKey() const override { return NewPubKey(kSecp256k1, ec::secp256k1::PrivKey(key()).PubKey()->Bytes()); }
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override { return ec::secp256k1::PrivKey(key()).Sign(msg); }
};

class Secp256k1ethPriv final : public BytesPrivKey<halvoro::crypto::secp256k1eth::PrivKey> {
 public:
  using BytesPrivKey::BytesPrivKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 32 ? errors::Error() : errors::New("invalid secp256k1eth privkey size");
  }
  PubKeyPtr PubKey() const override {
    return NewPubKey(kSecp256k1eth, ec::secp256k1eth::PrivKey(key()).PubKey()->Bytes());
  }
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override {
    // Parsing first turns unusable key bytes into an error for the caller. PubKey() above has no
    // such error path.
    auto k = ec::secp256k1eth::NewPrivKeyFromBytes(key());
    if (!k) return errors::Fail(k.error());
    return (*k)->Sign(msg);
  }
};

class Ed25519Priv final : public BytesPrivKey<halvoro::crypto::ed25519::PrivKey> {
 public:
  using BytesPrivKey::BytesPrivKey;
  // The 64 bytes are two halves of 32, with the public key in the second; PubKey() depends on that
  // layout.
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 64 ? errors::Error() : errors::New("invalid privkey size");
  }
  PubKeyPtr PubKey() const override {
    // The public half is read as stored, not derived from the first half. A key of another length
    // gives an empty string here, because substr(32) on a shorter key would throw a different
    // exception.
    core::Bytes pub = key().size() == 64 ? key().substr(32) : core::Bytes();
    // One search covers two cases: npos comes back for an empty string as well as for one of
    // nothing but zero bytes. So a 32-byte key and a 64-byte key with a blank second half both end
    // in this panic.
    if (pub.find_first_not_of('\0') == core::Bytes::npos) {
      throw errors::Panic("Expected ed25519 PrivKey to include concatenated pubkey bytes");
    }
    return NewPubKey(kEd25519, std::move(pub));
  }
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override { return ec::ed25519::PrivKey(key()).Sign(msg); }
};

class MlDsa65Priv final : public BytesPrivKey<halvoro::crypto::mldsa65::PrivKey> {
 public:
  using BytesPrivKey::BytesPrivKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 4032 ? errors::Error() : errors::New("invalid mldsa65 privkey size");
  }
  PubKeyPtr PubKey() const override {
    auto k = ec::mldsa65::NewPrivKeyFromBytes(key());
    // Unparseable bytes give a null pointer here, not a panic as in Ed25519Priv, so callers must
    // test the result before use.
    if (!k) return nullptr;
    return NewPubKey(kMlDsa65, (*k)->PubKey()->Bytes());
  }
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override {
    auto k = ec::mldsa65::NewPrivKeyFromBytes(key());
    if (!k) return errors::Fail(k.error());
    return (*k)->Sign(msg);
  }
};

// Bytes() and Equals() throw along with the curve operations, yet MarshalLodex() and AsMessage()
// still work, since the base class reads the message directly and not through Bytes().
class Bls12381Priv final : public BytesPrivKey<halvoro::crypto::bls12_381::PrivKey> {
 public:
  using BytesPrivKey::BytesPrivKey;
  errors::Error CheckLodex(core::BytesView b) const override {
    return b.size() == 32 ? errors::Error() : errors::New("invalid privkey size");
  }
  core::Bytes Bytes() const override { throw errors::Panic(kBlsPanic); }
  bool Equals(const PrivKey&) const override { throw errors::Panic(kBlsPanic); }
  PubKeyPtr PubKey() const override { throw errors::Panic(kBlsPanic); }
  errors::Result<core::Bytes> Sign(core::BytesView) const override { throw errors::Panic(kBlsPanic); }
};

// ---- secp256r1 over OpenSSL -------------------------------------------------

const char kP256Name[] = "prime256v1";

// One functor with an overload per OpenSSL type lets Owned<T> pick the right free function at
// compile time. Using Owned with a new type needs an overload here first.
struct Deleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
  void operator()(ECDSA_SIG* p) const { ECDSA_SIG_free(p); }
  void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
  void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
  void operator()(BN_CTX* p) const { BN_CTX_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

const EC_GROUP& P256() {
  // Made once and kept for the life of the process, so the references that P256() and Order() give
  // out stay valid. Callers must not free them.
  static EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  return *g;
}
// The group order and its half, computed once.
const BIGNUM& Order() { return *EC_GROUP_get0_order(&P256()); }
const BIGNUM& HalfOrder() {
  static BIGNUM* h = [] {
    BIGNUM* n = BN_dup(&Order());
    // The order is odd, so the shift gives (n-1)/2. With a toy order of 13 the half is 6: s = 6
    // counts as low, s = 7 as high.
    BN_rshift1(n, n);
    return n;
  }();
  return *h;
}

// A key pair (private part optional) in OpenSSL's form.
Owned<EVP_PKEY> MakeKey(core::BytesView pub_point, const BIGNUM* secret) {
  // The builder keeps pointers to the pushed data and copies it only in OSSL_PARAM_BLD_to_param,
  // so pub_point and secret must stay alive until then.
  Owned<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kP256Name, 0);
  OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub_point.data(), pub_point.size());
  if (secret != nullptr) OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, secret);
  Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
  Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  // Setup failures return null without a reason; Sign and VerifySignature test for it and report
  // failure in their own way.
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* out = nullptr;
  // The selection has to agree with what was pushed: asking for a key pair without the private
  // number would not give a key able to sign.
  if (EVP_PKEY_fromdata(ctx.get(), &out, secret ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return Owned<EVP_PKEY>(out);
}

// Decoding fails for bytes that are no point of the curve, such as an x with no matching y. Other
// SEC1 forms decode too, for instance the 65-byte uncompressed one, so the caller must check the
// length itself.
bool ValidPoint(core::BytesView b) {
  Owned<EC_POINT> p(EC_POINT_new(&P256()));
  return p && EC_POINT_oct2point(&P256(), p.get(), reinterpret_cast<const unsigned char*>(b.data()), b.size(),
                                 nullptr) == 1;
}

// Checks its bytes once, in the constructor, and keeps the outcome in err_ instead of throwing. A
// bad key is therefore still an object: its address and bytes are empty and it verifies nothing.
// Code that needs a good key must look at Err() or go through Secp256r1PubKeyFromBytes.
class Secp256r1Pub final : public PubKey, public ::framework::codec::types::UnpackInterfacesMessage {
 public:
  explicit Secp256r1Pub(std::shared_ptr<halvoro::crypto::secp256r1::PubKey> msg) : msg_(std::move(msg)) {
    const auto& k = msg_->key();
    if (k.size() != 33) {
      err_ = types::ErrInvalidPubKey.Wrapf("wrong ECDSA PK bytes, expecting {} bytes, got {}", 33, k.size());
    } else if (!ValidPoint(k)) {
      // The double cast prints the first byte as a number: 0x05 appears as 5, and 0xFF as 255
      // rather than -1. The length test above guarantees that the byte exists.
      err_ = types::ErrInvalidPubKey.Wrapf("wrong ECDSA PK bytes, unknown curve type: {}",
                                           static_cast<unsigned>(static_cast<unsigned char>(k[0])));
    } else {
      // Computed once from the bytes present now. The message is shared, so changing its key later
      // would leave this address and err_ out of date.
      address_ = types::Hash("halvoro.crypto.secp256r1.PubKey", k);
    }
  }
  const errors::Error& Err() const { return err_; }
  // Has nothing to unpack; it uses the hook to pass the constructor's verdict to the decoder,
  // which could not get an error from the constructor.
  errors::Error UnpackInterfaces(const ::framework::codec::types::AnyUnpacker&) override { return err_; }
  const pb::Message* AsMessage() const override { return msg_.get(); }
  core::Bytes Address() const override { return address_; }
  core::Bytes Bytes() const override { return err_ ? core::Bytes() : msg_->key(); }
  std::string Type() const override { return kSecp256r1; }
  std::string String() const override { return std::string(kSecp256r1) + "{" + UpperHex(Bytes()) + "}"; }
  bool Equals(const PubKey& other) const override {
    auto* o = dynamic_cast<const Secp256r1Pub*>(&other);
    return o != nullptr && o->Bytes() == Bytes();
  }
  bool VerifySignature(core::BytesView msg, core::BytesView sig) const override {
    // A signature is r then s, each 32 bytes big-endian, not DER.
    if (err_ || sig.size() != 64) return false;
    Owned<BIGNUM> r(BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr));
    Owned<BIGNUM> s(BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr));
    // If (r, s) verifies, so does (r, n - s). Refusing the upper half leaves one accepted form per
    // signature, and Sign() produces that form; signatures from other signers may need s lowered
    // first.
    if (!r || !s || BN_cmp(s.get(), &HalfOrder()) > 0) return false;
    Owned<ECDSA_SIG> es(ECDSA_SIG_new());
    // On success the ECDSA_SIG takes over r and s, hence the two releases below, without which
    // they would be freed twice. On failure it takes neither, so they must not be released before
    // this check.
    if (!es || ECDSA_SIG_set0(es.get(), r.get(), s.get()) != 1) return false;
    (void)r.release();
    (void)s.release();
    unsigned char* der = nullptr;
    // OpenSSL's verify call expects DER, so the raw pair is re-encoded. With `der` null the
    // function allocates the buffer, which must go back through OPENSSL_free.
    const int der_len = i2d_ECDSA_SIG(es.get(), &der);
    if (der_len <= 0) return false;
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> der_owned(der, [](unsigned char* p) { OPENSSL_free(p); });
    auto key = MakeKey(msg_->key(), nullptr);
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    // SHA-256 is applied to the message inside this call, so callers pass the message itself and
    // not its hash.
    if (!key || !md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
    // The result is 1 for a match, 0 for a mismatch and possibly negative for an error, so it must
    // be compared with 1 and not taken as a boolean.
    return EVP_DigestVerify(md.get(), der, static_cast<size_t>(der_len), reinterpret_cast<const unsigned char*>(msg.data()),
                            msg.size()) == 1;
  }

 private:
  std::shared_ptr<halvoro::crypto::secp256r1::PubKey> msg_;
  errors::Error err_;
  core::Bytes address_;
};

class Secp256r1Priv final : public PrivKey {
 public:
  // Takes the pair as given and does not test that `pub` belongs to `secret`.
  // Secp256r1PrivKeyFromBytes computes the one from the other before it calls this.
  Secp256r1Priv(core::Bytes secret, core::Bytes pub) : msg_(std::make_shared<halvoro::crypto::secp256r1::PrivKey>()), pub_(std::move(pub)) {
    msg_->set_secret(std::move(secret));
  }
  const pb::Message* AsMessage() const override { return msg_.get(); }
  core::Bytes Bytes() const override { return msg_->secret(); }
  std::string Type() const override { return kSecp256r1; }
  bool Equals(const PrivKey& other) const override {
    auto* o = dynamic_cast<const Secp256r1Priv*>(&other);
    return o != nullptr && o->pub_ == pub_ && ConstantTimeEqual(o->msg_->secret(), msg_->secret());
  }
  // The result is dereferenced unchecked, which rests on pub_ being a valid compressed point.
  PubKeyPtr PubKey() const override { return *Secp256r1PubKeyFromBytes(pub_); }
  errors::Result<core::Bytes> Sign(core::BytesView msg) const override {
    // Reads exactly 32 bytes whatever the stored length, so it depends on the size check made when
    // the key was created.
    Owned<BIGNUM> d(BN_bin2bn(reinterpret_cast<const unsigned char*>(msg_->secret().data()), 32, nullptr));
    auto key = MakeKey(pub_, d.get());
    Owned<EVP_MD_CTX> md(EVP_MD_CTX_new());
    if (!key || !md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
      return errors::Fail(errors::New("secp256r1: signer setup failed"));
    }
    size_t len = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(msg.data());
    // With a null buffer this only reports the largest possible size. The second call signs and
    // lowers `len` to the bytes actually written, as DER integers vary in length, so the parse
    // below uses `len` and not der.size().
    if (EVP_DigestSign(md.get(), nullptr, &len, m, msg.size()) != 1) return errors::Fail(errors::New("secp256r1: signing failed"));
    std::string der(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(der.data()), &len, m, msg.size()) != 1) {
      return errors::Fail(errors::New("secp256r1: signing failed"));
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Owned<ECDSA_SIG> es(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(len)));
    if (!es) return errors::Fail(errors::New("secp256r1: signing failed"));
    Owned<BIGNUM> s(BN_dup(ECDSA_SIG_get0_s(es.get())));
    // Both values of s are valid, but VerifySignature accepts just the lower. With a toy order of
    // 13 and half 6, s = 9 becomes 13 - 9 = 4.
    if (BN_cmp(s.get(), &HalfOrder()) > 0) BN_sub(s.get(), &Order(), s.get());  // low s
    core::Bytes out(64, '\0');
    // Pads on the left to a fixed 32 bytes. An r that fits in 31 bytes gets a leading zero;
    // without it the value would sit one byte off and s could not be found at offset 32.
    BN_bn2binpad(ECDSA_SIG_get0_r(es.get()), reinterpret_cast<unsigned char*>(out.data()), 32);
    BN_bn2binpad(s.get(), reinterpret_cast<unsigned char*>(out.data()) + 32, 32);
    return out;
  }

 private:
  std::shared_ptr<halvoro::crypto::secp256r1::PrivKey> msg_;
  core::Bytes pub_;
};

// The cast to Msg is unchecked, so the caller must already have matched the message's full name to
// Msg. The key shares the message.
template <class T, class Msg>
std::shared_ptr<::framework::codec::types::CachedValue> Pub(const char* type, const char* text, std::shared_ptr<pb::Message>& m) {
  return std::make_shared<T>(type, text, std::static_pointer_cast<Msg>(m));
}

}  // namespace

const ::framework::codec::types::InterfaceType& PubKeyInterface() {
  // Created on first use and deliberately not destroyed, so the reference stays valid even while
  // other statics are torn down at exit. Each call returns the same object.
  static const ::framework::codec::types::InterfaceType* t = new ::framework::codec::types::InterfaceType("cryptotypes.PubKey");
  return *t;
}
const ::framework::codec::types::InterfaceType& PrivKeyInterface() {
  static const ::framework::codec::types::InterfaceType* t = new ::framework::codec::types::InterfaceType("cryptotypes.PrivKey");
  return *t;
}

// Returns null for an unknown type name only. A non-null result does not mean that the bytes are
// valid, as no length is checked here.
PubKeyPtr NewPubKey(std::string_view type, core::Bytes key) {
  if (type == kSecp256k1) return std::make_shared<Secp256k1Pub>(kSecp256k1, "PubKeySecp256k1", std::move(key));
  if (type == kSecp256k1eth) return std::make_shared<Secp256k1ethPub>(kSecp256k1eth, "PubKeySecp256k1eth", std::move(key));
  if (type == kEd25519) return std::make_shared<Ed25519Pub>(kEd25519, "PubKeyEd25519", std::move(key));
  if (type == kMlDsa65) return std::make_shared<MlDsa65Pub>(kMlDsa65, "PubKeyMlDsa65", std::move(key));
  if (type == kBls12381) return std::make_shared<Bls12381Pub>(kBls12381, "PubKeyBLS12_381", std::move(key));
  if (type == kSecp256r1) {
    auto m = std::make_shared<halvoro::crypto::secp256r1::PubKey>();
    m->set_key(std::move(key));
    // Bad bytes still give a key object, with the error kept inside it, so this path stays in line
    // with the other types.
    return std::make_shared<Secp256r1Pub>(std::move(m));
  }
  return nullptr;
}

// Differs by type on bad input: secp256r1 returns null when the bytes are refused, while the
// others return a key object holding whatever was passed.
PrivKeyPtr NewPrivKey(std::string_view type, core::Bytes key) {
  if (type == kSecp256k1) return std::make_shared<Secp256k1Priv>(kSecp256k1, std::move(key));
  if (type == kSecp256k1eth) return std::make_shared<Secp256k1ethPriv>(kSecp256k1eth, std::move(key));
  if (type == kEd25519) return std::make_shared<Ed25519Priv>(kEd25519, std::move(key));
  if (type == kMlDsa65) return std::make_shared<MlDsa65Priv>(kMlDsa65, std::move(key));
  if (type == kBls12381) return std::make_shared<Bls12381Priv>(kBls12381, std::move(key));
  if (type == kSecp256r1) {
    auto k = Secp256r1PrivKeyFromBytes(key);
    return k ? *k : nullptr;
  }
  return nullptr;
}

// Picks the key class by the message's full protobuf name and returns null for names it does not
// list, among them the BLS messages and the secp256r1 private key. The message must be an instance
// of the generated class, since the casts that follow rely on the name alone.
std::shared_ptr<::framework::codec::types::CachedValue> KeyFromMessage(std::shared_ptr<pb::Message> m) {
  const std::string& n = m->GetDescriptor()->full_name();
  namespace hc = halvoro::crypto;
  if (n == "halvoro.crypto.secp256k1.PubKey") return Pub<Secp256k1Pub, hc::secp256k1::PubKey>(kSecp256k1, "PubKeySecp256k1", m);
  if (n == "halvoro.crypto.secp256k1eth.PubKey") {
    return Pub<Secp256k1ethPub, hc::secp256k1eth::PubKey>(kSecp256k1eth, "PubKeySecp256k1eth", m);
  }
  if (n == "halvoro.crypto.ed25519.PubKey") return Pub<Ed25519Pub, hc::ed25519::PubKey>(kEd25519, "PubKeyEd25519", m);
  if (n == "halvoro.crypto.mldsa65.PubKey") return Pub<MlDsa65Pub, hc::mldsa65::PubKey>(kMlDsa65, "PubKeyMlDsa65", m);
  if (n == "halvoro.crypto.secp256r1.PubKey") {
    return std::make_shared<Secp256r1Pub>(std::static_pointer_cast<hc::secp256r1::PubKey>(m));
  }
  // Reads the "key" field by reflection, so one lambda serves all four private key messages. The
  // bytes are copied into a new message, unlike public keys, which go on sharing `m`. The const
  // cast is sound because the objects were created non-const.
  auto priv = [&](std::string_view type) -> std::shared_ptr<::framework::codec::types::CachedValue> {
    const auto* f = m->GetDescriptor()->FindFieldByName("key");
    auto k = NewPrivKey(type, m->GetReflection()->GetString(*m, f));
    return std::const_pointer_cast<PrivKey>(k);
  };
  if (n == "halvoro.crypto.secp256k1.PrivKey") return priv(kSecp256k1);
  if (n == "halvoro.crypto.secp256k1eth.PrivKey") return priv(kSecp256k1eth);
  if (n == "halvoro.crypto.ed25519.PrivKey") return priv(kEd25519);
  if (n == "halvoro.crypto.mldsa65.PrivKey") return priv(kMlDsa65);
  return nullptr;
}

// Turns the error that Secp256r1Pub keeps to itself into a failed result, so a successful result
// holds a valid point.
errors::Result<PubKeyPtr> Secp256r1PubKeyFromBytes(core::BytesView b) {
  auto m = std::make_shared<halvoro::crypto::secp256r1::PubKey>();
  m->set_key(core::Bytes(b));
  auto k = std::make_shared<Secp256r1Pub>(std::move(m));
  if (k->Err()) return errors::Fail(k->Err());
  return PubKeyPtr(std::move(k));
}

errors::Result<PrivKeyPtr> Secp256r1PrivKeyFromBytes(core::BytesView b) {
  if (b.size() != 32) return errors::Fail(errors::Newf("wrong ECDSA SK bytes, expecting {} bytes", 32));
  Owned<BIGNUM> d(BN_bin2bn(reinterpret_cast<const unsigned char*>(b.data()), 32, nullptr));
  Owned<EC_POINT> p(EC_POINT_new(&P256()));
  // Computes d times the generator, which is the public point. The two null arguments leave out
  // the optional second term.
  if (!d || !p || EC_POINT_mul(&P256(), p.get(), d.get(), nullptr, nullptr, nullptr) != 1) {
    return errors::Fail(errors::New("wrong ECDSA SK bytes: not a scalar of the curve"));
  }
  core::Bytes pub(33, '\0');
  // A compressed point takes 33 bytes, one tag and 32 for x. The comparison also catches a zero
  // scalar: its product is the point at infinity, which encodes to a single byte, so the key is
  // refused.
  if (EC_POINT_point2oct(&P256(), p.get(), POINT_CONVERSION_COMPRESSED, reinterpret_cast<unsigned char*>(pub.data()),
                         33, nullptr) != 33) {
    return errors::Fail(errors::New("wrong ECDSA SK bytes: not a scalar of the curve"));
  }
  return PrivKeyPtr(std::make_shared<Secp256r1Priv>(core::Bytes(b), std::move(pub)));
}

// Maps a type name to the C++ type, factory and display name that the Lodex codec needs. secp256r1
// has no entry and yields nullopt, as does an unknown name.
std::optional<::framework::codec::lodex::ConcreteType> LodexPubKeyType(std::string_view type) {
  namespace lx = ::framework::codec::lodex;
  // `tag` is a null pointer that is not dereferenced; it just carries the class into the lambda as
  // T.
  auto make = [](const char* t, auto* tag, const char* display) {
    using T = std::remove_pointer_t<decltype(tag)>;
    // Makes an empty key for the decoder to fill. The static cast is unchecked, so the constant
    // and the class on each line below must name the class NewPubKey builds for that constant.
    return lx::ConcreteType{typeid(T), [t] { return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(NewPubKey(t, {}))); },
                            display};
  };
  if (type == kEd25519) return make(kEd25519, static_cast<Ed25519Pub*>(nullptr), "ed25519.PubKey");
  if (type == kSecp256k1) return make(kSecp256k1, static_cast<Secp256k1Pub*>(nullptr), "secp256k1.PubKey");
  if (type == kBls12381) return make(kBls12381, static_cast<Bls12381Pub*>(nullptr), "bls12_381.PubKey");
  if (type == kMlDsa65) return make(kMlDsa65, static_cast<MlDsa65Pub*>(nullptr), "mldsa65.PubKey");
  if (type == kSecp256k1eth) return make(kSecp256k1eth, static_cast<Secp256k1ethPub*>(nullptr), "secp256k1eth.PubKey");
  return std::nullopt;
}

// The private counterpart of LodexPubKeyType, with the same need for constant and class to agree.
// It works because these five types accept an empty key; for secp256r1 NewPrivKey would return
// null, as empty input fails the 32-byte check.
std::optional<::framework::codec::lodex::ConcreteType> LodexPrivKeyType(std::string_view type) {
  namespace lx = ::framework::codec::lodex;
  auto make = [](const char* t, auto* tag, const char* display) {
    using T = std::remove_pointer_t<decltype(tag)>;
    return lx::ConcreteType{typeid(T), [t] { return std::const_pointer_cast<T>(std::static_pointer_cast<const T>(NewPrivKey(t, {}))); },
                            display};
  };
  if (type == kEd25519) return make(kEd25519, static_cast<Ed25519Priv*>(nullptr), "ed25519.PrivKey");
  if (type == kSecp256k1) return make(kSecp256k1, static_cast<Secp256k1Priv*>(nullptr), "secp256k1.PrivKey");
  if (type == kBls12381) return make(kBls12381, static_cast<Bls12381Priv*>(nullptr), "bls12_381.PrivKey");
  if (type == kMlDsa65) return make(kMlDsa65, static_cast<MlDsa65Priv*>(nullptr), "mldsa65.PrivKey");
  if (type == kSecp256k1eth) return make(kSecp256k1eth, static_cast<Secp256k1ethPriv*>(nullptr), "secp256k1eth.PrivKey");
  return std::nullopt;
}

// Draws 32 random bytes until they form a number from 1 to the order less one, and rejects the
// rest instead of reducing them, which would favour small values. With a toy order of 13 and 4-bit
// draws, 0, 13, 14 and 15 are drawn again and 1 to 12 stay equally likely.
PrivKeyPtr GenSecp256r1PrivKey() {
  for (;;) {
    core::Bytes d = ec::CRandBytes(32);
    Owned<BIGNUM> n(BN_bin2bn(reinterpret_cast<const unsigned char*>(d.data()), 32, nullptr));
    if (BN_is_zero(n.get()) || BN_cmp(n.get(), &Order()) >= 0) continue;
    // The range test above is what makes a refusal unexpected here, so the result is dereferenced
    // without a check.
    return *Secp256r1PrivKeyFromBytes(d);
  }
}

}  // namespace framework::crypto::keys
