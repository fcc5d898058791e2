// The event switch: a synchronous publish-subscribe hub inside one process.
//
// Listeners, each named by an id, register one callback per event name;
// FireEvent calls every callback of the event on the firing thread with no
// lock held, so a callback may add or remove listeners or fire events. A
// listener removed while an event is being fired may still receive that one
// event. The event operations work whatever the service state.
#ifndef ENGINE_LIBS_EVENTS_EVENTS_H_
#define ENGINE_LIBS_EVENTS_EVENTS_H_

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/libs/service/service.h"

namespace engine::libs::events {

using framework::errors::Error;

using EventData = std::any;
using EventCallback = std::function<void(const EventData&)>;

// "listener #<id> was removed", recognised (with its id) by ListenerIDOf.
Error ErrListenerWasRemoved(const std::string& listener_id);
// The listener id of an ErrListenerWasRemoved error, or nullopt.
std::optional<std::string> ListenerIDOf(const Error& err);

class EventSwitch : public service::Service {
 public:
  virtual Error AddListenerForEvent(const std::string& listener_id, const std::string& event,
                                    EventCallback cb) = 0;
  virtual void FireEvent(const std::string& event, const EventData& data) = 0;
  virtual void RemoveListener(const std::string& listener_id) = 0;
  virtual void RemoveListenerForEvent(const std::string& event, const std::string& listener_id) = 0;
};

// Service name "EventSwitch"; OnStart and OnStop do nothing, Reset aborts.
std::shared_ptr<EventSwitch> NewEventSwitch();

}  // namespace engine::libs::events

#endif  // ENGINE_LIBS_EVENTS_EVENTS_H_
