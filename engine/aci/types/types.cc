/*
 * Answers simple questions about application results, exposes enumeration names, and converts
 * records to and from JSON. The name tables are read from the protobuf descriptors, so they follow
 * the declared enumerations without a second list to maintain. JSON goes through protobuf's own
 * converter; writing then patches in a null for absent nested records, which the converter leaves
 * out.
 */
#include "engine/aci/types/types.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/json_util.h>

#include "framework/errors/errors.h"
#include "olvenar/aci/types.pb.h"

namespace engine::aci::types {

namespace pb = ::olvenar::aci;
namespace gp = ::google::protobuf;
namespace fe = ::framework::errors;

bool IsOK(const pb::ResponseCheckTx& r) { return r.code() == 0; }
bool IsOK(const pb::ExecTxResult& r) { return r.code() == 0; }
bool IsOK(const pb::ResponseQuery& r) { return r.code() == 0; }
bool IsErr(const pb::ResponseCheckTx& r) { return r.code() != 0; }
bool IsErr(const pb::ExecTxResult& r) { return r.code() != 0; }
bool IsErr(const pb::ResponseQuery& r) { return r.code() != 0; }

// Not accepted does not mean unknown: status 2, REJECT, fails both this test and IsStatusUnknown.
bool IsAccepted(const pb::ResponseProcessProposal& r) { return r.status() == pb::ResponseProcessProposal::ACCEPT; }
bool IsAccepted(const pb::ResponseVerifyVoteExtension& r) {
  return r.status() == pb::ResponseVerifyVoteExtension::ACCEPT;
}
bool IsStatusUnknown(const pb::ResponseProcessProposal& r) {
  return r.status() == pb::ResponseProcessProposal::UNKNOWN;
}
bool IsStatusUnknown(const pb::ResponseVerifyVoteExtension& r) {
  return r.status() == pb::ResponseVerifyVoteExtension::UNKNOWN;
}

namespace {

// Both tables of one enumeration, from its descriptor, built once.
struct EnumTables {
  explicit EnumTables(const gp::EnumDescriptor* d) {
    for (int i = 0; i < d->value_count(); ++i) {
      // emplace keeps the first entry for a key. If two names shared a number, this table would
      // hold the one declared first, while the table by name would hold both.
      names.emplace(d->value(i)->number(), d->value(i)->name());
      values.emplace(d->value(i)->name(), d->value(i)->number());
    }
  }
  EnumNames names;
  EnumValues values;
};

}  // namespace

// Generates a private accessor and two public ones per enumeration. The function-local static is
// built on the first call, with initialization that C++ makes thread-safe, and both public
// functions return references into that one object.
#define QV_ACI_ENUM_TABLES(Name, descriptor)          \
  static const EnumTables& Name##Tables() {           \
    static const EnumTables t(descriptor());          \
    return t;                                         \
  }                                                   \
  const EnumNames& Name##_name() { return Name##Tables().names; } \
  const EnumValues& Name##_value() { return Name##Tables().values; }
QV_ACI_ENUM_TABLES(CheckTxType, pb::CheckTxType_descriptor)
QV_ACI_ENUM_TABLES(MisbehaviorType, pb::MisbehaviorType_descriptor)
QV_ACI_ENUM_TABLES(ResponseOfferSnapshot_Result, pb::ResponseOfferSnapshot::Result_descriptor)
QV_ACI_ENUM_TABLES(ResponseApplySnapshotChunk_Result, pb::ResponseApplySnapshotChunk::Result_descriptor)
QV_ACI_ENUM_TABLES(ResponseProcessProposal_ProposalStatus, pb::ResponseProcessProposal::ProposalStatus_descriptor)
QV_ACI_ENUM_TABLES(ResponseVerifyVoteExtension_VerifyStatus, pb::ResponseVerifyVoteExtension::VerifyStatus_descriptor)
#undef QV_ACI_ENUM_TABLES

fe::Result<std::string> MarshalJSON(const gp::Message& m) {
  // Zero scalars and empty lists are printed because of the first option, but it does not cover
  // nested messages; the loop below deals with those.
  gp::util::JsonPrintOptions opts;
  opts.always_print_primitive_fields = true;
  opts.always_print_enums_as_ints = true;
  opts.preserve_proto_field_names = false;
  std::string out;
  auto status = gp::util::MessageToJsonString(m, &out, opts);
  if (!status.ok()) return fe::Fail(fe::New(std::string(status.message())));
  // The mapping leaves an absent record out; this form writes it as null.
  // Such a field comes after a written one (the first field of each of the
  // five records is a scalar), so it goes in before the next field written,
  // or before the closing brace.
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    if (f->is_repeated() || f->cpp_type() != gp::FieldDescriptor::CPPTYPE_MESSAGE || r->HasField(m, f)) continue;
    // The default position is the closing brace, for when no later field was written.
    size_t at = out.size() - 1;
    // Fields are tried in declaration order. In an empty ResponseQuery the absent proofOps finds
    // ,"height": and goes in before it, giving "value":"","proofOps":null,"height":"0". Two absent
    // neighbours keep their order, since the second is put in at the same key, after the first.
    for (int j = i + 1; j < d->field_count(); ++j) {
      // Top-level keys follow a comma; no comma-quote pair occurs inside a
      // written string, whose quotes are escaped.
      const size_t k = out.find(",\"" + d->field(j)->json_name() + "\":");
      if (k != std::string::npos) {
        at = k;
        break;
      }
    }
    out.insert(at, ",\"" + f->json_name() + "\":null");
  }
  return out;
}

fe::Error UnmarshalJSON(std::string_view json, gp::Message& m) {
  gp::util::JsonParseOptions opts;
  opts.ignore_unknown_fields = false;
  // Happens before the parse, so the old content is gone even when the text turns out to be
  // malformed.
  m.Clear();
  auto status = gp::util::JsonStringToMessage(gp::StringPiece(json.data(), json.size()), &m, opts);
  if (!status.ok()) return fe::New(std::string(status.message()));
  return {};
}

}  // namespace engine::aci::types
