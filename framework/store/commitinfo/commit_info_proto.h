// Conversions between the commit records and their protobuf messages.
// Included only where the protobuf types are needed.
#ifndef FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_PROTO_H_
#define FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_PROTO_H_

#include "framework/store/commitinfo/commit_info.h"
#include "halvoro/store/v1beta1/commit_info.pb.h"
#include "olvenar/crypto/proof.pb.h"

namespace framework::store::commitinfo {

// Every store info, its commit id and the timestamp are always written.
halvoro::store::v1beta1::CommitInfo ToProto(const CommitInfo& ci);
halvoro::store::v1beta1::StoreInfo ToProto(const StoreInfo& si);
halvoro::store::v1beta1::CommitID ToProto(const types::CommitID& id);
olvenar::crypto::ProofOp ToProto(const ProofOp& op);

// An invalid timestamp fails with "invalid commit info timestamp".
Result<CommitInfo> FromProto(const halvoro::store::v1beta1::CommitInfo& pb);
types::CommitID FromProto(const halvoro::store::v1beta1::CommitID& pb);
ProofOp FromProto(const olvenar::crypto::ProofOp& pb);

}  // namespace framework::store::commitinfo

#endif  // FRAMEWORK_STORE_COMMITINFO_COMMIT_INFO_PROTO_H_
