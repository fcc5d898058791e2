/*
 * Reads key entries stored in the older Lodex form and turns them into Records.
 * UnMarshalLegacyInfo checks the length prefix, decodes the rest through the shared legacy codec
 * and refuses an entry without a public key; ConvertFromLegacyInfo then picks the record
 * constructor by kind. The LodexFields methods describe each kind's layout to a visitor. The codec
 * has to know the types before it decodes, so the code here reaches it through LegacyCdc, which
 * registers them once.
 */
#include "framework/crypto/keyring/legacy.h"

#include <mutex>

#include "framework/codec/legacy/legacy.h"
#include "framework/crypto/ledger/ledger.h"
#include "framework/crypto/multisig/multisig.h"

namespace framework::crypto::keyring {
namespace {

// Both the start-up initialiser below and the decoding functions come through here. call_once
// makes the first caller register the types and others wait until that is done.
const ::framework::codec::lodex::Codec& LegacyCdc() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterLegacyLodexCodec(::framework::codec::legacy::Cdc()); });
  return *::framework::codec::legacy::Cdc().Lodex;
}

// Registered while the program starts, before any thread reads the codec.
[[maybe_unused]] const ::framework::codec::lodex::Codec& g_registered = LegacyCdc();

// The path is visited through a wrapper object and copied back only after a successful decode, so
// encoding or a failed decode leaves the caller's path as it was.
void PathField(::framework::codec::lodex::Visitor& v, hd::BIP44Params& path) {
  ledger::BIP44ParamsLodex p(path);
  v.Record("path", p);
  if (v.Decoding() && !v.Failed()) path = p.params;
}

}  // namespace

// Without a public key the result is an empty address, not an error.
types::AccAddress LegacyInfo::GetAddress() const {
  keys::PubKeyPtr pub = GetPubKey();
  return pub ? types::AccAddress(pub->Address()) : types::AccAddress();
}

// Fields are given by name and order alone, with no numbers, so keep both unchanged for entries
// already stored.
void LegacyLocalInfo::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.String("name", Name);
  v.InterfaceOf<types::PubKey>("pubkey", PubKey);
  v.String("privkey.armor", PrivKeyArmor);
  v.String("algo", Algo);
}

void LegacyLedgerInfo::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.String("name", Name);
  v.InterfaceOf<types::PubKey>("pubkey", PubKey);
  PathField(v, Path);
  v.String("algo", Algo);
}

void LegacyOfflineInfo::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.String("name", Name);
  v.InterfaceOf<types::PubKey>("pubkey", PubKey);
  v.String("algo", Algo);
}

void LegacyMultiInfo::LodexFields(::framework::codec::lodex::Visitor& v) {
  v.String("name", Name);
  v.InterfaceOf<types::PubKey>("pubkey", PubKey);
  v.Uint64("threshold", Threshold);
  v.ListOf("pubkeys", PubKeys, [](::framework::codec::lodex::Visitor& vis, MultisigPubKeyInfo& m) {
    // MultisigPubKeyInfo is a plain struct, while Record takes an Object. This wrapper holds a
    // reference, so decoding writes straight into the list element.
    struct Member final : ::framework::codec::lodex::Object {
      explicit Member(MultisigPubKeyInfo& i) : info(i) {}
      void LodexFields(::framework::codec::lodex::Visitor& w) override {
        w.InterfaceOf<types::PubKey>("pubkey", info.PubKey);
        w.Uint64("weight", info.Weight);
      }
      MultisigPubKeyInfo& info;
    } member(m);
    vis.Record("", member);
  });
}

// Registers the info kinds and the path type only. The public and private key types met while
// decoding must get into the codec by other means.
void RegisterLegacyLodexCodec(::framework::codec::LegacyLodex& cdc) {
  cdc.RegisterInterface<LegacyInfo>("LegacyInfo");
  cdc.RegisterConcrete(::framework::codec::lodex::Concrete<ledger::BIP44ParamsLodex>("hd.BIP44Params"), "crypto/keys/hd/BIP44Params");
  cdc.RegisterConcrete(::framework::codec::lodex::Concrete<LegacyLocalInfo>("keyring.legacyLocalInfo"), "crypto/keys/localInfo");
  cdc.RegisterConcrete(::framework::codec::lodex::Concrete<LegacyLedgerInfo>("keyring.legacyLedgerInfo"), "crypto/keys/ledgerInfo");
  cdc.RegisterConcrete(::framework::codec::lodex::Concrete<LegacyOfflineInfo>("keyring.legacyOfflineInfo"), "crypto/keys/offlineInfo");
  cdc.RegisterConcrete(::framework::codec::lodex::Concrete<LegacyMultiInfo>("keyring.LegacyMultiInfo"), "crypto/keys/multiInfo");
}

errors::Result<std::shared_ptr<LegacyInfo>> UnMarshalLegacyInfo(core::BytesView bz) {
  uint64_t n = 0;
  size_t i = 0;
  // Reads the length seven bits at a time, lowest group first, until a byte has its top bit clear.
  // For example 0xAC 0x02 gives 44 + (2 << 7) = 300, so exactly 300 bytes must follow.
  for (int shift = 0;; shift += 7) {
    // Empty or cut-off input ends here, and so does a prefix longer than ten bytes, since the
    // eleventh would have shift 70.
    if (i >= bz.size() || shift > 63) return errors::Fail(errors::New("EOF"));
    const auto c = static_cast<uint8_t>(bz[i++]);
    n |= static_cast<uint64_t>(c & 0x7f) << shift;
    if (!(c & 0x80)) break;
  }
  if (n != bz.size() - i) {
    return errors::Fail(errors::Newf("lodex: binary length prefix {} does not match the {} bytes that follow", n,
                                     bz.size() - i));
  }
  auto v = LegacyCdc().UnmarshalBinaryBareInterface(bz.substr(i));
  if (!v) return errors::Fail(v.error());
  auto info = std::dynamic_pointer_cast<LegacyInfo>(*v);
  if (!info) return errors::Fail(errors::New("decoded value is not a legacy key info"));
  // A multi entry with no key at all also fails here, because dynamic_cast of a null pointer gives
  // null; the check below covers the other kinds.
  if (info->GetType() == KeyType::kMulti &&
      dynamic_cast<const multisig::LegacyLodexPubKey*>(info->GetPubKey().get()) == nullptr) {
    return errors::Fail(errors::New("legacy multi info does not hold a multisig public key"));
  }
  if (!info->GetPubKey()) return errors::Fail(errors::New("legacy key info holds no public key"));
  return info;
}

errors::Result<Record> ConvertFromLegacyInfo(const LegacyInfo* info) {
  if (info == nullptr) return errors::Fail(errors::Wrap(ErrLegacyToRecord(), "info is nil"));
  std::string name = info->GetName();
  keys::PubKeyPtr pub = info->GetPubKey();
  switch (info->GetType()) {
    case KeyType::kLocal: {
      const auto* local = dynamic_cast<const LegacyLocalInfo*>(info);
      // Without private key bytes no local record can be built, so such an entry fails instead of
      // becoming an offline one.
      if (local == nullptr || local->PrivKeyArmor.empty()) return errors::Fail(errors::New("private key not available"));
      auto v = LegacyCdc().UnmarshalBinaryBareInterface(local->PrivKeyArmor);
      if (!v) return errors::Fail(v.error());
      // The decoded object is viewed as const first, because the cast aims at a const PrivKey; the
      // result shares ownership with it.
      auto priv = std::dynamic_pointer_cast<const keys::PrivKey>(std::shared_ptr<const ::framework::codec::lodex::Object>(*v));
      if (!priv) return errors::Fail(errors::New("decoded value is not a private key"));
      return NewLocalRecord(std::move(name), std::move(priv), std::move(pub));
    }
    case KeyType::kLedger: {
      auto path = info->GetPath();
      if (!path) return errors::Fail(path.error());
      return NewLedgerRecord(std::move(name), std::move(pub), *path);
    }
    case KeyType::kOffline: return NewOfflineRecord(std::move(name), std::move(pub));
    case KeyType::kMulti: return NewMultiRecord(std::move(name), std::move(pub));
  }
  // Reached only when GetType returns a value outside the four cases.
  return errors::Fail(ErrUnknownLegacyType());
}

}  // namespace framework::crypto::keyring
