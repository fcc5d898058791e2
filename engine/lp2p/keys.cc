/*
 * Converts between the engine's keys and signatures and the forms libp2p puts on the wire.
 * PrivateKeyFromHalvoroKey builds an Identity from a private key, deriving the public key and the
 * peer ID once. Identity::Sign and PublicKey::Verify then share one rule: ed25519 signatures pass
 * through, while secp256k1 ones are 64 bytes of r || s inside the engine and DER outside.
 * PublicKey::Unmarshal is the strict decoder for key records.
 */
#include "engine/lp2p/keys.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/lp2p/varint.h"

namespace engine::lp2p {

namespace errors = framework::errors;

namespace {

// A DER INTEGER of the 32 big-endian bytes `x`.
void PutDERInt(std::string& out, std::string_view x) {
  // Leading zeros go, but one byte stays, so zero becomes 02 01 00.
  size_t i = 0;
  while (i + 1 < x.size() && x[i] == 0) ++i;
  std::string v(x.substr(i));
  // DER integers are signed: a top bit of 1 needs a zero byte in front, so 32 bytes starting with
  // 0x80 take 33.
  if (static_cast<uint8_t>(v[0]) & 0x80) v.insert(v.begin(), '\0');
  out.push_back(0x02);
  out.push_back(static_cast<char>(v.size()));
  out += v;
}

// A DER INTEGER at `pos` as 32 big-endian bytes; false when malformed or
// larger.
bool GetDERInt(std::string_view b, size_t& pos, std::string& out) {
  if (pos + 2 > b.size() || b[pos] != 0x02) return false;
  const size_t len = static_cast<uint8_t>(b[pos + 1]);
  pos += 2;
  if (len == 0 || len > 33 || pos + len > b.size()) return false;
  std::string_view v = b.substr(pos, len);
  pos += len;
  if (static_cast<uint8_t>(v[0]) & 0x80) return false;  // negative
  if (v.size() > 1 && v[0] == 0 && !(static_cast<uint8_t>(v[1]) & 0x80)) return false;  // not minimal
  if (v[0] == 0) v.remove_prefix(1);
  if (v.size() > 32) return false;
  // Left-pads to a fixed width: a one-byte 05 becomes 31 zeros and 05.
  out = std::string(32 - v.size(), '\0') + std::string(v);
  return true;
}

// The 64-byte r || s of a DER signature; nullopt when malformed.
std::optional<std::string> CompactFromDER(std::string_view der) {
  // Eight bytes is the least: a 2-byte header and two 3-byte integers. The most is 72, so a single
  // length byte is enough.
  if (der.size() < 8 || der[0] != 0x30 || static_cast<uint8_t>(der[1]) != der.size() - 2) return std::nullopt;
  size_t pos = 2;
  std::string r, s;
  if (!GetDERInt(der, pos, r) || !GetDERInt(der, pos, s) || pos != der.size()) return std::nullopt;
  return r + s;
}

std::string DERFromCompact(std::string_view rs) {
  std::string body;
  PutDERInt(body, rs.substr(0, 32));
  PutDERInt(body, rs.substr(32, 32));
  std::string out;
  out.push_back(0x30);
  out.push_back(static_cast<char>(body.size()));
  return out + body;
}

}  // namespace

std::string PublicKey::Marshal() const { return MarshalPublicKey(type, data); }

Result<PublicKey> PublicKey::Unmarshal(std::string_view record) {
  PublicKey k;
  bool have_type = false, have_data = false;
  size_t pos = 0;
  while (pos < record.size()) {
    uint64_t tag = 0, v = 0;
    if (!GetUvarint(record, pos, tag)) return errors::Fail(errors::New("public key: truncated field tag"));
    // 0x08 is field 1 as a varint, 0x12 field 2 as bytes. Either order is accepted; a repeat falls
    // through to the last branch.
    if (tag == 0x08 && !have_type) {
      if (!GetUvarint(record, pos, v)) return errors::Fail(errors::New("public key: truncated type"));
      k.type = static_cast<KeyType>(v > 3 ? 99 : v);
      if (v != 1 && v != 2) return errors::Fail(errors::Newf("unsupported key type {}", v));
      have_type = true;
    } else if (tag == 0x12 && !have_data) {
      // Compared with what is left, since pos + v could overflow for a huge v.
      if (!GetUvarint(record, pos, v) || v > record.size() - pos)
        return errors::Fail(errors::New("public key: truncated data"));
      k.data = std::string(record.substr(pos, v));
      pos += v;
      have_data = true;
    } else {
      return errors::Fail(errors::Newf("public key: unexpected field tag {}", tag));
    }
  }
  if (!have_type || !have_data) return errors::Fail(errors::New("public key: missing type or data"));
  // Checked after the loop because the data may come before the type.
  const size_t want = k.type == KeyType::kEd25519 ? 32 : 33;
  if (k.data.size() != want)
    return errors::Fail(errors::Newf("public key: {} bytes of key data, expected {}", k.data.size(), want));
  return k;
}

bool PublicKey::Verify(std::string_view msg, std::string_view sig) const {
  if (type == KeyType::kEd25519) return engine::crypto::ed25519::PubKey(std::string(data)).VerifySignature(msg, sig);
  if (type == KeyType::kSecp256k1) {
    auto compact = CompactFromDER(sig);
    return compact && engine::crypto::secp256k1::PubKey(std::string(data)).VerifySignature(msg, *compact);
  }
  return false;
}

PeerID PeerIDFromPublicKey(const PublicKey& key) { return PeerIDFromMarshaledKey(key.Marshal()); }

Result<std::string> Identity::Sign(std::string_view msg) const {
  auto sig = key_->Sign(msg);
  if (!sig) return sig;
  if (public_.type == KeyType::kSecp256k1) return DERFromCompact(*sig);
  return sig;
}

// `key` must not be null. It is moved into the identity last because the type and the public key
// are read from it first.
Result<Identity> PrivateKeyFromHalvoroKey(engine::crypto::PrivKeyPtr key) {
  Identity id;
  const std::string type = key->Type();
  auto libp2pType = KeyTypeFromEngineName(type);
  if (!libp2pType) return errors::Fail(errors::Newf("unsupported private key type \"{}\"", type));
  id.public_.type = *libp2pType;
  id.public_.data = key->PubKey()->Bytes();
  id.id_ = PeerIDFromPublicKey(id.public_);
  id.key_ = std::move(key);
  return id;
}

}  // namespace engine::lp2p
