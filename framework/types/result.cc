/*
 * Turns execution outcomes into the records clients see, and moves message logs between JSON and
 * structs. WrapServiceResult packs a handler's answer, while the two NewResponse builders copy RPC
 * answers into a TxResponse, keeping the raw log and adding its parsed form when it reads as a
 * list. Parsing descends from ParseACIMessageLogs through ReadLog to ReadStringEvent, and an error
 * at any depth abandons the whole list. A TxResponse's transaction stays packed until
 * UnpackInterfaces has run; GetTx then reads the value cached there.
 */
#include "framework/types/result.h"

#include <google/protobuf/message.h>

#include <limits>

#include "framework/codec/codec.h"
#include "framework/codec/json_value.h"
#include "framework/codec/proto_json.h"
#include "framework/codec/yaml.h"
#include "framework/core/json.h"
#include "framework/types/result_proto.h"

namespace framework::types {

namespace {

// The String members convert to protobuf and end here. The marshalling error is dropped, so one
// packed message that cannot be written blanks the whole text, not just its own field.
std::string YAMLText(const google::protobuf::Message& msg) {
  codec::ProtoCodec cdc;
  auto y = codec::MarshalYAML(cdc, msg);
  return y ? *y : std::string();
}

using codec::JSONValue;

// An empty Error tests false, hence the callers' pattern of returning when the result is true.
// Null is a kind of its own and would be refused here, so callers deal with it first.
errors::Error Expect(const JSONValue& v, JSONValue::Kind kind, std::string_view what) {
  if (v.kind == kind) return errors::Error();
  return errors::Newf("cannot unmarshal {} into {}", v.raw, what);
}

// Members other than the named ones are ignored, as the standard reader does.
errors::Error ReadStringEvent(const JSONValue& v, StringEvent* out) {
  // Null leaves *out untouched and counts as success; ReadLog still appends the event, so a null
  // entry keeps its place in the list.
  if (v.kind == JSONValue::Kind::kNull) return errors::Error();
  if (auto err = Expect(v, JSONValue::Kind::kObject, "StringEvent")) return err;
  if (const auto* t = v.Find("type"); t && t->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*t, JSONValue::Kind::kString, "StringEvent.type")) return err;
    out->Type = t->text;
  }
  if (const auto* as = v.Find("attributes"); as && as->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*as, JSONValue::Kind::kArray, "StringEvent.attributes")) return err;
    for (const auto& a : as->items) {
      Attribute attr;
      // A null element skips the reading but is still appended below: [null] gives one unfilled
      // Attribute, not an empty list.
      if (a.kind != JSONValue::Kind::kNull) {
        if (auto err = Expect(a, JSONValue::Kind::kObject, "Attribute")) return err;
        // The pairs hold pointers into attr, so writing through the copied field pointer fills
        // attr itself. It must not be moved away before this loop ends.
        for (auto [name, field] : {std::pair{"key", &attr.Key}, std::pair{"value", &attr.Value}}) {
          if (const auto* f = a.Find(name); f && f->kind != JSONValue::Kind::kNull) {
            if (auto err = Expect(*f, JSONValue::Kind::kString, "Attribute field")) return err;
            *field = f->text;
          }
        }
      }
      out->Attributes.push_back(std::move(attr));
    }
  }
  return errors::Error();
}

// On an error *out may be partly filled; the caller has to discard it, as ParseACIMessageLogs
// does.
errors::Error ReadLog(const JSONValue& v, ACIMessageLog* out) {
  if (v.kind == JSONValue::Kind::kNull) return errors::Error();
  if (auto err = Expect(v, JSONValue::Kind::kObject, "ACIMessageLog")) return err;
  if (const auto* i = v.Find("msg_index"); i && i->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*i, JSONValue::Kind::kNumber, "ACIMessageLog.msg_index")) return err;
    uint64_t n = 0;
    // Ten digits is the length of 4294967295, the largest uint32, so the sum below cannot overflow
    // 64 bits. A sign, point or exponent fails the digit test, and so do -1 and 1.0.
    bool ok = !i->text.empty() && i->text.size() <= 10;
    for (char c : i->text) ok = ok && c >= '0' && c <= '9';
    if (ok) {
      for (char c : i->text) n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    // The length test alone is not enough: 4294967296 also has ten digits and is caught only by
    // this comparison, before the narrowing cast.
    if (!ok || n > std::numeric_limits<uint32_t>::max()) {
      return errors::Newf("cannot unmarshal number {} into ACIMessageLog.msg_index of type uint32", i->text);
    }
    out->MsgIndex = static_cast<uint32_t>(n);
  }
  if (const auto* l = v.Find("log"); l && l->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*l, JSONValue::Kind::kString, "ACIMessageLog.log")) return err;
    out->Log = l->text;
  }
  if (const auto* es = v.Find("events"); es && es->kind != JSONValue::Kind::kNull) {
    if (auto err = Expect(*es, JSONValue::Kind::kArray, "ACIMessageLog.events")) return err;
    for (const auto& e : es->items) {
      StringEvent se;
      if (auto err = ReadStringEvent(e, &se)) return err;
      out->Events.push_back(std::move(se));
    }
  }
  return errors::Error();
}

// A log that does not read as a list of logs gives none.
std::optional<ACIMessageLogs> ParsedLogsOrNone(std::string_view log) {
  // A parse error and JSON null both end as an absent list, while "[]" gives a list that is
  // present but empty. TxResponse::Empty depends on that difference.
  auto r = ParseACIMessageLogs(log);
  return r ? *r : std::nullopt;
}

}  // namespace

std::string GasInfo::String() const { return YAMLText(GasInfoToProto(*this)); }

std::string Result::String() const { return YAMLText(ResultToProto(*this)); }

std::string TxResponse::String() const { return YAMLText(TxResponseToProto(*this)); }

// All or nothing: the logs gather in a local list, so a bad third entry also drops the two read
// before it. Success with no value means JSON null, which callers must tell apart from failure.
errors::Result<std::optional<ACIMessageLogs>> ParseACIMessageLogs(std::string_view json) {
  auto v = codec::ParseJSON(json);
  if (!v) return errors::Fail(v.error());
  if (v->kind == JSONValue::Kind::kNull) return std::optional<ACIMessageLogs>();
  if (auto err = Expect(*v, JSONValue::Kind::kArray, "ACIMessageLogs")) return errors::Fail(err);
  ACIMessageLogs logs;
  for (const auto& item : v->items) {
    ACIMessageLog l;
    if (auto err = ReadLog(item, &l)) return errors::Fail(err);
    logs.push_back(std::move(l));
  }
  return std::optional<ACIMessageLogs>(std::move(logs));
}

// Writes the keys that ParseACIMessageLogs reads, in a fixed order and without spaces. A present
// but empty list gives "[]", unlike an absent one.
std::string String(const std::optional<ACIMessageLogs>& logs) {
  if (!logs) return "";
  std::string out = "[";
  for (size_t i = 0; i < logs->size(); ++i) {
    const auto& l = (*logs)[i];
    if (i) out += ',';
    out += "{\"msg_index\":" + std::to_string(l.MsgIndex) + ",\"log\":";
    // AppendJSONString adds the surrounding quotes itself, so the literals around these calls
    // carry none for the value.
    core::AppendJSONString(out, l.Log);
    out += ",\"events\":[";
    for (size_t j = 0; j < l.Events.size(); ++j) {
      const auto& e = l.Events[j];
      if (j) out += ',';
      out += "{\"type\":";
      core::AppendJSONString(out, e.Type);
      out += ",\"attributes\":[";
      for (size_t k = 0; k < e.Attributes.size(); ++k) {
        if (k) out += ',';
        out += "{\"key\":";
        core::AppendJSONString(out, e.Attributes[k].Key);
        out += ",\"value\":";
        core::AppendJSONString(out, e.Attributes[k].Value);
        out += '}';
      }
      out += "]}";
    }
    out += "]}";
  }
  out += ']';
  return out;
}

// The unpacker receives the Any by mutable reference. Tx is a shared pointer, so copies of this
// response see the value cached by one call.
errors::Error TxResponse::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  if (!Tx) return errors::Error();
  return unpacker.UnpackAny(*Tx, codec::kTxInterface);
}

std::shared_ptr<const HasMsgs> TxResponse::GetTx() const {
  if (!Tx) return nullptr;
  // Null when nothing has been cached yet, and also when the cached value does not implement
  // HasMsgs.
  return std::dynamic_pointer_cast<const HasMsgs>(Tx->GetCachedValue());
}

errors::Error SearchTxsResult::UnpackInterfaces(const codec::types::AnyUnpacker& unpacker) {
  for (const auto& tx : Txs) {
    // Null entries are skipped. After an error the transactions before it stay unpacked and those
    // after it are not tried.
    if (!tx) continue;
    if (auto err = tx->UnpackInterfaces(unpacker)) return err;
  }
  return errors::Error();
}

errors::Result<Result> WrapServiceResult(const EventManager* em,
                                         std::shared_ptr<const google::protobuf::Message> response,
                                         const errors::Error& handler_error) {
  // Checked before the response is looked at, so a handler that returns an error together with a
  // null response reports its own error, not the packing one.
  if (handler_error) return errors::Fail(handler_error);
  auto any = codec::types::NewAnyWithValue(response);
  if (!any) return errors::Fail(any.error());
  Result r;
  // The packed value holds the deterministic bytes of the response; Data is
  // the same bytes.
  r.Data = any->Value;
  if (em != nullptr && !em->events().empty()) r.Events = em->ACIEvents();
  // The move comes last because Data is filled from any->Value above; moving earlier would leave
  // nothing reliable to read.
  r.MsgResponses.push_back(std::move(*any));
  return r;
}

// Tx is the caller's pointer, shared and not decoded from res->Tx; that field and res->Index are
// not carried over. A log such as "out of gas" leaves Logs absent and survives in RawLog.
std::optional<TxResponse> NewResponseResultTx(const ResultTx* res, std::shared_ptr<Any> tx, std::string timestamp) {
  if (res == nullptr) return std::nullopt;
  TxResponse r;
  r.Logs = ParsedLogsOrNone(res->TxResult.Log);
  r.TxHash = core::HexUpper(res->Hash);
  r.Height = res->Height;
  r.Codespace = res->TxResult.Codespace;
  r.Code = res->TxResult.Code;
  r.Data = core::HexUpper(res->TxResult.Data);
  r.RawLog = res->TxResult.Log;
  r.Info = res->TxResult.Info;
  r.GasWanted = res->TxResult.GasWanted;
  r.GasUsed = res->TxResult.GasUsed;
  r.Tx = std::move(tx);
  r.Timestamp = std::move(timestamp);
  r.Events = res->TxResult.Events;
  return r;
}

// Height, Info, gas, Tx, Timestamp and Events keep their defaults, because a broadcast answer has
// no such fields. A zero Height here therefore says nothing about a block.
std::optional<TxResponse> NewResponseFormatBroadcastTx(const ResultBroadcastTx* res) {
  if (res == nullptr) return std::nullopt;
  TxResponse r;
  r.Code = res->Code;
  r.Codespace = res->Codespace;
  r.Data = core::HexUpper(res->Data);
  r.RawLog = res->Log;
  r.Logs = ParsedLogsOrNone(res->Log);
  r.TxHash = core::HexUpper(res->Hash);
  return r;
}

}  // namespace framework::types
