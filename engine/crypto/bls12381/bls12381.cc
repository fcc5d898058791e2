/*
 * Refuses key operations in two ways, both carrying ErrDisabled. The members defined here throw it
 * inside a Panic, while the two generators return it as a failed Result, so their callers can
 * handle it without a catch.
 */
#include "engine/crypto/bls12381/bls12381.h"

#include "framework/errors/panic.h"

namespace engine::crypto::bls12381 {

const framework::errors::Error ErrDisabled = framework::errors::New("bls12_381 is disabled");

namespace {
// Being [[noreturn]] lets members with a return type use this call as their whole body, with no
// value to return.
[[noreturn]] void Disabled() { throw framework::errors::Panic(ErrDisabled); }
}  // namespace

crypto::Address PubKey::Address() const { Disabled(); }
framework::core::Bytes PubKey::Bytes() const { Disabled(); }
bool PubKey::Equals(const crypto::PubKey&) const { Disabled(); }

bool PrivKey::Equals(const crypto::PrivKey&) const { Disabled(); }
std::shared_ptr<const crypto::PubKey> PrivKey::PubKey() const { Disabled(); }
framework::errors::Result<framework::core::Bytes> PrivKey::Sign(framework::core::BytesView) const { Disabled(); }
void PrivKey::Zeroize() { Disabled(); }

framework::errors::Result<PrivKey> GenPrivKey() { return framework::errors::Fail(ErrDisabled); }
framework::errors::Result<PrivKey> GenPrivKeyFromSecret(framework::core::BytesView) {
  return framework::errors::Fail(ErrDisabled);
}

}  // namespace engine::crypto::bls12381
