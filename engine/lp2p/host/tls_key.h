// The libp2p TLS handshake's proof of identity: each side's self-signed
// certificate carries, under OID 1.3.6.1.4.1.53594.1.1, a DER
// SignedKey ::= SEQUENCE { publicKey OCTET STRING, signature OCTET STRING }
// where publicKey is the host key in libp2p's protobuf form and signature is
// that key's signature of "libp2p-tls-handshake:" followed by the DER
// SubjectPublicKeyInfo of the certificate's own key. Ed25519 signatures are
// the 64 raw bytes; secp256k1 signatures are DER ECDSA over SHA-256.
#ifndef ENGINE_LP2P_HOST_TLS_KEY_H_
#define ENGINE_LP2P_HOST_TLS_KEY_H_

#include <string>
#include <string_view>

#include "engine/crypto/crypto.h"
#include "engine/lp2p/host/peer_id.h"
#include "framework/errors/result.h"

namespace engine::lp2p::host {

inline constexpr std::string_view kSignedKeyOID = "1.3.6.1.4.1.53594.1.1";
inline constexpr std::string_view kSignedKeyPrefix = "libp2p-tls-handshake:";

// The extension's value for a certificate whose key has this
// SubjectPublicKeyInfo. Errors: the key conversion's, the signer's.
framework::errors::Result<std::string> SignedKeyExtension(const engine::crypto::PrivKey& hostKey,
                                                          std::string_view spkiDer);

// The peer ID the extension proves for a certificate key. Errors:
// "malformed signed key extension", "malformed public key",
// "unsupported key type %d", "signature invalid".
framework::errors::Result<PeerID> VerifySignedKeyExtension(std::string_view extension, std::string_view spkiDer);

// The same check on a whole DER certificate. Errors besides the above:
// "failed to parse certificate", "certificate has no libp2p key extension".
framework::errors::Result<PeerID> PeerIDFromCertificate(std::string_view certDer);

}  // namespace engine::lp2p::host

#endif  // ENGINE_LP2P_HOST_TLS_KEY_H_
