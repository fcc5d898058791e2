/*
 * Binds a TLS certificate to a host's libp2p identity through an extension in which the host key
 * signs the certificate's public key. One path builds that extension from a private key; the other
 * parses a certificate, re-encodes its public key, checks the signature over it and derives the
 * peer ID from the embedded key. Both share a small DER reader and writer, and convert secp256k1
 * signatures between the engine's fixed 64 bytes and DER. Parsed pieces are views into the
 * caller's bytes, so those must stay alive while the pieces are used.
 */
#include "engine/lp2p/host/tls_key.h"

#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/lp2p/varint.h"

namespace engine::lp2p::host {

namespace fe = framework::errors;

namespace {

// ---- DER, just the shapes used here --------------------------------------

void AppendLength(std::string& out, size_t n) {
  // Below 128 the length is a single byte. Otherwise a byte of 0x80 plus the count of length bytes
  // comes first, then the length in big-endian order: 300 becomes 82 01 2C.
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  std::string b;
  for (; n > 0; n >>= 8) b.insert(b.begin(), static_cast<char>(n & 0xff));
  out.push_back(static_cast<char>(0x80 | b.size()));
  out += b;
}

std::string Tlv(uint8_t tag, std::string_view value) {
  std::string out(1, static_cast<char>(tag));
  AppendLength(out, value.size());
  out.append(value);
  return out;
}

// One element of `tag` from the front of `in` (definite, minimal length).
std::optional<std::string_view> ReadTlv(std::string_view& in, uint8_t tag) {
  // `in` moves past the element just on success, so a failed read leaves it unchanged.
  if (in.size() < 2 || static_cast<uint8_t>(in[0]) != tag) return std::nullopt;
  size_t len = static_cast<uint8_t>(in[1]);
  size_t head = 2;
  if (len >= 0x80) {
    const size_t n = len & 0x7f;
    // Refuses the indefinite form, lengths of more than four bytes, and a leading zero byte. The
    // size test has to come before in[2] is read.
    if (n == 0 || n > 4 || in.size() < 2 + n || in[2] == 0) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<uint8_t>(in[2 + i]);
    // A length under 128 must use the short form, so 81 05 is refused.
    if (len < 0x80) return std::nullopt;
    head += n;
  }
  // Subtracting cannot wrap, because the header is already known to fit; adding head to an
  // untrusted length is avoided.
  if (in.size() - head < len) return std::nullopt;
  std::string_view v = in.substr(head, len);
  in.remove_prefix(head + len);
  return v;
}

// ---- secp256k1 signatures: the engine's r||s beside libp2p's DER ----------

std::string DerInteger(std::string_view bigEndian) {
  while (bigEndian.size() > 1 && bigEndian[0] == 0) bigEndian.remove_prefix(1);
  std::string v(bigEndian);
  // DER integers are signed, so a set top bit needs a zero byte in front: the value 0x80 is
  // written 02 02 00 80.
  if (static_cast<uint8_t>(v[0]) & 0x80) v.insert(v.begin(), '\0');
  return Tlv(0x02, v);
}

// Needs exactly 64 bytes, r and then s, each 32 bytes in big-endian order.
std::string CompactToDer(std::string_view rs) {
  return Tlv(0x30, DerInteger(rs.substr(0, 32)) + DerInteger(rs.substr(32, 32)));
}

// r||s with s in the lower half of the order, which the engine's verifier
// requires; nothing for a malformed signature.
std::optional<std::string> DerToLowSCompact(std::string_view der) {
  auto seq = ReadTlv(der, 0x30);
  // Bytes after the sequence make the signature malformed.
  if (!seq || !der.empty()) return std::nullopt;
  std::string out;
  std::unique_ptr<BIGNUM, decltype(&BN_free)> s(nullptr, BN_free);
  for (int i = 0; i < 2; ++i) {
    auto n = ReadTlv(*seq, 0x02);
    // A set top bit would make the integer negative, which neither r nor s can be.
    if (!n || n->empty() || (static_cast<uint8_t>((*n)[0]) & 0x80)) return std::nullopt;
    std::string_view v = *n;
    if (v.size() > 1 && v[0] == 0) v.remove_prefix(1);
    if (v.size() > 32) return std::nullopt;
    if (i == 0) {
      // DER drops leading zeros, so they are put back to keep r at 32 bytes: a 31-byte r gets one.
      out += std::string(32 - v.size(), '\0') + std::string(v);
    } else {
      s.reset(BN_bin2bn(reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()), nullptr));
    }
  }
  if (!seq->empty() || !s) return std::nullopt;
  static const std::string_view kOrder = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
  BIGNUM* order = nullptr;
  // With a null pointer passed in, the call allocates the number; the unique_ptr below takes it
  // over.
  BN_hex2bn(&order, std::string(kOrder).c_str());
  std::unique_ptr<BIGNUM, decltype(&BN_free)> n(order, BN_free);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> half(BN_dup(order), BN_free);
  BN_rshift1(half.get(), half.get());
  if (BN_cmp(s.get(), n.get()) >= 0) return std::nullopt;
  // For a valid (r, s), the pair (r, n - s) verifies too, so an upper-half s is replaced by its
  // mirror: n - 1 becomes 1.
  if (BN_cmp(s.get(), half.get()) > 0) BN_sub(s.get(), n.get(), s.get());
  unsigned char buf[32];
  if (BN_bn2binpad(s.get(), buf, 32) != 32) return std::nullopt;
  out.append(reinterpret_cast<const char*>(buf), 32);
  return out;
}

// ---- libp2p's protobuf public key ----------------------------------------

struct PublicKey {
  uint64_t type = 0;
  std::string_view data;
};

// Accepts the type (tag 0x08) and the data (tag 0x12) in either order, each exactly once; a
// repeated or unknown field fails. The returned data points into `in`.
std::optional<PublicKey> UnmarshalPublicKey(std::string_view in) {
  PublicKey k;
  bool haveType = false, haveData = false;
  while (!in.empty()) {
    auto tag = ReadUvarint(in);
    if (tag == 0x08 && !haveType) {
      auto t = ReadUvarint(in);
      if (!t) return std::nullopt;
      k.type = *t, haveType = true;
    } else if (tag == 0x12 && !haveData) {
      auto n = ReadUvarint(in);
      // The length is checked first because substr would quietly shorten the key and remove_prefix
      // must not go past the end.
      if (!n || *n > in.size()) return std::nullopt;
      k.data = in.substr(0, *n), haveData = true;
      in.remove_prefix(*n);
    } else {
      return std::nullopt;
    }
  }
  if (!haveType || !haveData) return std::nullopt;
  return k;
}

}  // namespace

fe::Result<std::string> SignedKeyExtension(const engine::crypto::PrivKey& hostKey, std::string_view spkiDer) {
  auto pub = hostKey.PubKey();
  if (!pub) return fe::Fail(fe::Newf("unsupported private key type \"{}\"", hostKey.Type()));
  auto marshaled = MarshalEnginePublicKey(*pub);
  if (!marshaled) return fe::Fail(marshaled.error());
  // The signature covers a fixed prefix followed by the certificate's public key in DER; the
  // verifier rebuilds the same bytes, so both sides must change together.
  auto sig = hostKey.Sign(std::string(kSignedKeyPrefix) + std::string(spkiDer));
  if (!sig) return fe::Fail(sig.error());
  // Just secp256k1 signatures change form on the wire; others are sent as the engine makes them.
  const std::string wire = hostKey.Type() == "secp256k1" ? CompactToDer(*sig) : *sig;
  return Tlv(0x30, Tlv(0x04, *marshaled) + Tlv(0x04, wire));
}

fe::Result<PeerID> VerifySignedKeyExtension(std::string_view extension, std::string_view spkiDer) {
  std::string_view in = extension;
  // Each step runs only if the one before it succeeded, so a single test of sig covers the three
  // reads. The key must be read before the signature, as both come off the same sequence.
  auto seq = ReadTlv(in, 0x30);
  auto key = seq ? ReadTlv(*seq, 0x04) : std::nullopt;
  auto sig = key ? ReadTlv(*seq, 0x04) : std::nullopt;
  if (!sig || !seq->empty() || !in.empty()) return fe::Fail(fe::New("malformed signed key extension"));
  auto pk = UnmarshalPublicKey(*key);
  if (!pk) return fe::Fail(fe::New("malformed public key"));
  const std::string msg = std::string(kSignedKeyPrefix) + std::string(spkiDer);
  bool ok = false;
  if (pk->type == static_cast<uint64_t>(KeyType::kEd25519)) {
    auto pub = engine::crypto::ed25519::PubKeyFromBytes(pk->data);
    if (!pub) return fe::Fail(fe::New("malformed public key"));
    ok = (*pub)->VerifySignature(msg, *sig);
  } else if (pk->type == static_cast<uint64_t>(KeyType::kSecp256k1)) {
    auto pub = engine::crypto::secp256k1::PubKeyFromBytes(pk->data);
    if (!pub) return fe::Fail(fe::New("malformed public key"));
    // Peers may send s in either half of the order, while the engine's verifier takes just the
    // lower one. A signature that does not parse ends as "signature invalid".
    auto compact = DerToLowSCompact(*sig);
    ok = compact && (*pub)->VerifySignature(msg, *compact);
  } else {
    return fe::Fail(fe::Newf("unsupported key type {}", pk->type));
  }
  if (!ok) return fe::Fail(fe::New("signature invalid"));
  // The ID comes from the key bytes exactly as received, not from a re-encoding.
  return PeerIDFromMarshaledKey(*key);
}

fe::Result<PeerID> PeerIDFromCertificate(std::string_view certDer) {
  const auto* p = reinterpret_cast<const unsigned char*>(certDer.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())),
                                                   X509_free);
  // The parser moves p past what it read, so anything left after the certificate is refused.
  if (!cert || p != reinterpret_cast<const unsigned char*>(certDer.data()) + certDer.size()) {
    return fe::Fail(fe::New("failed to parse certificate"));
  }
  unsigned char* spki = nullptr;
  // With spki null, OpenSSL allocates the buffer; it is copied into a string and then freed here.
  const int spkiLen = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &spki);
  if (spkiLen <= 0) return fe::Fail(fe::New("failed to parse certificate"));
  const std::string spkiDer(reinterpret_cast<const char*>(spki), static_cast<size_t>(spkiLen));
  OPENSSL_free(spki);

  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
      OBJ_txt2obj(std::string(kSignedKeyOID).c_str(), 1), ASN1_OBJECT_free);
  // Starting at -1 searches from the first extension, and the first match is used.
  const int at = X509_get_ext_by_OBJ(cert.get(), oid.get(), -1);
  if (at < 0) return fe::Fail(fe::New("certificate has no libp2p key extension"));
  // The bytes belong to cert, which therefore has to live until verification returns.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(X509_get_ext(cert.get(), at));
  return VerifySignedKeyExtension(
      std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                       static_cast<size_t>(ASN1_STRING_length(data))),
      spkiDer);
}

}  // namespace engine::lp2p::host
