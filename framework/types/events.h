// Events: what message handlers, block hooks and the application engine
// report, a type and key/value attributes, collected per call by an
// EventManager in emission order.
//
// Event has the layout of the engine's ACI event (events_proto.h converts);
// ACI events are held in the same record here, so ToACIEvents copies.
// Typed events turn a protobuf message into an event whose type is the
// message's full name and whose attributes are its top-level fields, sorted
// by name, with their protobuf JSON texts as values.
//
// An EventManager has no lock: it belongs to the call that created it and is
// shared by reference among the copies of that call's context.
#ifndef FRAMEWORK_TYPES_EVENTS_H_
#define FRAMEWORK_TYPES_EVENTS_H_

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/errors/result.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace framework::types {

// The engine's attribute record; Index says whether the indexers index it.
struct EventAttribute {
  std::string Key;
  std::string Value;
  bool Index = false;
  friend bool operator==(const EventAttribute&, const EventAttribute&) = default;
};

// A key/value pair without an index flag.
struct Attribute {
  std::string Key;
  std::string Value;

  // "key: value"
  std::string String() const;
  // The engine record with Index false.
  EventAttribute ToKVPair() const;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};

inline Attribute NewAttribute(std::string key, std::string value) { return Attribute{std::move(key), std::move(value)}; }

struct Event {
  std::string Type;
  std::vector<EventAttribute> Attributes;

  // A copy with the attributes appended in order, each with Index false.
  Event AppendAttributes(std::span<const Attribute> attrs) const;
  Event AppendAttributes(std::initializer_list<Attribute> attrs) const {
    return AppendAttributes(std::span<const Attribute>(attrs.begin(), attrs.size()));
  }
  // The first attribute with this key.
  std::optional<Attribute> GetAttribute(std::string_view key) const;
  friend bool operator==(const Event&, const Event&) = default;
};

using Events = std::vector<Event>;

// An event of that type whose attributes are the given ones, Index false.
Event NewEvent(std::string type, std::span<const Attribute> attrs);
inline Event NewEvent(std::string type, std::initializer_list<Attribute> attrs = {}) {
  return NewEvent(std::move(type), std::span<const Attribute>(attrs.begin(), attrs.size()));
}

inline Events EmptyEvents() { return Events(); }
Events AppendEvent(Events events, Event e);
Events AppendEvents(Events events, const Events& more);
// A new list with the same types and attribute lists.
Events ToACIEvents(const Events& events);
// For each event in order, its first attribute with the key (events without
// one add nothing); nullopt when the list would be empty.
std::optional<std::vector<Attribute>> GetAttributes(const Events& events, std::string_view key);

// A copy of the events whose attributes are indexed exactly when
// "type.key" is in `index_keys`, or always when the set is empty. Former
// index flags play no part.
Events MarkEventsToIndex(const Events& events, const std::set<std::string>& index_keys);

// The event of a protobuf message; the JSON writer's error otherwise.
errors::Result<Event> TypedEventToEvent(const google::protobuf::Message& msg);

// The client-facing text record of an event.
struct StringEvent {
  std::string Type;
  std::vector<Attribute> Attributes;
  friend bool operator==(const StringEvent&, const StringEvent&) = default;
};
using StringEvents = std::vector<StringEvent>;

// "\t\t- type\n\t\t\t- key: value\n..." with trailing line feeds removed.
std::string String(const StringEvents& events);

class EventManager {
 public:
  EventManager() = default;

  // The manager's list itself.
  const Events& events() const { return events_; }
  Events& events() { return events_; }
  // A new list of ACI events, one per event in order.
  Events ACIEvents() const { return ToACIEvents(events_); }

  void EmitEvent(Event e) {
    // A transaction emits a handful: one allocation instead of a doubling
    // series.
    if (events_.capacity() == 0) events_.reserve(kFirstEventsCapacity);
    events_.push_back(std::move(e));
  }
  void EmitEvents(const Events& events);
  // Appends by moving; `events` is left valid but unspecified.
  void EmitEvents(Events&& events);
  void OverrideEvents(Events events) { events_ = std::move(events); }
  // Converts with TypedEventToEvent; on failure nothing is appended.
  errors::Error EmitTypedEvent(const google::protobuf::Message& msg);
  // Converts all first; on the first failure none is appended.
  errors::Error EmitTypedEvents(std::span<const google::protobuf::Message* const> msgs);

 private:
  static constexpr size_t kFirstEventsCapacity = 8;
  Events events_;
};

inline std::shared_ptr<EventManager> NewEventManager() { return std::make_shared<EventManager>(); }

}  // namespace framework::types

#endif  // FRAMEWORK_TYPES_EVENTS_H_
