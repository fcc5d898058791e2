/*
 * Builds peer IDs from keys and checks those that come from outside. A key goes through
 * MarshalEnginePublicKey and PeerIDFromMarshaledKey, which assemble the multihash themselves and
 * so wrap it unchecked. Text goes through DecodePeerID to PeerIDFromBytes, which checks code and
 * length before wrapping. Both paths use the same 42-byte inline limit, so changing it on one side
 * alone would make IDs built here fail to decode.
 */
#include "engine/lp2p/peer_id.h"

#include "engine/lp2p/base58.h"
#include "engine/lp2p/varint.h"

namespace engine::lp2p {

namespace fe = framework::errors;

namespace {

constexpr uint64_t kIdentityCode = 0x00;
constexpr uint64_t kSha256Code = 0x12;
// Keys whose protobuf form is longer are hashed rather than inlined.
constexpr size_t kMaxInlineKeyLength = 42;
// The longest valid ID (an identity multihash of 44 bytes) has 60 digits.
constexpr size_t kMaxPeerIDText = 64;

}  // namespace

std::optional<KeyType> KeyTypeFromEngineName(std::string_view type) {
  if (type == "ed25519") return KeyType::kEd25519;
  if (type == "secp256k1") return KeyType::kSecp256k1;
  return std::nullopt;
}

std::string PeerID::String() const { return Base58Encode(bytes_); }

std::string MarshalPublicKey(KeyType type, std::string_view key) {
  std::string out;
  // 0x08 is the protobuf tag of field 1 as a varint and 0x12 that of field 2 as length-delimited;
  // the latter equals kSha256Code only by coincidence. A 32-byte ed25519 key gives 1+1+1+1+32 = 36
  // bytes, which is inlined.
  out.push_back(0x08);
  AppendUvarint(out, static_cast<uint64_t>(type));
  out.push_back(0x12);
  AppendUvarint(out, key.size());
  out.append(key);
  return out;
}

PeerID PeerIDFromMarshaledKey(std::string_view marshaledKey) {
  std::string mh;
  if (marshaledKey.size() <= kMaxInlineKeyLength) {
    AppendUvarint(mh, kIdentityCode);
    AppendUvarint(mh, marshaledKey.size());
    mh.append(marshaledKey);
  } else {
    const auto digest = engine::crypto::Sha256(marshaledKey);
    AppendUvarint(mh, kSha256Code);
    AppendUvarint(mh, digest.size());
    mh.append(digest);
  }
  return PeerID::FromBytes(std::move(mh));
}

fe::Result<std::string> MarshalEnginePublicKey(const engine::crypto::PubKey& key) {
  const std::string type = key.Type();
  auto libp2pType = KeyTypeFromEngineName(type);
  if (!libp2pType) return fe::Fail(fe::Newf("unsupported public key type \"{}\"", type));
  return MarshalPublicKey(*libp2pType, key.Bytes());
}

fe::Result<PeerID> IDFromPrivateKey(const engine::crypto::PrivKey& key) {
  const std::string type = key.Type();
  // Checked before the public key is derived, so that the error names the private key's type.
  if (!KeyTypeFromEngineName(type))
    return fe::Fail(fe::Wrap(fe::Newf("unsupported private key type \"{}\"", type),
                             "failed to convert private key to libp2p"));
  auto marshaled = MarshalEnginePublicKey(*key.PubKey());
  if (!marshaled) return fe::Fail(fe::Wrap(marshaled.error(), "failed to convert private key to libp2p"));
  return PeerIDFromMarshaledKey(*marshaled);
}

fe::Result<PeerID> PeerIDFromBytes(std::string_view bytes) {
  if (bytes.empty()) return fe::Fail(fe::New("empty peer ID"));
  std::string_view in = bytes;
  auto code = ReadUvarint(in);
  auto length = code ? ReadUvarint(in) : std::nullopt;
  if (!length) return fe::Fail(fe::New("multihash too short"));
  // Both reads have moved `in` past the prefix, so this compares with what is left: truncated
  // digests and trailing bytes both fail.
  if (*length != in.size()) return fe::Fail(fe::New("multihash length mismatch"));
  if (*code == kIdentityCode) {
    if (*length > kMaxInlineKeyLength) return fe::Fail(fe::New("identity multihash longer than 42 bytes"));
  } else if (*code == kSha256Code) {
    if (*length != 32) return fe::Fail(fe::New("sha2-256 multihash of the wrong length"));
  } else {
    return fe::Fail(fe::Newf("unsupported multihash code {}", *code));
  }
  // The whole input is kept, prefix included, so that it compares equal to an ID built from the
  // key.
  return PeerID::FromBytes(std::string(bytes));
}

fe::Result<PeerID> DecodePeerID(std::string_view text) {
  if (text.size() > kMaxPeerIDText) return fe::Fail(fe::New("peer id text too long"));
  auto bytes = Base58Decode(text);
  if (!bytes) return fe::Fail(bytes.error());
  return PeerIDFromBytes(*bytes);
}

}  // namespace engine::lp2p
