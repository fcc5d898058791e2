/*
 * Describes the legacy transaction, its fee and its signatures to the Lodex codec, and turns
 * legacy signatures into the newer signature data. The LodexFields methods serve binary and JSON,
 * encoding and decoding, through one visitor. GetSignaturesV2 takes the signatures in order
 * through StdSignatureToSignatureV2 to PubKeySigToSigData, which calls itself for the members of a
 * multisig key. The member functions that need a codec use the global legacy one, while the free
 * conversion functions take theirs from the caller.
 */
#include "framework/x/auth/migrations/legacytx/stdtx.h"

#include <fmt/format.h>

#include "framework/codec/legacy/legacy.h"
#include "framework/crypto/multisig/multisig.h"
#include "framework/errors/panic.h"
#include "framework/math/legacy_dec.h"
#include "framework/types/coin_lodex.h"

namespace framework::x::auth::migrations::legacytx {

namespace lodex = codec::lodex;
namespace sig = ::framework::types::tx::signing;

namespace {

struct BitArrayForm final : lodex::Object {
  uint32_t ExtraBitsStored = 0;
  core::Bytes Elems;
  // The visitor calls carry no field numbers; their order supplies them. In encoded form 08
  // therefore leads extra_bits_stored and 12 leads elems, and moving a line would change the
  // bytes.
  void LodexFields(lodex::Visitor& v) override {
    v.Uint32("extra_bits_stored", ExtraBitsStored);
    v.Bytes("elems", Elems);
  }
};

// The legacy multisignature: 1 the signers' bit array, 2 the signatures.
struct LodexMultisignature final : lodex::Object {
  BitArrayForm BitArray;
  std::vector<core::Bytes> Sigs;
  void LodexFields(lodex::Visitor& v) override {
    v.Record("bit_array", BitArray);
    v.ListOf("sigs", Sigs, [](lodex::Visitor& vis, core::Bytes& b) { vis.Bytes("", b); });
  }
};

std::string QuoteIfNumeric(const std::string& s) {
  // YAML would read these back as numbers.
  const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  // Upper-case hex can look like an exponent: the bytes 12 E5 print as 12E5, which has digits on
  // both sides of a single E and so is quoted. 1E and E5 lack one side and stay plain, as does
  // AB01.
  const size_t e = s.find('E');
  const bool exp = e != std::string::npos && e > 0 && e + 1 < s.size() &&
                   s.find_first_not_of("0123456789", 0) == e && s.find_first_not_of("0123456789", e + 1) == std::string::npos;
  return (s.empty() || digits || exp) ? "\"" + s + "\"" : s;
}

}  // namespace

// ---- StdFee ----

void StdFee::LodexFields(lodex::Visitor& v) {
  ::framework::types::VisitCoinsLodex(v, "amount", Amount, &AmountNull);
  v.Uint64("gas", Gas);
  v.String("payer", Payer, /*omit_empty=*/true);
  v.String("granter", Granter, /*omit_empty=*/true);
}

std::string StdFee::Bytes() const {
  StdFee f = *this;
  // The flag is changed on a copy, so the method can stay const and a fee whose amount is null
  // still encodes as null when it is marshalled itself.
  if (f.Amount.empty()) f.AmountNull = false;
  return codec::legacy::Cdc().MustMarshalJSON(f);
}

::framework::types::DecCoins StdFee::GasPrices() const {
  ::framework::types::DecCoins amount;
  for (const auto& c : Amount) amount.push_back(::framework::types::NewDecCoinFromCoin(c));
  // The divisor is built from a signed 64-bit value, so a gas of 2^63 or more would turn negative
  // in the cast. For 10 atom and a gas of 4 the price is 2.5 atom.
  if (Gas > static_cast<uint64_t>(INT64_MAX)) throw errors::Panic("gas does not fit a decimal");
  return amount.QuoDec(math::LegacyNewDec(static_cast<int64_t>(Gas)));
}

// ---- StdSignature ----

void StdSignature::LodexFields(lodex::Visitor& v) {
  v.InterfaceOf<::framework::types::PubKey>("pub_key", PubKey);
  v.Bytes("signature", Signature);
}

errors::Error StdSignature::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  // dynamic_cast of a null pointer gives null, so an absent key, like a key with nothing to
  // unpack, falls through to success.
  if (auto* u = dynamic_cast<const codec::types::UnpackInterfacesMessage*>(PubKey.get())) {
    // Keys are filled once when decoded; unpacking only completes them.
    return const_cast<codec::types::UnpackInterfacesMessage*>(u)->UnpackInterfaces(unpacker);
  }
  return {};
}

std::string StdSignature::String() const { return PubKey ? PubKey->String() : "<nil>"; }

std::string StdSignature::MarshalYAML() const {
  return "pub_key: " + QuoteIfNumeric(PubKey ? PubKey->String() : "") + "\nsignature: " +
         QuoteIfNumeric(core::HexUpper(Signature)) + "\n";
}

// ---- StdTx ----

void StdTx::LodexFields(lodex::Visitor& v) {
  // The null flags let an empty list be written either as JSON null or as [], so a decoded
  // transaction can be encoded again in the form it came in.
  v.ListOf("msg", Msgs, [](lodex::Visitor& vis, lodex::ObjectPtr& m) { vis.InterfaceOf<lodex::Object>("", m); }, &MsgsNull);
  v.Record("fee", Fee);
  v.ListOf("signatures", Signatures, [](lodex::Visitor& vis, StdSignature& s) { vis.Record("", s); }, &SignaturesNull);
  v.String("memo", Memo);
  v.Uint64("timeout_height", TimeoutHeight);
}

errors::Error StdTx::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  for (const auto& m : Msgs) {
    if (auto* u = dynamic_cast<const codec::types::UnpackInterfacesMessage*>(m.get())) {
      if (auto err = const_cast<codec::types::UnpackInterfacesMessage*>(u)->UnpackInterfaces(unpacker)) return err;
    }
  }
  for (auto& s : Signatures) {
    if (auto err = s.UnpackInterfaces(unpacker)) return err;
  }
  return {};
}

std::vector<core::Bytes> StdTx::GetSignatures() const {
  std::vector<core::Bytes> out;
  out.reserve(Signatures.size());
  for (const auto& s : Signatures) out.push_back(s.Signature);
  return out;
}

std::vector<PubKeyPtr> StdTx::GetPubKeys() const {
  std::vector<PubKeyPtr> out;
  out.reserve(Signatures.size());
  for (const auto& s : Signatures) out.push_back(s.PubKey);
  return out;
}

errors::Result<std::vector<sig::SignatureV2>> StdTx::GetSignaturesV2() const {
  std::vector<sig::SignatureV2> out;
  out.reserve(Signatures.size());
  for (const auto& s : Signatures) {
    auto v2 = StdSignatureToSignatureV2(codec::legacy::Cdc(), s);
    if (!v2) return errors::Fail(errors::Wrapf(v2.error(), "Unable to convert signature {} to V2", s.String()));
    out.push_back(std::move(*v2));
  }
  return out;
}

codec::types::Any StdTx::AsAny() const {
  // The Any holds a copy, so later changes to this transaction's own fields do not reach it; the
  // public keys are shared through their pointers.
  return codec::types::UnsafePackAny(std::make_shared<StdTx>(*this));
}

void RegisterLegacyLodexCodec(codec::LegacyLodex& cdc) {
  cdc.RegisterConcrete(lodex::Concrete<StdTx>("legacytx.StdTx"), "halvoro-sdk/StdTx");
}

// ---- signatures ----

errors::Result<sig::SignatureV2> StdSignatureToSignatureV2(const codec::LegacyLodex& cdc, const StdSignature& s) {
  auto data = PubKeySigToSigData(cdc, s.PubKey, s.Signature);
  if (!data) return errors::Fail(data.error());
  // The legacy signature record has no sequence field, so the new one is filled with 0.
  return sig::SignatureV2{s.PubKey, std::move(*data), 0};
}

errors::Result<sig::SignatureDataPtr> PubKeySigToSigData(const codec::LegacyLodex& cdc, const PubKeyPtr& key,
                                                        core::BytesView sigbz) {
  // A key that is absent or not a multisig takes the single-signature path, with the bytes copied
  // out of the view unchanged. For a multisig, the recursion below goes as deep as the key is
  // nested, whatever the signature bytes hold.
  const auto* mk = dynamic_cast<const crypto::multisig::MultisigPubKey*>(key.get());
  if (mk == nullptr) {
    return sig::SignatureDataPtr(
        std::make_shared<sig::SingleSignatureData>(sig::SignMode::SIGN_MODE_LEGACY_LODEX_JSON, core::Bytes(sigbz)));
  }
  LodexMultisignature ms;
  if (auto err = cdc.Unmarshal(sigbz, ms)) return errors::Fail(err);

  std::optional<sig::CompactBitArray> bits;
  // Both fields at zero are treated as no bit array at all, and bits stays without a value.
  if (!ms.BitArray.Elems.empty() || ms.BitArray.ExtraBitsStored != 0) {
    // Extra bits count the used bits of the last byte, with 0 for a full byte, so 7 is the largest
    // valid value. The check comes before the array is built, because the bit count is derived
    // from this field.
    if (ms.BitArray.ExtraBitsStored > 7) {
      return errors::Fail(errors::Newf("invalid multisignature bit array: {} extra bits stored", ms.BitArray.ExtraBitsStored));
    }
    sig::CompactBitArray a;
    a.set_extra_bits_stored(ms.BitArray.ExtraBitsStored);
    a.set_elems(ms.BitArray.Elems);
    bits = std::move(a);
  }
  const auto members = mk->GetPubKeys();
  const int64_t count = crypto::multisig::Count(bits);
  // The loop indexes members by bit position, so the array may not be longer than the key list; a
  // shorter one is accepted.
  if (count > static_cast<int64_t>(members.size())) {
    return errors::Fail(errors::Newf("multisignature bit array has {} bits for {} keys", count, members.size()));
  }
  auto out = std::make_shared<sig::MultiSignatureData>(crypto::multisig::NewMultisig(static_cast<int>(count)));
  // Signatures are packed while bits may have gaps, so two indexes run: i over bits and members,
  // next over signatures. With three bits 101, bit 0 pairs member 0 with signature 0, bit 1 is
  // skipped without moving next, and bit 2 pairs member 2 with signature 1. Using i for both would
  // pair the wrong signature with a key after the first gap.
  size_t next = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (!crypto::multisig::GetIndex(bits, i)) continue;
    if (next >= ms.Sigs.size()) {
      return errors::Fail(errors::Newf("multisignature has {} signatures for more set bits", ms.Sigs.size()));
    }
    auto sub = PubKeySigToSigData(cdc, members[static_cast<size_t>(i)], ms.Sigs[next]);
    if (!sub) return errors::Fail(errors::Wrapf(sub.error(), "Unable to convert Signature to SigData {}", next));
    crypto::multisig::AddSignature(*out, std::move(*sub), static_cast<int>(i));
    ++next;
  }
  return sig::SignatureDataPtr(std::move(out));
}

}  // namespace framework::x::auth::migrations::legacytx
