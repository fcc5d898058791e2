// A stand-in Ledger device for tests: a secp256k1 key that answers with
// its public key and DER signatures of SHA-256 digests, as the chain's
// signing application does. What it is asked is recorded.
#ifndef FRAMEWORK_CRYPTO_LEDGER_FAKE_DEVICE_TEST_H_
#define FRAMEWORK_CRYPTO_LEDGER_FAKE_DEVICE_TEST_H_

#include <openssl/sha.h>
#include <secp256k1.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/crypto/secp256k1/curve.h"
#include "framework/crypto/ledger/ledger.h"

namespace framework::crypto::ledger::testing {

// Recording and answers for the fake device. A FakeDevice lives for one operation only, so the
// test keeps this state through a shared pointer and can read it after the device is gone. An
// unset override means the real answer computed from `secret`; an unset error means success.
struct FakeDeviceState {
  core::Bytes secret = core::Bytes(32, '\x07');
  std::vector<DerivationPath> paths;
  std::vector<uint8_t> modes;
  // Counted in the constructor and in Close(), so equal numbers at the end of a test show that no
  // connection was left open.
  int opened = 0, closed = 0;
  // Overrides of the device's answers.
  std::function<errors::Result<core::Bytes>()> pub_key;
  // Receives the genuine DER signature, so that a test can alter it, replace it or fail instead.
  std::function<errors::Result<core::Bytes>(core::BytesView der)> signature;
  errors::Error address_error, close_error;

  core::Bytes CompressedPubKey() const {
    secp256k1_pubkey pk;
    if (secp256k1_ec_pubkey_create(engine::crypto::secp256k1::Context(), &pk,
                                   reinterpret_cast<const unsigned char*>(secret.data())) != 1)
      return {};
    unsigned char out[33];
    // In and out: the buffer size going in, the written length coming out, which is 33 for the
    // compressed form.
    size_t n = sizeof out;
    secp256k1_ec_pubkey_serialize(engine::crypto::secp256k1::Context(), out, &n, &pk, SECP256K1_EC_COMPRESSED);
    return core::Bytes(reinterpret_cast<const char*>(out), n);
  }
  core::Bytes DERSign(core::BytesView msg) const {
    unsigned char digest[32];
    // The library signs a 32-byte digest, not a message, so the hashing happens here.
    SHA256(reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), digest);
    secp256k1_ecdsa_signature sig;
    if (secp256k1_ecdsa_sign(engine::crypto::secp256k1::Context(), &sig, digest,
                             reinterpret_cast<const unsigned char*>(secret.data()), nullptr, nullptr) != 1)
      return {};
    // A DER signature varies in length: 6 bytes of headers and two integers of at most 33 bytes
    // give 72. The serializer puts the real length in `n`.
    unsigned char der[72];
    size_t n = sizeof der;
    secp256k1_ecdsa_signature_serialize_der(engine::crypto::secp256k1::Context(), der, &n, &sig);
    return core::Bytes(reinterpret_cast<const char*>(der), n);
  }
};

class FakeDevice final : public SECP256K1 {
 public:
  explicit FakeDevice(std::shared_ptr<FakeDeviceState> s) : s_(std::move(s)) { ++s_->opened; }
  errors::Error Close() override {
    ++s_->closed;
    return s_->close_error;
  }
  errors::Result<AddressPubKey> GetAddressPubKeySECP256K1(const DerivationPath& path, std::string_view hrp) override {
    // Recorded before any failure, so refused requests show up in `paths` too.
    s_->paths.push_back(path);
    if (s_->address_error) return errors::Fail(s_->address_error);
    auto pub = Pub();
    if (!pub) return errors::Fail(pub.error());
    // Not a real address: the prefix followed by fixed text, so "qv" gives "qv1fake".
    return AddressPubKey{*pub, std::string(hrp) + "1fake"};
  }
  errors::Result<core::Bytes> GetPublicKeySECP256K1(const DerivationPath& path) override {
    s_->paths.push_back(path);
    return Pub();
  }
  errors::Result<core::Bytes> SignSECP256K1(const DerivationPath& path, core::BytesView msg, uint8_t p2) override {
    s_->paths.push_back(path);
    s_->modes.push_back(p2);
    core::Bytes der = s_->DERSign(msg);
    if (s_->signature) return s_->signature(der);
    return der;
  }

 private:
  errors::Result<core::Bytes> Pub() const { return s_->pub_key ? s_->pub_key() : s_->CompressedPubKey(); }
  std::shared_ptr<FakeDeviceState> s_;
};

// Each call makes a new device over the same state, so the counters and records add up across
// operations.
inline DiscoverFn FakeDiscovery(std::shared_ptr<FakeDeviceState> s) {
  return [s]() -> errors::Result<std::unique_ptr<SECP256K1>> { return std::unique_ptr<SECP256K1>(new FakeDevice(s)); };
}

}  // namespace framework::crypto::ledger::testing

#endif  // FRAMEWORK_CRYPTO_LEDGER_FAKE_DEVICE_TEST_H_
