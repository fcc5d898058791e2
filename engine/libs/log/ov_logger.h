// The engine's line loggers.
//
// NewOVLogger writes plain-text lines:
//   I[2024-03-05|06:07:08.009] message padded to 44 code points       module=p2p key=value
// (local time, milliseconds; logfmt pairs, byte strings in upper-case hex),
// coloured by level only when the writer is an interactive terminal.
// NewOVJSONLogger writes one JSON object per line with "ts" (UTC, RFC 3339)
// and the members sorted by key.
//
// An entry that the sink cannot encode (an empty key, say) is not written;
// in its place the logger writes one error entry with the same context and
// message and the pair ("err", the failure).
#ifndef ENGINE_LIBS_LOG_OV_LOGGER_H_
#define ENGINE_LIBS_LOG_OV_LOGGER_H_

#include <functional>
#include <memory>
#include <span>

#include "engine/libs/log/logger.h"
#include "engine/libs/log/writer.h"
#include "framework/core/time.h"
#include "framework/errors/errors.h"

namespace engine::libs::log {

// A key/value sink: the line writer under a logger.
class KVSink {
 public:
  virtual ~KVSink() = default;
  framework::errors::Error Log(std::span<const Value> keyvals);
  // The same list given by reference (how the loggers hand entries over).
  virtual framework::errors::Error LogRefs(std::span<const Value* const> keyvals) = 0;
};

using SinkRef = std::shared_ptr<KVSink>;

// Where the time of a line comes from (tests inject a fixed clock). The
// plain-text form shows the time at its own offset; the JSON form in UTC.
using Clock = std::function<framework::core::Time()>;
// The wall clock, at the local zone's offset.
framework::core::Time LocalNow();

struct OVOptions {
  Clock clock;  // default: LocalNow
};

// The uncoloured plain-text line writer.
SinkRef NewOVFmtLogger(WriterRef w, OVOptions opts = {});

LoggerRef NewOVLogger(WriterRef w, OVOptions opts = {});
LoggerRef NewOVJSONLogger(WriterRef w, OVOptions opts = {});

}  // namespace engine::libs::log

#endif  // ENGINE_LIBS_LOG_OV_LOGGER_H_
