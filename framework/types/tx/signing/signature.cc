/*
 * Converts the in-memory signature tree to and from two protobuf forms. In one, the modes and the
 * raw bytes travel apart and are matched by position at each level, so their order and count must
 * agree; in the other, a descriptor keeps each mode beside its signature. All four conversions
 * treat a single signature as a leaf and call themselves for each member of a multi signature.
 * Only ModeInfoAndSigToSignatureData returns bad input as an error; the other three throw
 * errors::Panic.
 */
#include "framework/types/tx/signing/signature.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "halvoro/tx/v1beta1/tx.pb.h"

namespace framework::types::tx::signing {

namespace txpb = halvoro::tx::v1beta1;
using halvoro::crypto::multisig::v1beta1::MultiSignature;

std::string SignModeName(int mode) {
  // The check comes first because protobuf gives an empty name for a number outside the
  // enumeration, and error texts need something to print.
  if (halvoro::tx::signing::v1beta1::SignMode_IsValid(mode)) {
    return halvoro::tx::signing::v1beta1::SignMode_Name(static_cast<SignMode>(mode));
  }
  return std::to_string(mode);
}

std::pair<std::optional<txpb::ModeInfo>, core::Bytes> SignatureDataToModeInfoAndSig(const SignatureDataPtr& data) {
  if (!data) return {std::nullopt, core::Bytes()};
  if (auto* s = dynamic_cast<const SingleSignatureData*>(data.get())) {
    txpb::ModeInfo mi;
    mi.mutable_single()->set_mode(s->SignMode);
    return {std::move(mi), s->Signature};
  }
  if (auto* m = dynamic_cast<const MultiSignatureData*>(data.get())) {
    txpb::ModeInfo mi;
    auto* multi = mi.mutable_multi();
    if (m->BitArray) *multi->mutable_bitarray() = *m->BitArray;
    MultiSignature ms;
    // A nested multi signature becomes one entry holding its own encoded MultiSignature. For {A,
    // {B, C}} the outer list has two entries, and the second is the encoding of B and C.
    for (const auto& sub : m->Signatures) {
      auto [sub_mi, sub_sig] = SignatureDataToModeInfoAndSig(sub);
      // An entry is added even when the member is absent, so mode infos and signatures keep the
      // same length and index. That empty entry has no kind set, so ModeInfoAndSigToSignatureData
      // refuses it on the way back.
      auto* added = multi->add_mode_infos();
      if (sub_mi) *added = std::move(*sub_mi);
      ms.add_signatures(std::move(sub_sig));
    }
    core::Bytes bz;
    if (!ms.SerializeToString(&bz)) throw errors::Panic("failed to marshal MultiSignature");
    return {std::move(mi), std::move(bz)};
  }
  throw errors::Panic(fmt::format("unexpected signature data type {}", data->TypeName()));
}

errors::Result<SignatureDataPtr> ModeInfoAndSigToSignatureData(const txpb::ModeInfo& mi, core::BytesView sig) {
  switch (mi.sum_case()) {
    case txpb::ModeInfo::kSingle:
      return SignatureDataPtr(std::make_shared<SingleSignatureData>(mi.single().mode(), core::Bytes(sig)));
    case txpb::ModeInfo::kMulti: {
      MultiSignature ms;
      // ParseFromArray takes an int length, so the size must be tested before the cast narrows it.
      if (sig.size() > INT32_MAX || !ms.ParseFromArray(sig.data(), static_cast<int>(sig.size()))) {
        return errors::Fail(errors::New("unable to decode MultiSignature"));
      }
      // Protobuf parses undeclared fields without failing and merely keeps them. Without this
      // check, differing bytes could yield the same signature data. The recursion repeats it for
      // each nested MultiSignature.
      if (!ms.GetReflection()->GetUnknownFields(ms).empty()) {
        return errors::Fail(errors::New("rejecting unrecognized fields found in MultiSignature"));
      }
      const auto& infos = mi.multi().mode_infos();
      // The loop below indexes both lists with one counter, so this must come first. Three mode
      // infos with two signatures end here.
      if (infos.size() != ms.signatures_size()) {
        return errors::Fail(errors::Newf("expected {} multisig signatures, got {}", infos.size(), ms.signatures_size()));
      }
      auto out = std::make_shared<MultiSignatureData>();
      if (mi.multi().has_bitarray()) out->BitArray = mi.multi().bitarray();
      for (int i = 0; i < infos.size(); ++i) {
        auto sub = ModeInfoAndSigToSignatureData(infos[i], ms.signatures(i));
        if (!sub) return sub;
        out->Signatures.push_back(std::move(*sub));
      }
      return SignatureDataPtr(std::move(out));
    }
    default:
      // Outside bytes reach this: an error, never an abort.
      return errors::Fail(errors::New("unexpected ModeInfo data type <nil>"));
  }
}

DescriptorData SignatureDataToProto(const SignatureDataPtr& data) {
  DescriptorData out;
  // A dynamic_cast of a null pointer gives null, so absent data falls through both branches to the
  // throw at the end, which tests for null before asking for a type name.
  if (auto* s = dynamic_cast<const SingleSignatureData*>(data.get())) {
    out.mutable_single()->set_mode(s->SignMode);
    out.mutable_single()->set_signature(s->Signature);
    return out;
  }
  if (auto* m = dynamic_cast<const MultiSignatureData*>(data.get())) {
    auto* multi = out.mutable_multi();
    if (m->BitArray) *multi->mutable_bitarray() = *m->BitArray;
    for (const auto& sub : m->Signatures) *multi->add_signatures() = SignatureDataToProto(sub);
    return out;
  }
  throw errors::Panic(fmt::format("unexpected case {}", data ? data->TypeName() : std::string("<nil>")));
}

SignatureDataPtr SignatureDataFromProto(const DescriptorData& d) {
  if (d.has_single()) return std::make_shared<SingleSignatureData>(d.single().mode(), d.single().signature());
  if (d.has_multi()) {
    auto out = std::make_shared<MultiSignatureData>();
    // The presence of the bit array is carried over, not just its content, so an absent array
    // stays distinct from an empty one.
    if (d.multi().has_bitarray()) out->BitArray = d.multi().bitarray();
    for (const auto& sub : d.multi().signatures()) out->Signatures.push_back(SignatureDataFromProto(sub));
    return out;
  }
  throw errors::Panic(fmt::format("unexpected case {}", d.ShortDebugString()));
}

}  // namespace framework::types::tx::signing
