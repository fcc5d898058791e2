// The registry of startable instrument sets ("baseapp", "blockstm", ...) and
// their start-up from the telemetry configuration's "instruments" table.
//
// Components register while the program initialises (static
// initialisation, one thread); afterwards the registry is only read.
#ifndef FRAMEWORK_TELEMETRY_INSTRUMENTS_H_
#define FRAMEWORK_TELEMETRY_INSTRUMENTS_H_

#include <any>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::telemetry {

// An instrument's settings: string keys, values of any configured type.
using InstrumentSettings = std::map<std::string, std::any>;

class Instrument {
 public:
  virtual ~Instrument() = default;
  virtual std::string Name() const = 0;
  virtual errors::Error Start(const InstrumentSettings& settings) = 0;
};

// Panics "telemetry: instrument %q already registered" for a second
// instrument of one name.
void Register(std::shared_ptr<Instrument> instrument);
// Null when no instrument has the name.
std::shared_ptr<Instrument> FindInstrument(std::string_view name);

// Starts each named instrument in name order, printing "Initializing %s
// instrumentation\n" to `out` before each: "unknown instrument: %s" for a
// name not registered, "failed to start %s instrumentation: %w" for a
// failing start. Instruments started before a failure stay started.
errors::Error StartInstruments(const std::map<std::string, InstrumentSettings>& instruments, std::ostream& out);

}  // namespace framework::telemetry

#endif  // FRAMEWORK_TELEMETRY_INSTRUMENTS_H_
