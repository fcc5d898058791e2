// The in-memory model of signatures: single and multi signature data,
// SignatureV2, and the two encodings (mode info plus raw bytes inside a
// transaction; signature descriptors in signature files).
#ifndef FRAMEWORK_TYPES_TX_SIGNING_SIGNATURE_H_
#define FRAMEWORK_TYPES_TX_SIGNING_SIGNATURE_H_

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/errors/result.h"
#include "framework/types/pubkey.h"
#include "halvoro/crypto/multisig/v1beta1/multisig.pb.h"
#include "halvoro/tx/signing/v1beta1/signing.pb.h"

namespace halvoro::tx::v1beta1 {
class ModeInfo;
}  // namespace halvoro::tx::v1beta1

namespace framework::types::tx::signing {

// The application form of the sign-mode enumeration.
using SignMode = halvoro::tx::signing::v1beta1::SignMode;
using CompactBitArray = halvoro::crypto::multisig::v1beta1::CompactBitArray;

// The name of a mode, or its number when it has none.
std::string SignModeName(int mode);

class SignatureData {
 public:
  virtual ~SignatureData() = default;
  // The kind's name as error texts print it.
  virtual std::string TypeName() const = 0;
};
using SignatureDataPtr = std::shared_ptr<const SignatureData>;

class SingleSignatureData final : public SignatureData {
 public:
  SingleSignatureData(::framework::types::tx::signing::SignMode mode, core::Bytes sig) : SignMode(mode), Signature(std::move(sig)) {}
  std::string TypeName() const override { return "*signing.SingleSignatureData"; }
  ::framework::types::tx::signing::SignMode SignMode;
  core::Bytes Signature;
};

class MultiSignatureData final : public SignatureData {
 public:
  std::string TypeName() const override { return "*signing.MultiSignatureData"; }
  std::optional<CompactBitArray> BitArray;  // absent: no array
  std::vector<SignatureDataPtr> Signatures;
};

struct SignatureV2 {
  std::shared_ptr<const ::framework::types::PubKey> PubKey;  // may be absent
  SignatureDataPtr Data;                 // may be absent
  uint64_t Sequence = 0;
};

// Absent data: no mode info, empty bytes. Multi data: the bytes are a
// MultiSignature of the converted sub-signatures.
std::pair<std::optional<halvoro::tx::v1beta1::ModeInfo>, core::Bytes> SignatureDataToModeInfoAndSig(
    const SignatureDataPtr& data);
// Refuses a MultiSignature with undeclared fields ("rejecting unrecognized
// fields found in MultiSignature") and a count that differs from the mode
// infos ("expected %d multisig signatures, got %d"). A mode info with no
// kind set is refused as an error (it comes from outside bytes).
errors::Result<SignatureDataPtr> ModeInfoAndSigToSignatureData(const halvoro::tx::v1beta1::ModeInfo& mi,
                                                               core::BytesView sig);

using DescriptorData = halvoro::tx::signing::v1beta1::SignatureDescriptor::Data;
// One to one; absent data or an unset sum panic with "unexpected case %+v".
DescriptorData SignatureDataToProto(const SignatureDataPtr& data);
SignatureDataPtr SignatureDataFromProto(const DescriptorData& d);

}  // namespace framework::types::tx::signing

#endif  // FRAMEWORK_TYPES_TX_SIGNING_SIGNATURE_H_
