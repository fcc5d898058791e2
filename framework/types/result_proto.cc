/*
 * Copies the result records field by field to and from their protobuf messages. The converters for
 * whole records are built from those for events, packed messages and logs, which either fill a
 * message the caller supplies or return a new value. None of them reports an error. A round trip
 * can lose two things: a packed message's cached value, and the difference between an empty and an
 * absent list of logs.
 */
#include "framework/types/result_proto.h"

namespace framework::types {

namespace pb = ::halvoro::base::aci::v1beta1;

// Result.data is deprecated for clients; the records still carry it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

void EventToProto(const Event& e, ::olvenar::aci::Event* out) {
  out->set_type(e.Type);
  for (const auto& a : e.Attributes) {
    auto* pa = out->add_attributes();
    pa->set_key(a.Key);
    pa->set_value(a.Value);
    pa->set_index(a.Index);
  }
}

Event EventFromProto(const ::olvenar::aci::Event& msg) {
  Event e{msg.type(), {}};
  for (const auto& a : msg.attributes()) e.Attributes.push_back(EventAttribute{a.key(), a.value(), a.index()});
  return e;
}

// Appends to *out without clearing it, so a field that already holds events keeps them in front.
void EventsToProto(const Events& events, google::protobuf::RepeatedPtrField<::olvenar::aci::Event>* out) {
  for (const auto& e : events) EventToProto(e, out->Add());
}

Events EventsFromProto(const google::protobuf::RepeatedPtrField<::olvenar::aci::Event>& msgs) {
  Events out;
  for (const auto& m : msgs) out.push_back(EventFromProto(m));
  return out;
}

// Only the type URL and the bytes cross over. A TxResponse rebuilt from protobuf thus gives null
// from GetTx until UnpackInterfaces has run on it.
void AnyToProto(const Any& any, google::protobuf::Any* out) {
  out->set_type_url(any.TypeUrl);
  out->set_value(any.Value);
}

Any AnyFromProto(const google::protobuf::Any& msg) {
  Any a;
  a.TypeUrl = msg.type_url();
  a.Value = msg.value();
  return a;
}

void StringEventToProto(const StringEvent& e, pb::StringEvent* out) {
  out->set_type(e.Type);
  for (const auto& a : e.Attributes) {
    auto* pa = out->add_attributes();
    pa->set_key(a.Key);
    pa->set_value(a.Value);
  }
}

StringEvent StringEventFromProto(const pb::StringEvent& msg) {
  StringEvent e{msg.type(), {}};
  for (const auto& a : msg.attributes()) e.Attributes.push_back(Attribute{a.key(), a.value()});
  return e;
}

pb::GasInfo GasInfoToProto(const GasInfo& g) {
  pb::GasInfo m;
  m.set_gas_wanted(g.GasWanted);
  m.set_gas_used(g.GasUsed);
  return m;
}

// Filled by position: wanted, then used. Both are uint64_t, so reordering the struct's fields
// would swap them here without a compile error.
GasInfo GasInfoFromProto(const pb::GasInfo& msg) { return GasInfo{msg.gas_wanted(), msg.gas_used()}; }

pb::Result ResultToProto(const Result& r) {
  pb::Result m;
  m.set_data(r.Data);
  m.set_log(r.Log);
  EventsToProto(r.Events, m.mutable_events());
  for (const auto& a : r.MsgResponses) AnyToProto(a, m.add_msg_responses());
  return m;
}

Result ResultFromProto(const pb::Result& msg) {
  Result r;
  r.Data = msg.data();
  r.Log = msg.log();
  r.Events = EventsFromProto(msg.events());
  for (const auto& a : msg.msg_responses()) r.MsgResponses.push_back(AnyFromProto(a));
  return r;
}

pb::ACIMessageLog ACIMessageLogToProto(const ACIMessageLog& l) {
  pb::ACIMessageLog m;
  m.set_msg_index(l.MsgIndex);
  m.set_log(l.Log);
  for (const auto& e : l.Events) StringEventToProto(e, m.add_events());
  return m;
}

ACIMessageLog ACIMessageLogFromProto(const pb::ACIMessageLog& msg) {
  ACIMessageLog l{msg.msg_index(), msg.log(), {}};
  for (const auto& e : msg.events()) l.Events.push_back(StringEventFromProto(e));
  return l;
}

pb::TxResponse TxResponseToProto(const TxResponse& r) {
  pb::TxResponse m;
  m.set_height(r.Height);
  m.set_txhash(r.TxHash);
  m.set_codespace(r.Codespace);
  m.set_code(r.Code);
  m.set_data(r.Data);
  m.set_raw_log(r.RawLog);
  // An absent list and an empty one both write no logs, and TxResponseFromProto reads either back
  // as absent.
  if (r.Logs) {
    for (const auto& l : *r.Logs) *m.add_logs() = ACIMessageLogToProto(l);
  }
  m.set_info(r.Info);
  m.set_gas_wanted(r.GasWanted);
  m.set_gas_used(r.GasUsed);
  // mutable_tx creates the field even if nothing is written to it, so calling it without this
  // check would make has_tx true for a response that has no transaction.
  if (r.Tx) AnyToProto(*r.Tx, m.mutable_tx());
  m.set_timestamp(r.Timestamp);
  EventsToProto(r.Events, m.mutable_events());
  return m;
}

TxResponse TxResponseFromProto(const pb::TxResponse& msg) {
  TxResponse r;
  r.Height = msg.height();
  r.TxHash = msg.txhash();
  r.Codespace = msg.codespace();
  r.Code = msg.code();
  r.Data = msg.data();
  r.RawLog = msg.raw_log();
  if (msg.logs_size() > 0) {
    // Makes the list present before the loop appends through it; dereferencing an empty optional
    // is undefined.
    r.Logs.emplace();
    for (const auto& l : msg.logs()) r.Logs->push_back(ACIMessageLogFromProto(l));
  }
  r.Info = msg.info();
  r.GasWanted = msg.gas_wanted();
  r.GasUsed = msg.gas_used();
  if (msg.has_tx()) r.Tx = std::make_shared<Any>(AnyFromProto(msg.tx()));
  r.Timestamp = msg.timestamp();
  r.Events = EventsFromProto(msg.events());
  return r;
}

#pragma GCC diagnostic pop

}  // namespace framework::types
