// Hex texts of the fixed vectors, as bytes.
#ifndef ENGINE_LP2P_HOST_HEX_TEST_H_
#define ENGINE_LP2P_HOST_HEX_TEST_H_

#include <string>
#include <string_view>

namespace engine::lp2p::host::testing {

inline std::string Unhex(std::string_view h) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(nibble(h[i]) * 16 + nibble(h[i + 1])));
  return out;
}

// The vectors' keys (computed with python3's cryptography package): an
// ed25519 key of seed 01 02 ... 20, and a secp256k1 key of 32 bytes 07.
inline constexpr std::string_view kEdSeedAndPub =
    "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"
    "79b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664";
inline constexpr std::string_view kEdPeerID = "12D3KooWJ1TsijH7H5F74hfAD5XishQz3sxrmAtVY37GtNd9CqYf";
inline constexpr std::string_view kEdMultihash =
    "00240801122079b5562e8fe654f94078b112e8a98ba7901f853ae695bed7e0e3910bad049664";
inline constexpr std::string_view kSecpPriv = "0707070707070707070707070707070707070707070707070707070707070707";
inline constexpr std::string_view kSecpPeerID = "16Uiu2HAm5hPxT7s3TA2f4b4YjAPzS7yLRSgdj87ysDZ6NAXMiRuY";

}  // namespace engine::lp2p::host::testing

#endif  // ENGINE_LP2P_HOST_HEX_TEST_H_
