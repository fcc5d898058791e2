// What the engine reads from the application's answers: the result tests,
// the names of the enumerations, and the JSON forms of the five records that
// RPC clients see (ResponseCheckTx, ExecTxResult, ResponseQuery,
// ResponseCommit, EventAttribute).
#ifndef ENGINE_ACI_TYPES_TYPES_H_
#define ENGINE_ACI_TYPES_TYPES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "engine/aci/types/fwd.h"
#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace engine::aci::types {

// Code 0 is success.
bool IsOK(const olvenar::aci::ResponseCheckTx& r);
bool IsOK(const olvenar::aci::ExecTxResult& r);
bool IsOK(const olvenar::aci::ResponseQuery& r);
bool IsErr(const olvenar::aci::ResponseCheckTx& r);
bool IsErr(const olvenar::aci::ExecTxResult& r);
bool IsErr(const olvenar::aci::ResponseQuery& r);

// Status ACCEPT (1), and status UNKNOWN (0).
bool IsAccepted(const olvenar::aci::ResponseProcessProposal& r);
bool IsAccepted(const olvenar::aci::ResponseVerifyVoteExtension& r);
bool IsStatusUnknown(const olvenar::aci::ResponseProcessProposal& r);
bool IsStatusUnknown(const olvenar::aci::ResponseVerifyVoteExtension& r);

// The enumerations' names by number and numbers by name, exactly the names
// the records declare (status 0 is "UNKNOWN").
using EnumNames = std::map<int32_t, std::string>;
using EnumValues = std::map<std::string, int32_t, std::less<>>;
const EnumNames& CheckTxType_name();
const EnumValues& CheckTxType_value();
const EnumNames& MisbehaviorType_name();
const EnumValues& MisbehaviorType_value();
const EnumNames& ResponseOfferSnapshot_Result_name();
const EnumValues& ResponseOfferSnapshot_Result_value();
const EnumNames& ResponseApplySnapshotChunk_Result_name();
const EnumValues& ResponseApplySnapshotChunk_Result_value();
const EnumNames& ResponseProcessProposal_ProposalStatus_name();
const EnumValues& ResponseProcessProposal_ProposalStatus_value();
const EnumNames& ResponseVerifyVoteExtension_VerifyStatus_name();
const EnumValues& ResponseVerifyVoteExtension_VerifyStatus_value();

// The JSON form of the five records above: protobuf's JSON mapping with
// enumerations as numbers and every field written, defaults included
// (strings "", numbers 0, false, lists [], an absent record null), under the
// fields' JSON names, without indentation; 64-bit integers are decimal
// strings and bytes standard base64. Written for the five; any record is
// accepted.
framework::errors::Result<std::string> MarshalJSON(const google::protobuf::Message& m);
// Reads one JSON value in that mapping into `m` (replacing its content); a
// field name the record does not have is an error, as is malformed text.
framework::errors::Error UnmarshalJSON(std::string_view json, google::protobuf::Message& m);

}  // namespace engine::aci::types

#endif  // ENGINE_ACI_TYPES_TYPES_H_
