/*
 * Checks the signed-key extension from both ends against fixed byte strings: SignedKeyExtension
 * builds it, VerifySignedKeyExtension turns it back into a peer ID, and PeerIDFromCertificate does
 * the same from a whole certificate. The hex constants hang together: both stored extensions are
 * signatures over kSpki, so replacing that key means making them and the first certificate again.
 * Error texts are compared exactly, so a reworded message fails here.
 */
#include "engine/lp2p/host/tls_key.h"

#include <gtest/gtest.h>

#include "engine/crypto/ed25519/ed25519.h"
#include "engine/crypto/secp256k1/secp256k1.h"
#include "engine/lp2p/host/hex_test.h"

namespace engine::lp2p::host {
namespace {

using testing::Unhex;

// Made with python3's cryptography package: a P-256 certificate key
// (scalar 0x1234567890abcdef) and its SubjectPublicKeyInfo; the extension
// signed by the ed25519 and secp256k1 keys of hex_test.h; another
// certificate key's SubjectPublicKeyInfo; a self-signed certificate that
// carries the ed25519 extension; one that carries none.
constexpr std::string_view kSpki =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200049fad84aeae08bbef7f010014d82cef6a09de2b0cf871b5"
    "ce0c4f1d13a59a593407cb45769f1070e2c2470fe5b1bfe63133c0b0cdc64ea4bf3791a8ec2a07fd4f";
constexpr std::string_view kEdExtension =
    "306804240801122079b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad0496640440780bd7524394733c"
    "b8ab95949e2fed352cc3f25547215997644b2b377cbcbac9df286ea4f01e34be1947b069d20778f951d5bda56d0acaea584b"
    "ef3b54deba06";
constexpr std::string_view kSecpExtension =
    "307004250802122102989c0b76cb563971fdc9bef31ec06c3560f3249d6ee9e5d83c57625596e05f6f04473045022029da0e"
    "235a6885e62a288475784d01510a73b844f235eeaedf341344561b7669022100f0a4ab119ee852761bba5d2bea325fd59ed3"
    "0287f9e8fff5a5aacd830f2cf616";
// Takes the place of kSpki below, so that a genuine extension meets a certificate key it was not
// signed for.
constexpr std::string_view kOtherSpki =
    "3059301306072a8648ce3d020106082a8648ce3d0301070342000427dc812de9374f35b5ff02901dd3f0225bddad4dafed3f"
    "1dfcc068c9e0f5ab7b8ed95e95d913435e93e5ac18196c1eb88df7156b3ed0f3cc7f9095857eb0ffde";
constexpr std::string_view kCertificate =
    "308201883082012ea003020102020101300a06082a8648ce3d040302300c310a300806035504051301313020170d32363031"
    "30313030303030305a180f32313235313230383030303030305a300c310a300806035504051301313059301306072a8648ce"
    "3d020106082a8648ce3d030107034200049fad84aeae08bbef7f010014d82cef6a09de2b0cf871b5ce0c4f1d13a59a593407"
    "cb45769f1070e2c2470fe5b1bfe63133c0b0cdc64ea4bf3791a8ec2a07fd4fa37f307d307b060a2b0601040183a25a010101"
    "01ff046a306804240801122079b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad0496640440780bd752"
    "4394733cb8ab95949e2fed352cc3f25547215997644b2b377cbcbac9df286ea4f01e34be1947b069d20778f951d5bda56d0a"
    "caea584bef3b54deba06300a06082a8648ce3d04030203480030450221009b615325542176fc7668c04034500f4cbefaebad"
    "cd9336b5a7bd045c3e09028b0220227c99d60ad79d3105295008353b2640aabcd187fdb24ae851b4d1e09a5e5b12";
// Parses as a certificate but has no kSignedKeyOID entry, which keeps the missing-extension error
// apart from the parse error.
constexpr std::string_view kPlainCertificate =
    "308201043081aba003020102020102300a06082a8648ce3d040302300c310a30080603550405130131301e170d3236303130"
    "313030303030305a170d3236303130323030303030305a300c310a300806035504051301313059301306072a8648ce3d0201"
    "06082a8648ce3d030107034200049fad84aeae08bbef7f010014d82cef6a09de2b0cf871b5ce0c4f1d13a59a593407cb4576"
    "9f1070e2c2470fe5b1bfe63133c0b0cdc64ea4bf3791a8ec2a07fd4f300a06082a8648ce3d040302034800304502203a8993"
    "77d4ba0accfe717ecbc694f48de438b8989fca8883e5d79b1971300870022100e683cd6a8d76b50fb280cc6e4e8638fc733d"
    "9570eb63d07256c502fafe954f2c";

// Comparing the ed25519 extension byte for byte fixes the DER framing, the protobuf key and the
// signed message at once; the secp256k1 one can only be verified again and its peer ID compared.
TEST(Lp2pHost, SignedKeyExtensionOfAFixedKey) {
  auto ed = engine::crypto::ed25519::PrivKeyFromBytes(Unhex(testing::kEdSeedAndPub));
  ASSERT_TRUE(ed);
  auto ext = SignedKeyExtension(**ed, Unhex(kSpki));
  ASSERT_TRUE(ext) << ext.error().Message();
  EXPECT_EQ(*ext, Unhex(kEdExtension)) << "ed25519 signatures are deterministic";

  // secp256k1 signatures are not: ours must verify, as must python's.
  auto secp = engine::crypto::secp256k1::PrivKeyFromBytes(Unhex(testing::kSecpPriv));
  ASSERT_TRUE(secp);
  auto secpExt = SignedKeyExtension(**secp, Unhex(kSpki));
  ASSERT_TRUE(secpExt) << secpExt.error().Message();
  auto ours = VerifySignedKeyExtension(*secpExt, Unhex(kSpki));
  ASSERT_TRUE(ours) << ours.error().Message();
  EXPECT_EQ(ours->String(), testing::kSecpPeerID);
}

// The damaged extensions also show the order of refusal: DER framing first, then the key inside,
// then the signature.
TEST(Lp2pHost, SignedKeyExtensionProvesThePeer) {
  struct Case {
    std::string_view extension, spki;
    std::string want;  // a peer ID or an error
  };
  // The last byte lies inside the signature, so the framing and the key still decode and only the
  // signature check can refuse it.
  std::string flipped = Unhex(kEdExtension);
  flipped.back() ^= 1;
  // Built with a count because a "\0" literal, read as a C string, would add nothing. The extra
  // byte lies past the SEQUENCE's stated length.
  std::string trailing = Unhex(kEdExtension) + std::string(1, '\0');
  std::string unknownType = Unhex(kEdExtension);
  // Offset 5 follows the SEQUENCE tag and length (0, 1), the OCTET STRING tag and length (2, 3)
  // and the protobuf tag of the type field (4).
  unknownType[5] = 9;  // the key type inside the protobuf key
  const std::vector<Case> cases = {
      {kEdExtension, kSpki, std::string(testing::kEdPeerID)},
      {kSecpExtension, kSpki, std::string(testing::kSecpPeerID)},
      {kEdExtension, kOtherSpki, "signature invalid"},
      {kSecpExtension, kOtherSpki, "signature invalid"},
  };
  for (const auto& c : cases) {
    auto r = VerifySignedKeyExtension(Unhex(c.extension), Unhex(c.spki));
    EXPECT_EQ(r ? r->String() : r.error().Message(), c.want);
  }
  // These entries are raw bytes, not hex as in `cases`. "3000" is a SEQUENCE with neither field;
  // "30050400040130" is well framed (5 = 2 + 3 bytes) but its key is empty, so the refusal comes
  // from the key.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {flipped, "signature invalid"},
      {trailing, "malformed signed key extension"},
      {unknownType, "unsupported key type 9"},
      {Unhex("3000"), "malformed signed key extension"},
      {Unhex("30050400040130"), "malformed public key"},
      {Unhex("3081050400040130"), "malformed signed key extension"},  // a long form for a short length
  };
  for (const auto& [ext, want] : bad) {
    auto r = VerifySignedKeyExtension(ext, Unhex(kSpki));
    ASSERT_FALSE(r) << want;
    EXPECT_EQ(r.error().Message(), want);
  }
}

TEST(Lp2pHost, PeerIDFromAWholeCertificate) {
  auto id = PeerIDFromCertificate(Unhex(kCertificate));
  ASSERT_TRUE(id) << id.error().Message();
  EXPECT_EQ(id->String(), testing::kEdPeerID);
  auto none = PeerIDFromCertificate(Unhex(kPlainCertificate));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "certificate has no libp2p key extension");
  // "\x30\x03" and "abc" stay separate literals because a, b and c are hex digits and would be
  // read as part of the \x03 escape. Together they make a SEQUENCE of the right length that is no
  // certificate.
  for (std::string junk : {std::string(), std::string("\x30\x03") + "abc", Unhex(kCertificate).substr(0, 100)}) {
    auto r = PeerIDFromCertificate(junk);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "failed to parse certificate");
  }
}

}  // namespace
}  // namespace engine::lp2p::host
