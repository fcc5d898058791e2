/*
 * Builds the queries that select events, turns payloads into engine JSON and back, and ties
 * payload types to their registered names. Protobuf records are walked by reflection:
 * EncodeMessage and DecodeMessage recurse through EncodeScalar and DecodeOne, and send timestamps,
 * durations and public keys down branches of their own. The payload methods sit on AppendMember
 * and ReadMember, which pick that walker or the general JSON codec from the member's type.
 * Encoders append to the caller's string and decoders fill their target in place, so after an
 * error either may be left partly written. EventDataTx may borrow its result from a shared block
 * answer, and has to give it back before its TxResult changes or dies.
 */
#include "engine/types/events.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/reflection.h>

#include <array>
#include <mutex>
#include <typeindex>
#include <utility>

#include <fmt/format.h>

#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace engine::types {

namespace fe = framework::errors;
namespace gp = google::protobuf;
namespace json = engine::libs::json;
namespace query = engine::libs::pubsub::query;
using framework::core::JSONValue;

// ---- queries ----------------------------------------------------------------

QueryRef WrapQuery(query::Query q) { return std::make_shared<const CompiledQuery>(std::move(q)); }

// The name "NewBlock" gives ov.event='NewBlock'. It is placed between the quotes unescaped, so it
// must not contain a single quote.
QueryRef QueryForEvent(std::string_view event_type) {
  return WrapQuery(query::MustCompile(fmt::format("{}='{}'", EventTypeKey, event_type)));
}

// The hash is rendered as hex digits, which cannot end the quoted value early, so the text
// compiles for any transaction.
QueryRef EventQueryTxFor(const Tx& tx) {
  return WrapQuery(query::MustCompile(
      fmt::format("{}='{}' AND {}='{}'", EventTypeKey, EventTx, TxHashKey, HexBytes(tx.Hash()).String())));
}

// The argument serves twice, as the function's suffix and, through #name, as the event type: Lock
// defines EventQueryLock() for ov.event='Lock'. It must therefore be spelled exactly like the
// event's published name. The function-local static is initialized once even under concurrent
// first calls, and callers share that one compiled query.
#define OV_PREBUILT_QUERY(name)                        \
  const QueryRef& EventQuery##name() {                 \
    static const QueryRef q = QueryForEvent(#name);    \
    return q;                                          \
  }
OV_PREBUILT_QUERY(CompleteProposal)
OV_PREBUILT_QUERY(Lock)
OV_PREBUILT_QUERY(NewBlock)
OV_PREBUILT_QUERY(NewBlockHeader)
OV_PREBUILT_QUERY(NewBlockEvents)
OV_PREBUILT_QUERY(NewEvidence)
OV_PREBUILT_QUERY(NewRound)
OV_PREBUILT_QUERY(NewRoundStep)
OV_PREBUILT_QUERY(Polka)
OV_PREBUILT_QUERY(Relock)
OV_PREBUILT_QUERY(TimeoutPropose)
OV_PREBUILT_QUERY(TimeoutWait)
OV_PREBUILT_QUERY(Tx)
OV_PREBUILT_QUERY(Unlock)
OV_PREBUILT_QUERY(ValidatorSetUpdates)
OV_PREBUILT_QUERY(ValidBlock)
OV_PREBUILT_QUERY(Vote)
#undef OV_PREBUILT_QUERY

// ---- engine JSON of ACI messages ----------------------------------------------
//
// Field names as keys in declaration order; zero scalars, empty strings and
// lists, and absent messages left out, except the members that are always
// written. 64-bit integers are decimal strings, bytes base64, timestamps
// RFC 3339, durations their nanoseconds as a decimal string. A public key's
// one-of is written as the member record wrapped under its registered name.
namespace {

// Compared with a descriptor's full name in both directions, so that encoding and decoding branch
// off to the public key form for the same message.
constexpr std::string_view kPublicKey = "olvenar.crypto.PublicKey";

// Members written even when empty or absent.
bool AlwaysWritten(const gp::FieldDescriptor* f) {
  // Matching on the owner's full name leaves a field called "result" in another message under the
  // normal rule. With these members empty, ResponseFinalizeBlock gives {"validator_updates":null},
  // while an absent result is written as {} and an absent pub_key as {"Sum":null}, both read from
  // the default instance.
  const std::string& owner = f->containing_type()->full_name();
  return (owner == "olvenar.aci.TxResult" && f->name() == "result") ||
         (owner == "olvenar.aci.ResponseFinalizeBlock" && f->name() == "validator_updates") ||
         (owner == "olvenar.aci.ValidatorUpdate" && f->name() == "pub_key");
}

// One-of member of a public key -> its registered record name; empty for
// a member that has none.
std::string_view KeyRecordName(std::string_view member) {
  // Both directions use this table: EncodePublicKey writes the name, and DecodePublicKey finds the
  // member whose name equals the one it read. A new key type needs an entry here to be written at
  // all.
  if (member == "ed25519") return "olvenar.crypto.PublicKey_Ed25519";
  if (member == "secp256k1") return "olvenar.crypto.PublicKey_Secp256K1";
  if (member == "mldsa65") return "olvenar.crypto.PublicKey_Mldsa65";
  if (member == "secp256k1eth") return "olvenar.crypto.PublicKey_Secp256K1Eth";
  return {};
}

// Declared ahead because EncodeScalar and EncodeMessage call each other for nested messages.
Error EncodeMessage(const gp::Message& m, std::string& out);

void AppendBytes(std::string& out, const std::string& b) {
  // An empty element in a repeated bytes field still takes its place in the array, as null.
  if (b.empty()) {
    out += "null";
    return;
  }
  out += '"';
  framework::core::AppendBase64(out, b);
  out += '"';
}

// Writes one value of any field kind, nested messages included. The index counts only for repeated
// fields; for singular ones the caller passes -1 and it is ignored. An int64 of 5 comes out as "5"
// in quotes, an int32 of 5 as a bare 5.
Error EncodeScalar(const gp::Message& m, const gp::FieldDescriptor* f, int index, std::string& out) {
  const gp::Reflection* r = m.GetReflection();
  const bool rep = f->is_repeated();
  using FD = gp::FieldDescriptor;
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT64:
      fmt::format_to(std::back_inserter(out), "\"{}\"", rep ? r->GetRepeatedInt64(m, f, index) : r->GetInt64(m, f));
      return {};
    case FD::CPPTYPE_UINT64:
      fmt::format_to(std::back_inserter(out), "\"{}\"", rep ? r->GetRepeatedUInt64(m, f, index) : r->GetUInt64(m, f));
      return {};
    case FD::CPPTYPE_INT32:
      fmt::format_to(std::back_inserter(out), "{}", rep ? r->GetRepeatedInt32(m, f, index) : r->GetInt32(m, f));
      return {};
    case FD::CPPTYPE_UINT32:
      fmt::format_to(std::back_inserter(out), "{}", rep ? r->GetRepeatedUInt32(m, f, index) : r->GetUInt32(m, f));
      return {};
    case FD::CPPTYPE_ENUM:
      // Enums are written as their number, not their name, which also works for a number the enum
      // does not define.
      fmt::format_to(std::back_inserter(out), "{}",
                     rep ? r->GetRepeatedEnumValue(m, f, index) : r->GetEnumValue(m, f));
      return {};
    case FD::CPPTYPE_BOOL:
      out += (rep ? r->GetRepeatedBool(m, f, index) : r->GetBool(m, f)) ? "true" : "false";
      return {};
    case FD::CPPTYPE_DOUBLE:
      return json::internal::AppendFloat(out, rep ? r->GetRepeatedDouble(m, f, index) : r->GetDouble(m, f), false);
    case FD::CPPTYPE_FLOAT:
      return json::internal::AppendFloat(out, rep ? r->GetRepeatedFloat(m, f, index) : r->GetFloat(m, f), true);
    case FD::CPPTYPE_STRING: {
      // The reference getters may build the string in scratch and return a reference to it, so
      // scratch has to live as long as s.
      std::string scratch;
      const std::string& s = rep ? r->GetRepeatedStringReference(m, f, index, &scratch)
                                 : r->GetStringReference(m, f, &scratch);
      if (f->type() == FD::TYPE_BYTES) {
        AppendBytes(out, s);
      } else {
        framework::core::AppendJSONString(out, s);
      }
      return {};
    }
    case FD::CPPTYPE_MESSAGE:
      // For an absent singular message GetMessage returns the default instance, which is how an
      // always-written member gets its empty form.
      return EncodeMessage(rep ? r->GetRepeatedMessage(m, f, index) : r->GetMessage(m, f), out);
  }
  // The cases above cover every protobuf C++ field type, so this is reached only by a value
  // outside them.
  return fe::New("unsupported field kind");
}

// A set ed25519 key becomes
// {"Sum":{"type":"olvenar.crypto.PublicKey_Ed25519","value":{"ed25519":"<base64>"}}}. The one-of
// is taken by position, so it has to stay the first one declared in the message.
Error EncodePublicKey(const gp::Message& m, std::string& out) {
  const gp::Reflection* r = m.GetReflection();
  const gp::OneofDescriptor* sum = m.GetDescriptor()->oneof_decl(0);
  const gp::FieldDescriptor* set = r->GetOneofFieldDescriptor(m, sum);
  out += "{\"Sum\":";
  if (set == nullptr) {
    out += "null}";
    return {};
  }
  std::string_view name = KeyRecordName(set->name());
  // The BLS12-381 member has no registered record.
  if (name.empty()) return fe::New("cannot encode unregistered type olvenar.crypto.PublicKey_Bls12381");
  out += "{\"type\":";
  framework::core::AppendJSONString(out, name);
  out += ",\"value\":{";
  std::string scratch;
  const std::string& key = r->GetStringReference(m, set, &scratch);
  // An empty key is written as "value":{}. The type name still tells which member was set, and
  // DecodePublicKey restores that member with empty bytes.
  if (!key.empty()) {
    framework::core::AppendJSONString(out, set->name());
    out += ':';
    AppendBytes(out, key);
  }
  // Closes the value, the type wrapper and the outer object, in that order.
  out += "}}}";
  return {};
}

// The three special messages are recognized by full name before the general walk, which would
// otherwise write them as plain objects of their fields.
Error EncodeMessage(const gp::Message& m, std::string& out) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  if (d->full_name() == "google.protobuf.Timestamp") {
    const auto* secs = d->FindFieldByNumber(1);
    const auto* nanos = d->FindFieldByNumber(2);
    return json::internal::AppendTime(out, framework::core::Time::Unix(r->GetInt64(m, secs), r->GetInt32(m, nanos)));
  }
  if (d->full_name() == "google.protobuf.Duration") {
    const auto* secs = d->FindFieldByNumber(1);
    const auto* nanos = d->FindFieldByNumber(2);
    // The product can exceed 64 bits, so it is formed in 128 and checked before narrowing. 1
    // second and 500000000 nanos give "1500000000"; 10000000000 seconds would need 10^19
    // nanoseconds, above the int64 limit of about 9.22 * 10^18, and is an error.
    __int128 ns = static_cast<__int128>(r->GetInt64(m, secs)) * 1000000000 + r->GetInt32(m, nanos);
    if (ns > INT64_MAX || ns < INT64_MIN) return fe::New("duration out of range");
    fmt::format_to(std::back_inserter(out), "\"{}\"", static_cast<int64_t>(ns));
    return {};
  }
  if (d->full_name() == kPublicKey) return EncodePublicKey(m, out);
  out += '{';
  bool first = true;
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    const bool always = AlwaysWritten(f);
    // HasField may not be called on a repeated field, hence the size test. For a singular message
    // it reports presence, so one that is set but has no content is still written, as {}.
    const bool empty = f->is_repeated() ? r->FieldSize(m, f) == 0 : !r->HasField(m, f);
    if (empty && !always) continue;
    // The flag changes only once a field is really written, so skipped fields leave no stray
    // comma.
    if (!first) out += ',';
    first = false;
    framework::core::AppendJSONString(out, f->name());
    out += ':';
    if (f->is_repeated()) {
      // Gets here only for an empty list that AlwaysWritten keeps, which is written as null rather
      // than [].
      if (empty) {
        out += "null";
        continue;
      }
      out += '[';
      for (int j = 0; j < r->FieldSize(m, f); ++j) {
        if (j > 0) out += ',';
        if (Error err = EncodeScalar(m, f, j, out)) return err;
      }
      out += ']';
    } else if (Error err = EncodeScalar(m, f, -1, out)) {
      return err;
    }
  }
  out += '}';
  return {};
}

Error DecodeMessage(const JSONValue& v, gp::Message& m);

// Decodes one JSON value into one field: a repeated field gets a new element appended, a singular
// one is overwritten. DecodeMessage calls it once per array item.
Error DecodeOne(const JSONValue& v, gp::Message& m, const gp::FieldDescriptor* f) {
  const gp::Reflection* r = m.GetReflection();
  const bool rep = f->is_repeated();
  using FD = gp::FieldDescriptor;
  int64_t si = 0;
  uint64_t ui = 0;
  switch (f->cpp_type()) {
    case FD::CPPTYPE_INT64:
      if (Error err = json::internal::DecodeInt64(v, si)) return err;
      rep ? r->AddInt64(&m, f, si) : r->SetInt64(&m, f, si);
      return {};
    case FD::CPPTYPE_UINT64:
      if (Error err = json::internal::DecodeUint64(v, ui)) return err;
      rep ? r->AddUInt64(&m, f, ui) : r->SetUInt64(&m, f, ui);
      return {};
    case FD::CPPTYPE_INT32:
    case FD::CPPTYPE_ENUM:
      // One helper serves the narrow integers. Its bounds reject values that would not survive the
      // casts below, and the flag selects the output: si is read after true, ui after false.
      if (Error err = json::internal::DecodeSmallInt(v, INT32_MIN, INT32_MAX, true, si, ui)) return err;
      if (f->cpp_type() == FD::CPPTYPE_ENUM) {
        rep ? r->AddEnumValue(&m, f, static_cast<int>(si)) : r->SetEnumValue(&m, f, static_cast<int>(si));
      } else {
        rep ? r->AddInt32(&m, f, static_cast<int32_t>(si)) : r->SetInt32(&m, f, static_cast<int32_t>(si));
      }
      return {};
    case FD::CPPTYPE_UINT32:
      if (Error err = json::internal::DecodeSmallInt(v, 0, UINT32_MAX, false, si, ui)) return err;
      rep ? r->AddUInt32(&m, f, static_cast<uint32_t>(ui)) : r->SetUInt32(&m, f, static_cast<uint32_t>(ui));
      return {};
    case FD::CPPTYPE_BOOL:
      if (v.kind != JSONValue::Kind::kBool) return json::internal::TypeError(v, "bool");
      rep ? r->AddBool(&m, f, v.boolean) : r->SetBool(&m, f, v.boolean);
      return {};
    case FD::CPPTYPE_DOUBLE:
    case FD::CPPTYPE_FLOAT: {
      double d = 0;
      if (Error err = json::internal::DecodeFloat(v, d)) return err;
      if (f->cpp_type() == FD::CPPTYPE_DOUBLE) {
        rep ? r->AddDouble(&m, f, d) : r->SetDouble(&m, f, d);
      } else {
        rep ? r->AddFloat(&m, f, static_cast<float>(d)) : r->SetFloat(&m, f, static_cast<float>(d));
      }
      return {};
    }
    case FD::CPPTYPE_STRING: {
      std::string s;
      if (f->type() == FD::TYPE_BYTES) {
        auto b = json::internal::DecodeBase64String(v);
        if (!b) return b.error();
        s = std::move(*b);
      } else {
        if (v.kind != JSONValue::Kind::kString) return json::internal::TypeError(v, "string");
        s = v.text;
      }
      rep ? r->AddString(&m, f, std::move(s)) : r->SetString(&m, f, std::move(s));
      return {};
    }
    case FD::CPPTYPE_MESSAGE:
      // The element or submessage is created before it is filled. A null array item therefore
      // still adds an empty message, and the list keeps its length.
      return DecodeMessage(v, rep ? *r->AddMessage(&m, f) : *r->MutableMessage(&m, f));
  }
  return fe::New("unsupported field kind");
}

// Reverses EncodePublicKey. A missing or null "Sum" is not an error and leaves the one-of as it
// was, which is unset in a fresh message.
Error DecodePublicKey(const JSONValue& v, gp::Message& m) {
  const JSONValue* sum = v.Find("Sum");
  if (sum == nullptr || sum->kind == JSONValue::Kind::kNull) return {};
  auto w = json::internal::ReadWrapper(*sum);
  if (!w) return w.error();
  const gp::Descriptor* d = m.GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    // Finds the member by its record name, so the type string alone decides which key kind is set;
    // the bytes are then looked up under that member's own field name.
    if (KeyRecordName(f->name()) != w->type) continue;
    if (!w->value->IsObject()) return json::internal::TypeError(*w->value, "object");
    std::string key;
    if (const JSONValue* b = w->value->Find(f->name())) {
      auto decoded = json::internal::DecodeBase64String(*b);
      if (!decoded) return decoded.error();
      key = std::move(*decoded);
    }
    // A set member is a set member even with empty bytes.
    m.GetReflection()->SetString(&m, f, std::move(key));
    return {};
  }
  // No member is registered under the name that was read. It is quoted as JSON, so odd characters
  // in the input stay escaped in the error text.
  return fe::Newf("unknown type {}", framework::core::QuoteJSONString(w->type));
}

// Merges into m rather than replacing it: absent or null members keep their value and arrays
// append. Callers wanting exactly what the JSON says must pass an empty message, as
// DecodeProtoEngineJSON, ReadMember and the events loop do.
Error DecodeMessage(const JSONValue& v, gp::Message& m) {
  const gp::Descriptor* d = m.GetDescriptor();
  const gp::Reflection* r = m.GetReflection();
  if (v.kind == JSONValue::Kind::kNull) return {};
  if (d->full_name() == "google.protobuf.Timestamp") {
    framework::core::Time t;
    if (Error err = json::internal::DecodeTime(v, t)) return err;
    r->SetInt64(&m, d->FindFieldByNumber(1), t.UnixSeconds());
    r->SetInt32(&m, d->FindFieldByNumber(2), t.Nanosecond());
    return {};
  }
  if (d->full_name() == "google.protobuf.Duration") {
    int64_t ns = 0;
    if (Error err = json::internal::DecodeInt64(v, ns)) return err;
    // Division and remainder both truncate toward zero, so the two parts never have opposite
    // signs, as Duration requires: -1500000000 becomes -1 second and -500000000 nanos.
    r->SetInt64(&m, d->FindFieldByNumber(1), ns / 1000000000);
    r->SetInt32(&m, d->FindFieldByNumber(2), static_cast<int32_t>(ns % 1000000000));
    return {};
  }
  // Has to follow the timestamp and duration branches, whose JSON values are not objects.
  if (!v.IsObject()) return json::internal::TypeError(v, "object");
  if (d->full_name() == kPublicKey) return DecodePublicKey(v, m);
  for (int i = 0; i < d->field_count(); ++i) {
    const gp::FieldDescriptor* f = d->field(i);
    // The loop goes over the message's fields, not the JSON members, so unknown keys are ignored
    // without an error.
    const JSONValue* mv = v.Find(f->name());
    if (mv == nullptr || mv->kind == JSONValue::Kind::kNull) continue;
    if (f->is_repeated()) {
      if (!mv->IsArray()) return json::internal::TypeError(*mv, "array");
      for (const JSONValue& item : mv->items) {
        if (Error err = DecodeOne(item, m, f)) return err;
      }
    } else if (Error err = DecodeOne(*mv, m, f)) {
      return err;
    }
  }
  return {};
}

// Writes "name":<value> with a leading comma unless first.
template <typename T>
Error AppendMember(std::string& out, bool& first, std::string_view name, const T& v) {
  // Unlike fields inside a protobuf record, a member added here is written even when it is zero or
  // empty.
  if (!first) out += ',';
  first = false;
  framework::core::AppendJSONString(out, name);
  out += ':';
  // Protobuf messages take the reflection walk. Everything else goes through the general codec,
  // which fills an encoder of its own whose text is then appended.
  if constexpr (std::is_base_of_v<gp::Message, T>) {
    return EncodeMessage(v, out);
  } else {
    json::internal::Encoder e;
    if (Error err = json::internal::Encode(v, e)) return err;
    out += e.out;
    return {};
  }
}

// Payload records must be objects, so a bare null is a type error here, whereas
// DecodeProtoEngineJSON accepts it as an empty message.
Result<JSONValue> ParseObject(std::string_view raw) {
  auto tree = framework::core::ParseJSON(raw);
  if (!tree) return tree;
  if (!tree->IsObject()) return fe::Fail(json::internal::TypeError(*tree, "object"));
  return tree;
}

// A member of a record: absent or null leaves the zero value.
template <typename T>
Error ReadMember(const JSONValue& obj, std::string_view name, T& out) {
  const JSONValue* mv = obj.Find(name);
  if (mv == nullptr) {
    // Resetting matters when an event is decoded a second time: a member missing from the new text
    // must not keep its earlier value.
    out = T{};
    return {};
  }
  if constexpr (std::is_base_of_v<gp::Message, T>) {
    // DecodeMessage merges, so without this old list elements would stay in front of the new ones.
    out.Clear();
    return DecodeMessage(*mv, out);
  } else {
    return json::internal::Decode(*mv, out);
  }
}

}  // namespace

// Appends to out without clearing it. On an error the text written so far remains, and the caller
// has to discard it.
Error AppendProtoEngineJSON(const gp::Message& m, std::string& out) { return EncodeMessage(m, out); }

Error DecodeProtoEngineJSON(std::string_view raw, gp::Message& m) {
  auto tree = framework::core::ParseJSON(raw);
  if (!tree) return tree.error();
  // Cleared only after parsing succeeds, so malformed JSON leaves m untouched. A later error, such
  // as a member of the wrong type, leaves it partly filled.
  m.Clear();
  return DecodeMessage(*tree, m);
}

Result<std::string> EventDataNewBlock::MarshalJSON() const {
  std::string out = "{";
  bool first = true;
  if (Error err = AppendMember(out, first, "block", Block)) return fe::Fail(err);
  if (Error err = AppendMember(out, first, "block_id", BlockID)) return fe::Fail(err);
  // Response() stands in the empty answer when none is set, so this member is then
  // {"validator_updates":null} and not null.
  if (Error err = AppendMember(out, first, "result_finalize_block", Response())) return fe::Fail(err);
  out += '}';
  return out;
}

Error EventDataNewBlock::UnmarshalJSON(std::string_view raw) {
  auto obj = ParseObject(raw);
  if (!obj) return obj.error();
  if (Error err = ReadMember(*obj, "block", Block)) return err;
  if (Error err = ReadMember(*obj, "block_id", BlockID)) return err;
  // Decodes into a new object because the current answer may be shared with other holders and is
  // const. It is installed only after it decodes in full, and the pointer is then set even if the
  // member was absent.
  auto result = std::make_shared<olvenar::aci::ResponseFinalizeBlock>();
  if (Error err = ReadMember(*obj, "result_finalize_block", *result)) return err;
  ResultFinalizeBlock = std::move(result);
  return {};
}

Result<std::string> EventDataNewBlockEvents::MarshalJSON() const {
  std::string out = "{";
  bool first = true;
  if (Error err = AppendMember(out, first, "height", Height)) return fe::Fail(err);
  // The list is written by hand because a vector of protobuf messages is not itself a message
  // AppendMember could walk. Height always comes before it, so the comma needs no test.
  framework::core::AppendJSONString(out.append(","), "events");
  out += ':';
  if (Events.empty()) {
    out += "null";
  } else {
    out += '[';
    for (size_t i = 0; i < Events.size(); ++i) {
      if (i > 0) out += ',';
      if (Error err = EncodeMessage(Events[i], out)) return fe::Fail(err);
    }
    out += ']';
  }
  if (Error err = AppendMember(out, first, "num_txs", NumTxs)) return fe::Fail(err);
  out += '}';
  return out;
}

Error EventDataNewBlockEvents::UnmarshalJSON(std::string_view raw) {
  auto obj = ParseObject(raw);
  if (!obj) return obj.error();
  if (Error err = ReadMember(*obj, "height", Height)) return err;
  // Absent and null both mean an empty list, so the old events go before the member is looked up.
  Events.clear();
  if (const JSONValue* list = obj->Find("events"); list != nullptr && list->kind != JSONValue::Kind::kNull) {
    if (!list->IsArray()) return json::internal::TypeError(*list, "array");
    for (const JSONValue& item : list->items) {
      // Each item is decoded straight into a fresh element at the end of the vector, so the merge
      // in DecodeMessage has nothing old to mix with.
      if (Error err = DecodeMessage(item, Events.emplace_back())) return err;
    }
  }
  return ReadMember(*obj, "num_txs", NumTxs);
}

// The answer must not be null and index must be below its number of results, since the element is
// taken without a check. The setter stores the pointer without copying, and answer_ keeps the
// memory behind it alive.
EventDataTx::EventDataTx(int64_t height, uint32_t index, std::string tx,
                         std::shared_ptr<const olvenar::aci::ResponseFinalizeBlock> answer)
    : answer_(std::move(answer)) {
  TxResult.set_height(height);
  TxResult.set_index(index);
  TxResult.set_tx(std::move(tx));
  // The result is only read through a const event; it goes back to the
  // answer (release) before TxResult would delete it.
  TxResult.unsafe_arena_set_allocated_result(
      const_cast<olvenar::aci::ExecTxResult*>(&answer_->tx_results(static_cast<int>(index))));
}

// A non-null answer_ is the mark that the result is borrowed. The pointer is detached first and
// the answer dropped second, since dropping the last reference destroys the result. Afterwards
// TxResult has no result but keeps its other fields. With an owned result, or on a second call,
// nothing happens.
void EventDataTx::release() noexcept {
  if (answer_) {
    (void)TxResult.unsafe_arena_release_result();
    answer_.reset();
  }
}

EventDataTx& EventDataTx::operator=(const EventDataTx& other) {
  if (this != &other) {
    // The deep copy comes first, so if it throws this event is unchanged. The copy owns its
    // result, which is why answer_ stays empty afterwards.
    olvenar::aci::TxResult copy(other.TxResult);
    release();
    TxResult = std::move(copy);
  }
  return *this;
}

EventDataTx& EventDataTx::operator=(EventDataTx&& other) noexcept {
  if (this != &other) {
    // Needed before the assignment, which would otherwise hand this event's borrowed result to
    // other with nothing marking it as borrowed. The incoming result and the answer_ that keeps it
    // alive then move together; moving only one would leave a dangling pointer or a wrong delete.
    release();
    TxResult = std::move(other.TxResult);
    answer_ = std::move(other.answer_);
  }
  return *this;
}

Result<std::string> EventDataTx::MarshalJSON() const {
  std::string out = "{";
  bool first = true;
  if (Error err = AppendMember(out, first, "TxResult", TxResult)) return fe::Fail(err);
  out += '}';
  return out;
}

Error EventDataTx::UnmarshalJSON(std::string_view raw) {
  auto obj = ParseObject(raw);
  if (!obj) return obj.error();
  // ReadMember clears or replaces TxResult, which must not reach into the shared answer. Coming
  // after the parse, it leaves the event intact when the text is not a JSON object.
  release();
  return ReadMember(*obj, "TxResult", TxResult);
}

Result<std::string> EventDataString::MarshalJSON() const {
  std::string out;
  framework::core::AppendJSONString(out, Value);
  return out;
}

Error EventDataString::UnmarshalJSON(std::string_view raw) {
  auto tree = framework::core::ParseJSON(raw);
  if (!tree) return tree.error();
  // Any other kind, null included, is an error, and Value keeps its old content.
  if (tree->kind != JSONValue::Kind::kString) return json::internal::TypeError(*tree, "string");
  Value = tree->text;
  return {};
}

// ---- names and typed access -------------------------------------------------

namespace {

struct NamedKind {
  std::type_index type;
  std::string_view name;
};

// These names must match the ones in RegisterEventJSONTypes, or error texts and the JSON "type"
// would disagree. A new payload type needs a line in both places and a larger array size;
// type_index has no default value, so a size without its entry does not compile.
const std::array<NamedKind, 11>& Kinds() {
  static const std::array<NamedKind, 11> kinds{{
      {typeid(EventDataNewBlock), "olvenar/event/NewBlock"},
      {typeid(EventDataNewBlockHeader), "olvenar/event/NewBlockHeader"},
      {typeid(EventDataNewBlockEvents), "olvenar/event/NewBlockEvents"},
      {typeid(EventDataNewEvidence), "olvenar/event/NewEvidence"},
      {typeid(EventDataTx), "olvenar/event/Tx"},
      {typeid(EventDataRoundState), "olvenar/event/RoundState"},
      {typeid(EventDataNewRound), "olvenar/event/NewRound"},
      {typeid(EventDataCompleteProposal), "olvenar/event/CompleteProposal"},
      {typeid(EventDataVote), "olvenar/event/Vote"},
      {typeid(EventDataValidatorSetUpdates), "olvenar/event/ValidatorSetUpdates"},
      {typeid(EventDataString), "olvenar/event/ProposalString"},
  }};
  return kinds;
}

}  // namespace

std::string_view EventDataNameOf(const std::type_info& type) {
  // Compares exact types, so a class derived from a listed payload would be "unknown".
  for (const auto& k : Kinds()) {
    if (k.type == std::type_index(type)) return k.name;
  }
  return "unknown";
}

std::string_view EventDataName(const OVEventData* data) {
  // Has to come before the typeid below, which throws std::bad_typeid when given a dereferenced
  // null pointer.
  if (data == nullptr) return "<nil>";
  // OVEventData has a virtual destructor, so typeid yields the payload's dynamic type and not the
  // base.
  return EventDataNameOf(typeid(*data));
}

Result<const OVEventData*> EventDataOf(const engine::libs::pubsub::Message& msg) {
  // The pointer form of any_cast returns null on a mismatch instead of throwing. It matches the
  // stored type exactly: a shared_ptr to a concrete payload type would not be found, so publishers
  // must store an OVEventDataPtr.
  const auto* p = std::any_cast<OVEventDataPtr>(&msg.Data());
  if (p == nullptr || *p == nullptr) {
    return fe::Fail(fe::New("message carries no event data"));
  }
  // The raw pointer owns nothing. It stays valid only while the message, or another holder of the
  // same shared payload, is alive.
  return p->get();
}

void RegisterEventJSONTypes() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so each one returns with all the
  // types registered.
  std::call_once(once, [] {
    json::RegisterType<EventDataNewBlock>("olvenar/event/NewBlock");
    json::RegisterType<EventDataNewBlockHeader>("olvenar/event/NewBlockHeader");
    json::RegisterType<EventDataNewBlockEvents>("olvenar/event/NewBlockEvents");
    json::RegisterType<EventDataNewEvidence>("olvenar/event/NewEvidence");
    json::RegisterType<EventDataTx>("olvenar/event/Tx");
    json::RegisterType<EventDataRoundState>("olvenar/event/RoundState");
    json::RegisterType<EventDataNewRound>("olvenar/event/NewRound");
    json::RegisterType<EventDataCompleteProposal>("olvenar/event/CompleteProposal");
    json::RegisterType<EventDataVote>("olvenar/event/Vote");
    json::RegisterType<EventDataValidatorSetUpdates>("olvenar/event/ValidatorSetUpdates");
    json::RegisterType<EventDataString>("olvenar/event/ProposalString");
  });
}

}  // namespace engine::types
