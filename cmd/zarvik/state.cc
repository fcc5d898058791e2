/*
 * Holds the one State of the process, built on the first call with a logger on descriptor 1.
 */
#include "cmd/zarvik/state.h"

#include "engine/libs/log/ov_logger.h"
#include "engine/libs/log/writer.h"

namespace cmd::zarvik {

State& PackageState() {
  static State state = [] {
    State s;
    namespace elog = engine::libs::log;
    s.Logger = elog::NewOVLogger(elog::NewSyncWriter(elog::NewFdWriter(1)));
    return s;
  }();
  return state;
}

}  // namespace cmd::zarvik
