/*
 * Keeps one process-wide table of instruments by name, filled during static initialisation and
 * consulted when the configured ones are started. It has no lock, so registering must not overlap
 * with lookups.
 */
#include "framework/telemetry/instruments.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"
#include "framework/telemetry/diskio.h"

namespace framework::telemetry {
namespace {

// Created on first use, so registrations from other files' static initialisers work in whatever
// order they run. std::less<> permits lookup by string_view without building a string.
std::map<std::string, std::shared_ptr<Instrument>, std::less<>>& Registry() {
  static auto* r = new std::map<std::string, std::shared_ptr<Instrument>, std::less<>>();
  return *r;
}

}  // namespace

void Register(std::shared_ptr<Instrument> instrument) {
  std::string name = instrument->Name();
  // Checked explicitly because emplace would silently keep the first instrument.
  if (Registry().contains(name)) {
    throw errors::Panic(fmt::format("telemetry: instrument \"{}\" already registered", name));
  }
  Registry().emplace(std::move(name), std::move(instrument));
}

// This package's own instruments, at program start.
const bool registered = [] {
  Register(std::make_shared<DiskIOInstrument>());
  Register(std::make_shared<HostInstrument>());
  Register(std::make_shared<RuntimeInstrument>());
  return true;
}();

std::shared_ptr<Instrument> FindInstrument(std::string_view name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : it->second;
}

errors::Error StartInstruments(const std::map<std::string, InstrumentSettings>& instruments, std::ostream& out) {
  for (const auto& [name, settings] : instruments) {
    std::shared_ptr<Instrument> inst = FindInstrument(name);
    // Names are checked one at a time, so instruments sorted before an unknown name are already
    // running.
    if (!inst) return errors::Newf("unknown instrument: {}", name);
    out << fmt::format("Initializing {} instrumentation\n", name);
    if (errors::Error err = inst->Start(settings)) {
      return errors::WithCause(fmt::format("failed to start {} instrumentation: {}", name, err.Message()), err);
    }
  }
  return {};
}

}  // namespace framework::telemetry
