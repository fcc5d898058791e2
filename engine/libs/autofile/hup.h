// Process-wide fan-out of the hang-up signal (SIGHUP) to subscribers. The
// signal handler only writes one byte to a pipe; a dispatcher thread calls
// the subscribers, never from signal context.
#ifndef ENGINE_LIBS_AUTOFILE_HUP_H_
#define ENGINE_LIBS_AUTOFILE_HUP_H_

#include <cstdint>
#include <functional>

namespace engine::libs::autofile {

// Returns an id for Unsubscribe. The callback runs on the dispatcher thread.
uint64_t SubscribeHangup(std::function<void()> cb);
// After it returns the callback is no longer running and never runs again.
void UnsubscribeHangup(uint64_t id);

}  // namespace engine::libs::autofile

#endif  // ENGINE_LIBS_AUTOFILE_HUP_H_
