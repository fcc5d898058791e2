/*
 * Builds keyring records and converts them to and from protobuf bytes with a small hand-written
 * wire encoder and parser. Keys inside a record are Any messages, packed and resolved through the
 * one codec that RecordCodec sets up. The New...Record functions test that a key can be packed
 * before they return a record, and UnmarshalRecord checks type and size of each key it reads, so
 * malformed stored bytes end in an error. The keyring's shared error values are defined here too.
 */
#include "framework/crypto/keyring/keyring.h"

#include <array>
#include <algorithm>
#include <cstdint>

#include "framework/codec/proto_codec.h"
#include "framework/codec/types/interface_registry.h"
#include "framework/crypto/codec/codec.h"
#include "framework/types/errors.h"

namespace framework::crypto::keyring {
namespace {

// Key type names and the protobuf packages of their messages.
// Sizes are checked when a record is read, because addresses of keys of the
// wrong size are broken invariants that end the program (0: not checked).
struct KeyMessage {
  // Compared with the key's Type(), so it must be the same name the key classes report.
  const char* type;
  const char* package;
  // Lengths are those of the key's Bytes(). An ed25519 private key counts 64 because its form
  // includes the public half.
  size_t pub_size;
  size_t priv_size;
};
constexpr std::array<KeyMessage, 4> kKeyMessages = {{
    {keys::kSecp256k1, "halvoro.crypto.secp256k1", 33, 32},
    {keys::kSecp256k1eth, "halvoro.crypto.secp256k1eth", 33, 32},
    {keys::kEd25519, "halvoro.crypto.ed25519", 32, 64},
    {keys::kMlDsa65, "halvoro.crypto.mldsa65", 1952, 4032},
}};

// Writes seven bits per byte, lowest first, with the high bit set on all but the last. For 300
// that is 0xAC 0x02.
void PutVarint(core::Bytes& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}
// Writes a length-delimited field even when it is empty: field 6 with no bytes becomes 0x32 0x00.
// MarshalRecord relies on this to keep the record's kind.
void PutBytes(core::Bytes& out, int field, core::BytesView b) {
  PutVarint(out, static_cast<uint64_t>(field) << 3 | 2);
  PutVarint(out, b.size());
  out.append(b);
}
void PutUint(core::Bytes& out, int field, uint64_t v) {
  // Zero is the protobuf default and is left out; a reader then keeps the field's initial value.
  if (v == 0) return;
  PutVarint(out, static_cast<uint64_t>(field) << 3);
  PutVarint(out, v);
}

// An Any holding the key's message; the packing error otherwise.
template <class K>
errors::Result<core::Bytes> PackKey(const std::shared_ptr<const K>& key) {
  if (!key) return errors::Fail(errors::New("Expecting non nil value to create a new Any"));
  // Some key types may have no protobuf message; they can't be stored, and this is where that
  // shows.
  const google::protobuf::Message* m = key->AsMessage();
  if (m == nullptr) return errors::Fail(errors::Newf("can't proto marshal key of type {}", key->Type()));
  // The new pointer refers to the message but shares ownership with the key, so the key stays
  // alive while it is being packed.
  return RecordCodec().MarshalInterface(std::shared_ptr<const google::protobuf::Message>(key, m));
}

// One parsed field. value is filled for varints (wire type 0) and bytes for length-delimited
// fields (wire type 2). bytes is a view into the parsed input, which must outlive it.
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
    // Allows ten bytes, with shifts from 0 to 63. Running out of input and a tenth byte that still
    // asks for more both return false.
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
    // The low three bits are the wire type and the rest is the field number: 0x1A means field 3,
    // type 2.
    Field f{static_cast<int>(tag >> 3), static_cast<int>(tag & 7), 0, {}};
    if (f.number <= 0) return errors::Fail(errors::New("proto: illegal tag 0"));
    switch (f.wire) {
      case 0:
        if (!varint(f.value)) return errors::Fail(errors::New("proto: integer overflow"));
        break;
      case 1:
      // Fixed-width fields are stepped over; they appear in the result by number and wire type,
      // with value left at 0.
      case 5: {
        size_t n = f.wire == 1 ? 8 : 4;
        if (b.size() - i < n) return errors::Fail(errors::New("unexpected EOF"));
        i += n;
        break;
      }
      case 2: {
        uint64_t n;
        if (!varint(n)) return errors::Fail(errors::New("proto: integer overflow"));
        // Compared by subtraction because n comes from the input and i + n could wrap around. i
        // never exceeds b.size(), so the difference can't go negative.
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

// Keys whose operations end the program on a wrong size (an address of a
// short key is a broken invariant) are checked when a record is read.
bool WellSized(const std::string& type, size_t n, bool priv) {
  // A type that is not in the table passes, since there is no size to hold it to.
  for (const auto& m : kKeyMessages)
    if (type == m.type) return (priv ? m.priv_size : m.pub_size) == n;
  return true;
}

// Resolves an Any to a key in three steps: the codec finds the concrete type, the cast confirms
// that it is a K, and the length is compared with the table. The last two failures both give
// ErrCastAny.
template <class K>
errors::Result<std::shared_ptr<const K>> UnpackKey(core::BytesView any, bool priv) {
  std::shared_ptr<const ::framework::codec::types::CachedValue> slot;
  if (auto err = RecordCodec().UnmarshalInterface(any, priv ? keys::PrivKeyInterface() : keys::PubKeyInterface(), &slot))
    return errors::Fail(err);
  auto key = std::dynamic_pointer_cast<const K>(slot);
  if (!key) return errors::Fail(errors::Wrap(ErrCastAny(), priv ? "PrivKey" : "PubKey"));
  if (!WellSized(key->Type(), key->Bytes().size(), priv)) return errors::Fail(errors::Wrap(ErrCastAny(), priv ? "PrivKey" : "PubKey"));
  return key;
}

}  // namespace

// For ed25519 and priv false this gives "/halvoro.crypto.ed25519.PubKey"; a type outside the table
// gives an empty string.
std::string KeyTypeURL(std::string_view type, bool priv) {
  for (const auto& m : kKeyMessages)
    if (type == m.type) return std::string("/") + m.package + (priv ? ".PrivKey" : ".PubKey");
  return {};
}

// Each function returns one static error built on its first call, so it can be used during static
// initialisation, and callers can wrap it and still find it with errors::Is.
#define QV_KEYRING_ERROR(name, text)      \
  const errors::Error& name() {           \
    static const errors::Error e = errors::New(text); \
    return e;                             \
  }
QV_KEYRING_ERROR(ErrUnsupportedSigningAlgo, "unsupported signing algo")
QV_KEYRING_ERROR(ErrUnsupportedLanguage, "unsupported language: only english is supported")
QV_KEYRING_ERROR(ErrUnknownBackend, "unknown keyring backend")
QV_KEYRING_ERROR(ErrOverwriteKey, "cannot overwrite key")
QV_KEYRING_ERROR(ErrKeyAlreadyExists, "key already exists")
QV_KEYRING_ERROR(ErrInvalidSignMode, "invalid sign mode, expected LEGACY_LODEX_JSON or TEXTUAL")
QV_KEYRING_ERROR(ErrUnableToSerialize, "unable to serialize record")
QV_KEYRING_ERROR(ErrOfflineSign, "cannot sign with offline keys")
QV_KEYRING_ERROR(ErrDuplicatedAddress, "duplicated address created")
QV_KEYRING_ERROR(ErrLedgerGenerateKey, "failed to generate ledger key")
QV_KEYRING_ERROR(ErrNotLedgerObj, "not a ledger object")
QV_KEYRING_ERROR(ErrLedgerInvalidSignature,
                 "Ledger generated an invalid signature. Perhaps you have multiple ledgers and need to try another one")
QV_KEYRING_ERROR(ErrLegacyToRecord, "unable to convert LegacyInfo to Record")
QV_KEYRING_ERROR(ErrUnknownLegacyType, "unknown LegacyInfo type")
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
  // Reached only by a value outside the enum, such as one made by a cast.
  return "";
}

// Field 1 is the name, 2 the public key, and exactly one of 3 to 6 the item that tells the kind.
// For a local record the result contains the private key, so the caller must treat the bytes as
// secret.
errors::Result<core::Bytes> MarshalRecord(const Record& r) {
  auto pub = PackKey(r.PubKey);
  if (!pub) return errors::Fail(pub.error());
  core::Bytes out;
  if (!r.Name.empty()) PutBytes(out, 1, r.Name);
  PutBytes(out, 2, *pub);
  switch (r.Type) {
    case KeyType::kLocal: {
      if (!r.PrivKey) return errors::Fail(ErrPrivKeyNotAvailable());
      auto priv = PackKey(r.PrivKey);
      if (!priv) return errors::Fail(priv.error());
      core::Bytes local;
      PutBytes(local, 1, *priv);
      // The packed key and the item around it are temporary copies of the secret, overwritten as
      // soon as they have been copied onward.
      std::fill(priv->begin(), priv->end(), '\0');
      PutBytes(out, 3, local);
      std::fill(local.begin(), local.end(), '\0');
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
      // Written even if every part of the path was zero and left out; its presence is what sets
      // HasPath on reading.
      PutBytes(ledger, 1, path);
      PutBytes(out, 4, ledger);
      break;
    }
    // Empty items are written all the same, or the kind would be lost.
    case KeyType::kMulti: PutBytes(out, 5, ""); break;
    case KeyType::kOffline: PutBytes(out, 6, ""); break;
  }
  return out;
}

// The inverse of MarshalRecord, tolerant of field order and unknown fields. Everything kept in the
// record is copied or unpacked, so b need not outlive it.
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
    // If several items occur, the last one decides the kind, and only its bytes are parsed.
    if (f.number >= 3 && f.number <= 6) kind = f.number, item = f.bytes;
  }
  if (kind == 0) return errors::Fail(errors::New("unrecognized record type"));
  if (pub.empty()) return errors::Fail(errors::Wrap(ErrCastAny(), "PubKey"));
  auto pk = UnpackKey<types::PubKey>(pub, false);
  if (!pk) return errors::Fail(pk.error());
  r.PubKey = std::move(*pk);
  auto inner = Fields(item);
  if (!inner) return errors::Fail(inner.error());
  switch (kind) {
    case 3:
      r.Type = KeyType::kLocal;
      // A local item without a key is accepted and leaves PrivKey null. ExtractPrivKey and
      // MarshalRecord then answer with ErrPrivKeyNotAvailable.
      for (const auto& f : *inner) {
        if (f.number != 1 || f.wire != 2) continue;
        auto sk = UnpackKey<keys::PrivKey>(f.bytes, true);
        if (!sk) return errors::Fail(sk.error());
        r.PrivKey = std::move(*sk);
      }
      break;
    case 4:
      r.Type = KeyType::kLedger;
      // Stays false for a ledger item that has no path field, which tells a missing path from one
      // whose numbers are all zero.
      r.HasPath = false;
      for (const auto& f : *inner) {
        if (f.number != 1 || f.wire != 2) continue;
        r.HasPath = true;
        auto pf = Fields(f.bytes);
        if (!pf) return errors::Fail(pf.error());
        for (const auto& p : *pf) {
          if (p.wire != 0) continue;
          // Keeps the low 32 bits, as protobuf does for uint32. Change tests the full value
          // instead: 2^32 would be cut to 0 but still counts as true.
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

errors::Result<core::Bytes> EncodePubKeyAny(const std::shared_ptr<const types::PubKey>& pub) { return PackKey(pub); }

errors::Result<std::shared_ptr<const types::PubKey>> DecodePubKeyAny(core::BytesView any) {
  return UnpackKey<types::PubKey>(any, false);
}

errors::Result<std::shared_ptr<const types::PubKey>> Record::GetPubKey() const {
  if (!PubKey) return errors::Fail(errors::Wrap(ErrCastAny(), "PubKey"));
  return PubKey;
}

// The address is computed from the public key on each call and is not stored in the record.
errors::Result<types::AccAddress> Record::GetAddress() const {
  auto pk = GetPubKey();
  if (!pk) return errors::Fail(pk.error());
  return types::AccAddress((*pk)->Address());
}

namespace {
// The packed bytes are dropped; packing serves only as a test. A null key or one without a message
// thus fails when the record is made, not later when it is saved.
errors::Result<Record> Made(std::string name, keys::PubKeyPtr pub, KeyType type) {
  auto packed = PackKey(pub);
  if (!packed) return errors::Fail(packed.error());
  Record r;
  r.Name = std::move(name);
  r.PubKey = std::move(pub);
  r.Type = type;
  return r;
}
}  // namespace

// Tests the private key the same way before building the record, and overwrites the trial bytes
// because they contain the secret. The two keys are not compared, so the caller must pass a
// matching pair.
errors::Result<Record> NewLocalRecord(std::string name, keys::PrivKeyPtr priv, keys::PubKeyPtr pub) {
  auto packed = PackKey(priv);
  if (!packed) return errors::Fail(packed.error());
  std::fill(packed->begin(), packed->end(), '\0');
  auto r = Made(std::move(name), std::move(pub), KeyType::kLocal);
  if (r) r->PrivKey = std::move(priv);
  return r;
}
errors::Result<Record> NewLedgerRecord(std::string name, keys::PubKeyPtr pub, const hd::BIP44Params& path) {
  auto r = Made(std::move(name), std::move(pub), KeyType::kLedger);
  if (r) r->Path = path;
  return r;
}
errors::Result<Record> NewOfflineRecord(std::string name, keys::PubKeyPtr pub) {
  return Made(std::move(name), std::move(pub), KeyType::kOffline);
}
errors::Result<Record> NewMultiRecord(std::string name, keys::PubKeyPtr pub) {
  return Made(std::move(name), std::move(pub), KeyType::kMulti);
}

errors::Result<std::shared_ptr<const keys::PrivKey>> ExtractPrivKey(const Record& r) {
  // The kind is checked first, so a ledger, offline or multi record gets the error about kinds,
  // and only a local one can report a missing key.
  if (r.Type != KeyType::kLocal) return errors::Fail(ErrPrivKeyExtr());
  if (!r.PrivKey) return errors::Fail(ErrPrivKeyNotAvailable());
  return r.PrivKey;
}

// Built once on first use, which the language makes thread-safe for a local static. The object is
// never deleted, so it remains usable while other statics are being destroyed.
const ::framework::codec::ProtoCodec& RecordCodec() {
  static const ::framework::codec::ProtoCodec* cdc = [] {
    auto reg = ::framework::codec::types::NewInterfaceRegistry();
    // Key types must be registered before the codec is used, since unpacking looks up an Any's
    // type in this registry.
    crypto::codec::RegisterInterfaces(*reg);
    return new ::framework::codec::ProtoCodec(reg);
  }();
  return *cdc;
}

}  // namespace framework::crypto::keyring
