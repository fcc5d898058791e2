#include "framework/crypto/keyring/keyring.h"

#include <array>
#include <cstdint>

#include "framework/types/errors.h"

namespace framework::crypto::keyring {
namespace {

// Key type names and the protobuf packages of their messages.
// Sizes are checked when a record is read, because addresses of keys of the
// wrong size are broken invariants that end the program (0: not checked).
struct KeyMessage {
  const char* type;
  const char* package;
  size_t pub_size;
  size_t priv_size;
};
constexpr std::array<KeyMessage, 4> kKeyMessages = {{
    {keys::kSecp256k1, "halvoro.crypto.secp256k1", 33, 32},
    {keys::kSecp256k1eth, "halvoro.crypto.secp256k1eth", 33, 32},
    {keys::kEd25519, "halvoro.crypto.ed25519", 32, 64},
    {keys::kMlDsa65, "halvoro.crypto.mldsa65", 0, 0},
}};

void PutVarint(core::Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
void PutBytes(core::Bytes& out, int field, core::BytesView b) {
  PutVarint(out, static_cast<uint64_t>(field) << 3 | 2);
  PutVarint(out, b.size());
  out.append(b);
}
void PutUint(core::Bytes& out, int field, uint64_t v) {
  if (v == 0) return;
  PutVarint(out, static_cast<uint64_t>(field) << 3);
  PutVarint(out, v);
}

// An Any holding a key message {1: key bytes}; empty when the type has no message here.
core::Bytes PackKey(const std::string& type, core::BytesView key, bool priv) {
  std::string url = KeyTypeURL(type, priv);
  if (url.empty()) return {};
  core::Bytes msg, any;
  if (!key.empty()) PutBytes(msg, 1, key);
  PutBytes(any, 1, url);
  PutBytes(any, 2, msg);
  return any;
}

struct Field {
  int number;
  int wire;
  uint64_t value;
  core::BytesView bytes;
};

// The fields of a protobuf message; malformed bytes give an error.
errors::Result<std::vector<Field>> Fields(core::BytesView b) {
  std::vector<Field> out;
  size_t i = 0;
  auto varint = [&](uint64_t& v) -> bool {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (i >= b.size()) return false;
      uint8_t c = static_cast<uint8_t>(b[i++]);
      v |= static_cast<uint64_t>(c & 0x7f) << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  };
  while (i < b.size()) {
    uint64_t tag;
    if (!varint(tag)) return errors::Fail(errors::New("proto: integer overflow"));
    Field f{static_cast<int>(tag >> 3), static_cast<int>(tag & 7), 0, {}};
    if (f.number <= 0) return errors::Fail(errors::New("proto: illegal tag 0"));
    switch (f.wire) {
      case 0:
        if (!varint(f.value)) return errors::Fail(errors::New("proto: integer overflow"));
        break;
      case 1:
      case 5: {
        size_t n = f.wire == 1 ? 8 : 4;
        if (b.size() - i < n) return errors::Fail(errors::New("unexpected EOF"));
        i += n;
        break;
      }
      case 2: {
        uint64_t n;
        if (!varint(n)) return errors::Fail(errors::New("proto: integer overflow"));
        if (n > b.size() - i) return errors::Fail(errors::New("unexpected EOF"));
        f.bytes = b.substr(i, n);
        i += n;
        break;
      }
      default:
        return errors::Fail(errors::New("proto: unexpected end of group"));
    }
    out.push_back(f);
  }
  return out;
}

// The key inside an Any; null when its type is not a key type of ours.
errors::Result<std::pair<std::string, core::Bytes>> UnpackKey(core::BytesView any, bool priv) {
  auto fields = Fields(any);
  if (!fields) return errors::Fail(fields.error());
  core::BytesView url, value;
  for (const auto& f : *fields) {
    if (f.wire != 2) continue;
    if (f.number == 1) url = f.bytes;
    if (f.number == 2) value = f.bytes;
  }
  for (const auto& m : kKeyMessages) {
    if (url != std::string("/") + m.package + (priv ? ".PrivKey" : ".PubKey")) continue;
    auto inner = Fields(value);
    if (!inner) return errors::Fail(inner.error());
    core::Bytes key;
    for (const auto& f : *inner)
      if (f.number == 1 && f.wire == 2) key = core::Bytes(f.bytes);
    size_t want = priv ? m.priv_size : m.pub_size;
    if (want != 0 && key.size() != want) return errors::Fail(errors::Wrap(ErrCastAny(), priv ? "PrivKey" : "PubKey"));
    return std::pair<std::string, core::Bytes>(m.type, std::move(key));
  }
  return errors::Fail(errors::Newf("no concrete type registered for type URL {}", url));
}

}  // namespace

std::string KeyTypeURL(std::string_view type, bool priv) {
  for (const auto& m : kKeyMessages)
    if (type == m.type) return std::string("/") + m.package + (priv ? ".PrivKey" : ".PubKey");
  return {};
}

#define QV_KEYRING_ERROR(name, text)      \
  const errors::Error& name() {           \
    static const errors::Error e = errors::New(text); \
    return e;                             \
  }
QV_KEYRING_ERROR(ErrUnsupportedSigningAlgo, "unsupported signing algo")
QV_KEYRING_ERROR(ErrUnsupportedLanguage, "unsupported language: only english is supported")
QV_KEYRING_ERROR(ErrUnknownBackend, "unknown keyring backend")
QV_KEYRING_ERROR(ErrKeyAlreadyExists, "key already exists")
QV_KEYRING_ERROR(ErrUnableToSerialize, "unable to serialize record")
QV_KEYRING_ERROR(ErrDuplicatedAddress, "duplicated address created")
QV_KEYRING_ERROR(ErrPrivKeyExtr, "private key extraction works only for Local")
QV_KEYRING_ERROR(ErrPrivKeyNotAvailable, "private key is not available")
QV_KEYRING_ERROR(ErrCastAny, "unable to cast to cryptotypes")
#undef QV_KEYRING_ERROR

const errors::Error& ErrKeyNotFound() { return types::ErrKeyNotFound; }

std::string KeyTypeString(KeyType t) {
  switch (t) {
    case KeyType::kLocal: return "local";
    case KeyType::kLedger: return "ledger";
    case KeyType::kOffline: return "offline";
    case KeyType::kMulti: return "multi";
  }
  return "";
}

errors::Result<core::Bytes> MarshalRecord(const Record& r) {
  if (!r.PubKey) return errors::Fail(errors::New("Expecting non nil value to create a new Any"));
  core::Bytes pub = PackKey(r.PubKey->Type(), r.PubKey->Bytes(), false);
  if (pub.empty()) return errors::Fail(errors::Newf("can't proto marshal public key of type {}", r.PubKey->Type()));
  core::Bytes out;
  if (!r.Name.empty()) PutBytes(out, 1, r.Name);
  PutBytes(out, 2, pub);
  switch (r.Type) {
    case KeyType::kLocal: {
      if (!r.PrivKey) return errors::Fail(ErrPrivKeyNotAvailable());
      core::Bytes priv = PackKey(r.PrivKey->Type(), r.PrivKey->Bytes(), true), local;
      if (priv.empty()) return errors::Fail(errors::Newf("can't proto marshal private key of type {}", r.PrivKey->Type()));
      PutBytes(local, 1, priv);
      PutBytes(out, 3, local);
      break;
    }
    case KeyType::kLedger: {
      core::Bytes path;
      PutUint(path, 1, r.Path.Purpose);
      PutUint(path, 2, r.Path.CoinType);
      PutUint(path, 3, r.Path.Account);
      PutUint(path, 4, r.Path.Change ? 1 : 0);
      PutUint(path, 5, r.Path.AddressIndex);
      core::Bytes ledger;
      PutBytes(ledger, 1, path);
      PutBytes(out, 4, ledger);
      break;
    }
    case KeyType::kMulti: PutBytes(out, 5, ""); break;
    case KeyType::kOffline: PutBytes(out, 6, ""); break;
  }
  return out;
}

errors::Result<Record> UnmarshalRecord(core::BytesView b) {
  auto fields = Fields(b);
  if (!fields) return errors::Fail(fields.error());
  Record r;
  core::BytesView pub, item;
  int kind = 0;
  for (const auto& f : *fields) {
    if (f.wire != 2) continue;
    if (f.number == 1) r.Name = core::Bytes(f.bytes);
    if (f.number == 2) pub = f.bytes;
    if (f.number >= 3 && f.number <= 6) kind = f.number, item = f.bytes;
  }
  if (kind == 0) return errors::Fail(errors::New("unrecognized record type"));
  if (pub.empty()) return errors::Fail(errors::Wrap(ErrCastAny(), "PubKey"));
  auto pk = UnpackKey(pub, false);
  if (!pk) return errors::Fail(pk.error());
  r.PubKey = keys::NewPubKey(pk->first, pk->second);
  if (!r.PubKey) return errors::Fail(errors::Wrap(ErrCastAny(), "PubKey"));
  auto inner = Fields(item);
  if (!inner) return errors::Fail(inner.error());
  switch (kind) {
    case 3:
      r.Type = KeyType::kLocal;
      for (const auto& f : *inner) {
        if (f.number != 1 || f.wire != 2) continue;
        auto sk = UnpackKey(f.bytes, true);
        if (!sk) return errors::Fail(sk.error());
        r.PrivKey = keys::NewPrivKey(sk->first, sk->second);
      }
      break;
    case 4:
      r.Type = KeyType::kLedger;
      for (const auto& f : *inner) {
        if (f.number != 1 || f.wire != 2) continue;
        auto pf = Fields(f.bytes);
        if (!pf) return errors::Fail(pf.error());
        for (const auto& p : *pf) {
          if (p.wire != 0) continue;
          uint32_t v = static_cast<uint32_t>(p.value);
          if (p.number == 1) r.Path.Purpose = v;
          if (p.number == 2) r.Path.CoinType = v;
          if (p.number == 3) r.Path.Account = v;
          if (p.number == 4) r.Path.Change = p.value != 0;
          if (p.number == 5) r.Path.AddressIndex = v;
        }
      }
      break;
    case 5: r.Type = KeyType::kMulti; break;
    default: r.Type = KeyType::kOffline; break;
  }
  return r;
}

errors::Result<std::shared_ptr<const keys::PrivKey>> ExtractPrivKey(const Record& r) {
  if (r.Type != KeyType::kLocal) return errors::Fail(ErrPrivKeyExtr());
  if (!r.PrivKey) return errors::Fail(ErrPrivKeyNotAvailable());
  return r.PrivKey;
}

}  // namespace framework::crypto::keyring
