/*
 * Implements k-of-n multisignatures as a bit array over the members plus a dense signature list
 * that follows the set bits in member order. A key keeps its members twice, packed in msg_ and as
 * live objects in members_: UnpackInterfaces fills members_ from msg_, and LodexFields rewrites
 * msg_ after a decode. Until one of them has run, a key built from a bare message has no members
 * to verify with. For assembly, NewMultisig sizes the bit array and AddSignature then fills both
 * parts in whatever order signers arrive; VerifyMultisignature walks the bits and the list side by
 * side.
 */
#include "framework/crypto/multisig/multisig.h"

#include <openssl/sha.h>

#include <bit>

#include <fmt/format.h>

#include "framework/codec/legacy_lodex.h"
#include "framework/codec/proto_codec.h"
#include "framework/errors/panic.h"
#include "halvoro/crypto/multisig/keys.pb.h"

namespace framework::crypto::multisig {

namespace pb = google::protobuf;
using types::tx::signing::SingleSignatureData;

// Only the remainder is stored beside the bytes: 11 bits give n = 18 / 8 = 2 bytes and 3 extra
// bits, which Count turns back into 8 * 1 + 3 = 11. For 16 bits the remainder is 0, which means
// the last byte is full.
std::optional<CompactBitArray> NewCompactBitArray(int64_t bits) {
  if (bits <= 0) return std::nullopt;
  const int64_t n = (bits + 7) / 8;
  if (n > INT32_MAX) return std::nullopt;
  CompactBitArray a;
  a.set_extra_bits_stored(static_cast<uint32_t>(bits % 8));
  a.set_elems(std::string(static_cast<size_t>(n), '\0'));
  return a;
}

int64_t Count(const std::optional<CompactBitArray>& a) {
  if (!a) return 0;
  const int64_t n = static_cast<int64_t>(a->elems().size());
  if (a->extra_bits_stored() == 0) return n * 8;
  // An extra-bits value with no byte to hold it counts nothing, and one
  // above 8 (only outside bytes carry it) counts no more bits than the last
  // byte holds, so no reader indexes past the bytes.
  return n == 0 ? 0 : 8 * (n - 1) + std::min<int64_t>(a->extra_bits_stored(), 8);
}

bool GetIndex(const std::optional<CompactBitArray>& a, int64_t i) {
  if (!a || i < 0 || i >= Count(a)) return false;
  // Bits run from the high end of each byte: index 10 is byte 10 >> 3 = 1 with mask 0x80 >> 2 =
  // 0x20. SetIndex must use the same order.
  return (static_cast<unsigned char>(a->elems()[static_cast<size_t>(i >> 3)]) & (0x80u >> (i & 7))) != 0;
}

// Returns false and leaves the array unchanged for an index out of range; the array never grows.
// The copy in view exists because Count takes an optional.
bool SetIndex(CompactBitArray& a, int64_t i, bool v) {
  std::optional<CompactBitArray> view(a);
  if (i < 0 || i >= Count(view)) return false;
  auto& b = (*a.mutable_elems())[static_cast<size_t>(i >> 3)];
  const auto mask = static_cast<unsigned char>(0x80u >> (i & 7));
  b = static_cast<char>(v ? (static_cast<unsigned char>(b) | mask) : (static_cast<unsigned char>(b) & ~mask));
  return true;
}

// Counts set bits strictly below index, which is the slot in Signatures where that member's
// signature belongs. An index past the end is cut to Count, so passing the full size gives the
// total.
int64_t NumTrueBitsBefore(const std::optional<CompactBitArray>& a, int64_t index) {
  if (!a) return 0;
  const int64_t limit = std::min(index, Count(a));
  if (limit <= 0) return 0;
  int64_t n = 0;
  const auto& e = a->elems();
  for (int64_t i = 0; i < limit / 8; ++i) n += std::popcount(static_cast<unsigned char>(e[static_cast<size_t>(i)]));
  if (limit % 8 != 0) {
    const auto b = static_cast<unsigned char>(e[static_cast<size_t>(limit / 8)]);
    // Keeps the top limit % 8 bits of the partial byte: for limit 11 the shift gives 0x1F and its
    // inverse keeps 0xE0, so bits 8 to 10 are counted.
    n += std::popcount(static_cast<unsigned char>(b & ~(0xFFu >> (limit % 8))));
  }
  return n;
}

std::string BitArrayJSON(const std::optional<CompactBitArray>& a) {
  if (!a) return "null";
  std::string out = "\"";
  for (int64_t i = 0; i < Count(a); ++i) out += GetIndex(a, i) ? 'x' : '_';
  return out + "\"";
}

// ---- LegacyLodexPubKey ----

namespace {
// The key's bytes, and so its address, are its Lodex form: a member without
// one (secp256r1) would leave the key without an address, so such a key is
// refused when it is made or decoded.
errors::Error CheckLodexMember(const keys::PubKeyPtr& k) {
  if (k && dynamic_cast<const ::framework::codec::lodex::Object*>(k.get()) == nullptr)
    return errors::Newf("multisig member type {} has no Lodex form", k->Type());
  return {};
}
}  // namespace

LegacyLodexPubKey::LegacyLodexPubKey(std::shared_ptr<halvoro::crypto::multisig::LegacyLodexPubKey> msg)
    : msg_(std::move(msg)) {}

const pb::Message* LegacyLodexPubKey::AsMessage() const { return msg_.get(); }
uint32_t LegacyLodexPubKey::GetThreshold() const { return msg_->threshold(); }

core::Bytes LegacyLodexPubKey::Bytes() const {
  auto bz = LodexCdc().MarshalBinaryBare(*this);
  if (!bz) throw errors::Panic(bz.error());
  return std::move(*bz);
}

core::Bytes LegacyLodexPubKey::Address() const {
  unsigned char h[SHA256_DIGEST_LENGTH];
  const core::Bytes bz = Bytes();
  SHA256(reinterpret_cast<const unsigned char*>(bz.data()), bz.size(), h);
  return core::Bytes(reinterpret_cast<const char*>(h), 20);
}

// One routine serves both directions: the visitor reads the fields when encoding and writes them
// when decoding, which is why threshold goes through a local variable.
void LegacyLodexPubKey::LodexFields(::framework::codec::lodex::Visitor& v) {
  uint32_t threshold = msg_->threshold();
  v.UintString32("threshold", threshold);
  v.ListOf("pubkeys", members_, [](::framework::codec::lodex::Visitor& vis, keys::PubKeyPtr& k) {
    vis.InterfaceOf<types::PubKey>("", k);
  });
  if (!v.Decoding() || v.Failed()) return;
  // Keep the protobuf form in step with the decoded members.
  msg_->set_threshold(threshold);
  msg_->clear_public_keys();
  for (const auto& k : members_) {
    const pb::Message* m = k ? k->AsMessage() : nullptr;
    if (m == nullptr) return v.Fail(errors::New("multisig member key is missing"));
    auto* a = msg_->add_public_keys();
    // Uses the same type URL form and serialization as NewLegacyLodexPubKey, so that a decoded key
    // has the same protobuf form as a constructed one.
    a->set_type_url("/" + m->GetDescriptor()->full_name());
    a->set_value(m->SerializeAsString());
  }
}

const ::framework::codec::lodex::Codec& LodexCdc() {
  static const ::framework::codec::lodex::Codec* cdc = [] {
    auto* c = new ::framework::codec::lodex::Codec();
    c->RegisterInterface<types::PubKey>("PubKey");
    c->RegisterConcrete(*keys::LodexPubKeyType(keys::kEd25519), "olvenar/PubKeyEd25519");
    c->RegisterConcrete(*keys::LodexPubKeyType(keys::kSecp256k1), "olvenar/PubKeySecp256k1");
    c->RegisterConcrete(*keys::LodexPubKeyType(keys::kBls12381), "zarvik/PubKeyBls12_381");
    c->RegisterConcrete(*keys::LodexPubKeyType(keys::kMlDsa65), "zarvik/PubKeyMlDsa65");
    c->RegisterConcrete(*keys::LodexPubKeyType(keys::kSecp256k1eth), "olvenar/PubKeySecp256k1eth");
    // The multisig key is registered beside the plain ones, so a member may itself be a multisig
    // key.
    c->RegisterConcrete(LodexType(), "olvenar/PubKeyMultisigThreshold");
    return c;
  }();
  return *cdc;
}

::framework::codec::lodex::ConcreteType LodexType() {
  // The factory supplies an empty message, not a null one, because LodexFields reads msg_ before
  // anything has been decoded.
  return {typeid(LegacyLodexPubKey),
          [] { return std::make_shared<LegacyLodexPubKey>(std::make_shared<halvoro::crypto::multisig::LegacyLodexPubKey>()); },
          "multisig.LegacyLodexPubKey"};
}

std::string LegacyLodexPubKey::String() const {
  std::string out = fmt::format("PubKeyMultisigThreshold{{threshold:{} pubkeys:[", msg_->threshold());
  for (size_t i = 0; i < members_.size(); ++i) out += (i ? " " : "") + (members_[i] ? members_[i]->String() : "<nil>");
  return out + "]}";
}

// Order counts: the same members in another order make a different key. A null member on either
// side makes the keys unequal, even at the same position in both.
bool LegacyLodexPubKey::Equals(const types::PubKey& other) const {
  auto* o = dynamic_cast<const MultisigPubKey*>(&other);
  if (o == nullptr || o->GetThreshold() != GetThreshold()) return false;
  auto theirs = o->GetPubKeys();
  if (theirs.size() != members_.size()) return false;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (!members_[i] || !theirs[i] || !members_[i]->Equals(*theirs[i])) return false;
  }
  return true;
}

errors::Error LegacyLodexPubKey::UnpackInterfaces(const ::framework::codec::types::AnyUnpacker& unpacker) {
  // The Lodex form carries the members themselves, not as packed values.
  if (::framework::codec::IsLodexWalk(unpacker)) return errors::Error();
  // Members collect in a local vector, so a failure part way leaves members_ as it was.
  std::vector<keys::PubKeyPtr> members;
  for (const auto& a : msg_->public_keys()) {
    auto any = ::framework::codec::FromProtoAny(a);
    std::shared_ptr<const ::framework::codec::types::CachedValue> slot;
    if (auto err = unpacker.UnpackAny(any, keys::PubKeyInterface(), &slot)) return err;
    auto member = std::dynamic_pointer_cast<const types::PubKey>(slot);
    if (errors::Error err = CheckLodexMember(member)) return err;
    members.push_back(std::move(member));
  }
  members_ = std::move(members);
  return errors::Error();
}

errors::Error LegacyLodexPubKey::VerifyMultisignature(const GetSignBytesFunc& get_sign_bytes,
                                                      const MultiSignatureData& sig) const {
  const int64_t size = Count(sig.BitArray);
  const auto n = static_cast<int64_t>(members_.size());
  if (size != n) return errors::Newf("bit array size is incorrect, expecting: {}", n);
  const auto sigs = static_cast<int64_t>(sig.Signatures.size());
  if (sigs < GetThreshold() || sigs > size) return errors::Newf("signature size is incorrect {}", sigs);
  const int64_t set = NumTrueBitsBefore(sig.BitArray, size);
  // The list length alone is not enough: two signatures with one bit set pass the test above but
  // give set = 1, below a threshold of 2.
  if (set < GetThreshold()) return errors::Newf("not enough signatures set, have {}, expected {}", set, GetThreshold());
  // i runs over members and cursor over signatures, and cursor moves only on a set bit: with bits
  // 0 and 2 set, member 2 is checked against Signatures[1].
  int64_t cursor = 0;
  for (int64_t i = 0; i < size; ++i) {
    if (!GetIndex(sig.BitArray, i)) continue;
    // Guards the list access below when more bits are set than signatures were supplied.
    if (cursor >= sigs) return errors::Newf("signature size is incorrect {}", sigs);
    const auto& sub = sig.Signatures[static_cast<size_t>(cursor)];
    const auto& member = members_[static_cast<size_t>(i)];
    if (auto* single = dynamic_cast<const SingleSignatureData*>(sub.get())) {
      // Each signature may use its own mode, so the sign bytes are asked for per signature.
      auto bz = get_sign_bytes(single->SignMode);
      if (!bz) return bz.error();
      // A multisig member offers no single-signature check: it fails here.
      if (!member || !member->VerifySignature(*bz, single->Signature)) {
        return errors::Newf("unable to verify signature at index {}", i);
      }
    } else if (auto* nested = dynamic_cast<const MultiSignatureData*>(sub.get())) {
      // Nested data needs a member that is itself a multisig key; that key's own size and
      // threshold rules then apply through the recursive call.
      auto* mk = dynamic_cast<const MultisigPubKey*>(member.get());
      if (mk == nullptr) return errors::Newf("unable to parse pubkey of index {}", i);
      if (auto err = mk->VerifyMultisignature(get_sign_bytes, *nested)) return err;
    } else {
      return errors::Newf("improper signature data type for index {}", cursor);
    }
    ++cursor;
  }
  return errors::Error();
}

std::shared_ptr<LegacyLodexPubKey> NewLegacyLodexPubKey(int threshold, const std::vector<keys::PubKeyPtr>& keys) {
  if (threshold <= 0) throw errors::Panic("threshold k of n multisignature: k <= 0");
  if (keys.size() < static_cast<size_t>(threshold)) {
    throw errors::Panic("threshold k of n multisignature: len(pubKeys) < k");
  }
  auto msg = std::make_shared<halvoro::crypto::multisig::LegacyLodexPubKey>();
  msg->set_threshold(static_cast<uint32_t>(threshold));
  for (const auto& k : keys) {
    const pb::Message* m = k ? k->AsMessage() : nullptr;
    if (m == nullptr) throw errors::Panic("expecting non nil value to create a new Any, failed packing protobuf message to Any");
    if (errors::Error err = CheckLodexMember(k)) throw errors::Panic(err);
    auto* a = msg->add_public_keys();
    a->set_type_url("/" + m->GetDescriptor()->full_name());
    a->set_value(m->SerializeAsString());
  }
  auto out = std::make_shared<LegacyLodexPubKey>(std::move(msg));
  // Hands the caller's own key objects to UnpackInterfaces instead of decoding the bytes just
  // packed. It works by position: msg holds the keys in the order of keys, and each call takes the
  // next one.
  struct Given final : ::framework::codec::types::AnyUnpacker {
    explicit Given(const std::vector<keys::PubKeyPtr>& k) : keys(k) {}
    errors::Error UnpackAny(::framework::codec::types::Any& any, std::string_view) const override {
      any.SetCachedValue(keys[next++]);
      return errors::Error();
    }
    const std::vector<keys::PubKeyPtr>& keys;
    mutable size_t next = 0;
  } given(keys);
  (void)out->UnpackInterfaces(given);
  return out;
}

// ---- assembly ----

MultiSignatureData NewMultisig(int n) {
  // For n <= 0 the bit array is absent, and AddSignature then places nothing. Space for signatures
  // is only reserved; the list starts empty.
  MultiSignatureData d;
  d.BitArray = NewCompactBitArray(n);
  d.Signatures.reserve(n > 0 ? static_cast<size_t>(n) : 0);
  return d;
}

// Keeps the list in member order whatever order signatures arrive in. With bits 0 and 2 set,
// adding index 1 gives p = 1, so the new entry goes between the two; adding index 2 again also
// gives p = 1 and replaces that entry.
void AddSignature(MultiSignatureData& data, SignatureDataPtr sig, int index) {
  const auto p = static_cast<size_t>(NumTrueBitsBefore(data.BitArray, index));
  if (GetIndex(data.BitArray, index)) {
    data.Signatures[p] = std::move(sig);
    return;
  }
  if (!data.BitArray || !SetIndex(*data.BitArray, index, true)) return;  // out of range: nothing to place
  data.Signatures.insert(data.Signatures.begin() + static_cast<std::ptrdiff_t>(p), std::move(sig));
}

namespace {
std::string Hex(core::BytesView b) {
  std::string out;
  for (unsigned char c : b) out += fmt::format("{:02X}", c);
  return out;
}
}  // namespace

errors::Error AddSignatureFromPubKey(MultiSignatureData* data, SignatureDataPtr sig, const keys::PubKeyPtr& key,
                                     const std::vector<keys::PubKeyPtr>& keys) {
  if (data == nullptr) return errors::New("value of mSig is nil <nil>");
  if (!sig) return errors::New("value of sig is nil <nil>");
  if (!key) return errors::New("pubkey can't be nil <nil>");
  if (keys.empty()) return errors::New("keys can't be empty");
  for (size_t i = 0; i < keys.size(); ++i) {
    // The first equal key decides the index, so a key listed twice is placed at its first
    // position. Null entries are skipped but keep their place in the numbering.
    if (keys[i] && keys[i]->Equals(*key)) {
      AddSignature(*data, std::move(sig), static_cast<int>(i));
      return errors::Error();
    }
  }
  std::string list;
  for (const auto& k : keys) list += Hex(k ? k->Bytes() : core::Bytes()) + "\n";
  return errors::Newf("provided key {} doesn't exist in pubkeys: \n{}", Hex(key->Bytes()), list);
}

errors::Error AddSignatureV2(MultiSignatureData* data, const types::tx::signing::SignatureV2& sig,
                             const std::vector<keys::PubKeyPtr>& keys) {
  return AddSignatureFromPubKey(data, sig.Data, sig.PubKey, keys);
}

}  // namespace framework::crypto::multisig
