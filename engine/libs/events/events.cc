/*
 * Delivers named events to callbacks registered under listener ids. The switch keeps two maps:
 * event name to a cell of callbacks, and listener id to a record of the events it was added to.
 * Adding fills both, firing reads one cell, and removing a listener walks its record to clear the
 * cells. Where locks nest, the switch's comes first, then a cell's or a listener's; callbacks run
 * with none of them held. Adding and firing do not check whether the service is running.
 */
#include "engine/libs/events/events.h"

#include <mutex>

namespace engine::libs::events {

namespace errors = framework::errors;

namespace {

// Carries the id beside the message, so ListenerIDOf can recover it by type instead of parsing
// text.
class listenerRemoved final : public errors::ErrorValue {
 public:
  explicit listenerRemoved(std::string id) : id_(std::move(id)) {}
  std::string Message() const override { return "listener #" + id_ + " was removed"; }
  const std::string& id() const { return id_; }

 private:
  std::string id_;
};

struct eventCell {
  std::shared_mutex mtx;
  std::map<std::string, EventCallback> listeners;
};

struct eventListener {
  explicit eventListener(std::string id) : id(std::move(id)) {}
  std::string id;
  std::shared_mutex mtx;
  bool removed = false;
  std::vector<std::string> events;
};

// The service operations come from BaseService; the event operations are
// the switch's own.
class eventSwitch final : public EventSwitch {
 public:
  eventSwitch() : base_(log::NewNopLogger(), "EventSwitch", this) {}

  bool IsRunning() const override { return base_.IsRunning(); }
  // The qualified name calls BaseService's own version, bypassing virtual dispatch.
  Error OnReset() override { return base_.service::BaseService::OnReset(); }
  Error OnStart() override { return Error(); }
  void OnStop() override {}
  framework::core::NotificationRef Quit() const override { return base_.Quit(); }
  Error Reset() override { return base_.Reset(); }
  void SetLogger(log::LoggerRef l) override { base_.SetLogger(std::move(l)); }
  Error Start() override { return base_.Start(); }
  Error Stop() override { return base_.Stop(); }
  std::string String() const override { return base_.String(); }

  Error AddListenerForEvent(const std::string& listener_id, const std::string& event, EventCallback cb) override {
    std::shared_ptr<eventCell> cell;
    std::shared_ptr<eventListener> listener;
    {
      // The cell is found and the callback stored under one hold of the
      // switch lock, so a concurrent removal of the cell's last listener
      // cannot leave the callback in a cell the switch no longer holds.
      std::unique_lock lk(mtx_);
      auto& c = eventCells_[event];
      if (!c) c = std::make_shared<eventCell>();
      cell = c;
      auto& l = listeners_[listener_id];
      if (!l) l = std::make_shared<eventListener>(listener_id);
      listener = l;
      {
        std::unique_lock ll(listener->mtx);
        if (listener->removed) return ErrListenerWasRemoved(listener_id);
        listener->events.push_back(event);
      }
      std::unique_lock cl(cell->mtx);
      // A second add for the same event and listener replaces the callback, though the event is
      // then recorded twice.
      cell->listeners[listener_id] = std::move(cb);
    }
    return Error();
  }

  void RemoveListener(const std::string& listener_id) override {
    std::shared_ptr<eventListener> listener;
    {
      std::shared_lock lk(mtx_);
      auto it = listeners_.find(listener_id);
      if (it == listeners_.end()) return;
      listener = it->second;
    }
    {
      std::unique_lock lk(mtx_);
      auto it = listeners_.find(listener_id);
      // The pointer is compared because, between the two holds of the lock, another thread may
      // have removed this listener and added a new one under the same id, which must stay.
      if (it != listeners_.end() && it->second == listener) listeners_.erase(it);
    }
    std::vector<std::string> events;
    {
      std::unique_lock ll(listener->mtx);
      listener->removed = true;
      // Copied so that the listener's lock is not held while the cells are cleared.
      events = listener->events;
    }
    for (const auto& e : events) RemoveListenerForEvent(e, listener_id);
  }

  void RemoveListenerForEvent(const std::string& event, const std::string& listener_id) override {
    std::shared_ptr<eventCell> cell;
    {
      std::unique_lock lk(mtx_);
      auto it = eventCells_.find(event);
      if (it == eventCells_.end()) return;
      cell = it->second;
    }
    size_t remaining;
    {
      std::unique_lock cl(cell->mtx);
      cell->listeners.erase(listener_id);
      remaining = cell->listeners.size();
    }
    // The cell's lock was dropped because the switch lock has to come first. A listener may have
    // been added meanwhile, so identity and emptiness are tested again before the cell is erased.
    if (remaining == 0) {
      std::unique_lock lk(mtx_);
      std::unique_lock cl(cell->mtx);
      auto it = eventCells_.find(event);
      if (it != eventCells_.end() && it->second == cell && cell->listeners.empty()) eventCells_.erase(it);
    }
  }

  void FireEvent(const std::string& event, const EventData& data) override {
    std::shared_ptr<eventCell> cell;
    {
      std::shared_lock lk(mtx_);
      auto it = eventCells_.find(event);
      if (it == eventCells_.end()) return;
      cell = it->second;
    }
    // Copied so that callbacks run unlocked and may themselves add or remove listeners; one
    // removed after the copy is still called this once. They run on the firing thread in order of
    // listener id, as the map is sorted: "a" before "b".
    std::vector<EventCallback> callbacks;
    {
      std::shared_lock cl(cell->mtx);
      callbacks.reserve(cell->listeners.size());
      for (const auto& [id, cb] : cell->listeners) callbacks.push_back(cb);
    }
    for (const auto& cb : callbacks) cb(data);
  }

 private:
  service::BaseService base_;
  std::shared_mutex mtx_;
  std::map<std::string, std::shared_ptr<eventCell>> eventCells_;
  std::map<std::string, std::shared_ptr<eventListener>> listeners_;
};

}  // namespace

Error ErrListenerWasRemoved(const std::string& listener_id) {
  return Error(std::make_shared<listenerRemoved>(listener_id));
}

std::optional<std::string> ListenerIDOf(const Error& err) {
  // The cast gives null for another error type and for a null pointer, hence nullopt.
  if (const auto* v = dynamic_cast<const listenerRemoved*>(err.get())) return v->id();
  return std::nullopt;
}

std::shared_ptr<EventSwitch> NewEventSwitch() { return std::make_shared<eventSwitch>(); }

}  // namespace engine::libs::events
