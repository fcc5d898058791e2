/*
 * Builds, searches, flags and prints event lists, and turns protobuf messages into events. The
 * free functions leave their const inputs alone and return new lists, while EventManager's methods
 * change the one list it holds. Typed events go through JSON: the message is written, parsed back
 * into members, completed with nulls, sorted and then stored as attributes. Errors come back as
 * values, and a failed conversion leaves the manager's list as it was.
 */
#include "framework/types/events.h"

#include <algorithm>
#include <iterator>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "framework/codec/json_value.h"
#include "framework/codec/proto_json.h"

namespace framework::types {

std::string Attribute::String() const { return Key + ": " + Value; }

EventAttribute Attribute::ToKVPair() const { return EventAttribute{Key, Value, false}; }

Event Event::AppendAttributes(std::span<const Attribute> attrs) const {
  Event e = *this;
  for (const auto& a : attrs) e.Attributes.push_back(a.ToKVPair());
  return e;
}

// Returns a copy without the Index flag, so changing the result does not touch the event.
std::optional<Attribute> Event::GetAttribute(std::string_view key) const {
  for (const auto& a : Attributes) {
    if (a.Key == key) return Attribute{a.Key, a.Value};
  }
  return std::nullopt;
}

Event NewEvent(std::string type, std::span<const Attribute> attrs) {
  Event e{std::move(type), {}};
  e.Attributes.reserve(attrs.size());
  for (const auto& a : attrs) e.Attributes.push_back(a.ToKVPair());
  return e;
}

Events AppendEvent(Events events, Event e) {
  events.push_back(std::move(e));
  return events;
}

Events AppendEvents(Events events, const Events& more) {
  events.insert(events.end(), more.begin(), more.end());
  return events;
}

Events ToACIEvents(const Events& events) { return events; }

std::optional<std::vector<Attribute>> GetAttributes(const Events& events, std::string_view key) {
  std::vector<Attribute> out;
  for (const auto& e : events) {
    if (auto a = e.GetAttribute(key)) out.push_back(std::move(*a));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Events MarkEventsToIndex(const Events& events, const std::set<std::string>& index_keys) {
  // An empty set means index everything, not nothing.
  const bool index_all = index_keys.empty();
  Events out;
  out.reserve(events.size());
  std::string key;
  for (const auto& e : events) {
    Event ne{e.Type, {}};
    ne.Attributes.reserve(e.Attributes.size());
    for (const auto& a : e.Attributes) {
      // Type and key are joined with a dot, so type "T" with key "K" looks up "T.K". The buffer
      // lives outside the loops so its storage can be reused.
      key.assign(e.Type).append(".").append(a.Key);
      ne.Attributes.push_back(EventAttribute{a.Key, a.Value, index_all || index_keys.contains(key)});
    }
    out.push_back(std::move(ne));
  }
  return out;
}

errors::Result<Event> TypedEventToEvent(const google::protobuf::Message& msg) {
  auto json = codec::ProtoMarshalJSON(msg);
  if (!json) return errors::Fail(json.error());
  auto obj = codec::ParseJSON(*json);
  if (!obj) return errors::Fail(obj.error());
  if (!obj->IsObject()) return errors::Fail(errors::New("typed event JSON is not an object"));
  std::vector<std::pair<std::string, std::string>> members;
  // The raw JSON text is kept, so a string value retains its quotes: 5 held as a string becomes
  // "5" with the quote marks included.
  for (auto& [k, v] : obj->members) members.emplace_back(k, v.raw);
  // The writer leaves out unset message fields; every field is an attribute,
  // so they join as null, as a default-including writer shows them.
  const auto* desc = msg.GetDescriptor();
  const auto* refl = msg.GetReflection();
  for (int i = 0; i < desc->field_count(); ++i) {
    const auto* f = desc->field(i);
    // Only singular message fields can need a null here; repeated and scalar fields are passed
    // over.
    if (f->is_repeated() || f->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // An unset member of a real oneof stays absent. The synthetic oneof behind a proto3 optional
    // field does not count as real, so an unset optional message still gets its null.
    if (f->real_containing_oneof() != nullptr || refl->HasField(msg, f)) continue;
    // Guards against a second attribute for a field the writer already produced. The match relies
    // on JSON members carrying the proto field names, such as chain_id.
    if (std::none_of(members.begin(), members.end(), [&](const auto& m) { return m.first == f->name(); })) {
      members.emplace_back(f->name(), "null");
    }
  }
  // The nulls were added at the end, so sorting has to come after them; it compares names
  // bytewise.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Event e{desc->full_name(), {}};
  for (auto& [k, v] : members) e.Attributes.push_back(EventAttribute{k, v, false});
  return e;
}

std::string String(const StringEvents& events) {
  std::string out;
  for (const auto& e : events) {
    out += "\t\t- " + e.Type + "\n";
    for (const auto& a : e.Attributes) out += "\t\t\t- " + a.String() + "\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void EventManager::EmitEvents(const Events& events) { events_.insert(events_.end(), events.begin(), events.end()); }

// An empty manager takes over the whole vector; otherwise the elements are moved one by one behind
// those already held, keeping emission order.
void EventManager::EmitEvents(Events&& events) {
  if (events_.empty()) {
    events_ = std::move(events);
    return;
  }
  events_.insert(events_.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
}

errors::Error EventManager::EmitTypedEvent(const google::protobuf::Message& msg) {
  auto e = TypedEventToEvent(msg);
  if (!e) return e.error();
  events_.push_back(std::move(*e));
  return errors::Error();
}

// Results gather in a local list and reach events_ only after the last message converts. A null
// pointer counts as a failure, so it also discards the conversions before it.
errors::Error EventManager::EmitTypedEvents(std::span<const google::protobuf::Message* const> msgs) {
  Events converted;
  converted.reserve(msgs.size());
  for (const auto* m : msgs) {
    if (m == nullptr) return errors::New("typed event: nil message");
    auto e = TypedEventToEvent(*m);
    if (!e) return e.error();
    converted.push_back(std::move(*e));
  }
  EmitEvents(converted);
  return errors::Error();
}

}  // namespace framework::types
