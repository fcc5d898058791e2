// The fixture of the set-up tests: every test starts from nothing built
// and ends with it shut down and the process-wide providers reset.
#ifndef FRAMEWORK_TELEMETRY_OTEL_FIXTURE_TEST_H_
#define FRAMEWORK_TELEMETRY_OTEL_FIXTURE_TEST_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <sstream>
#include <string>

#include "framework/telemetry/logger.h"
#include "framework/telemetry/meter.h"
#include "framework/telemetry/otel/setup.h"
#include "framework/telemetry/process_test.h"
#include "framework/telemetry/propagation.h"
#include "framework/telemetry/tracer.h"

namespace framework::telemetry::otel {

using telemetry::testing::TempDir;
using telemetry::testing::WriteFile;

// Sets (or unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  // Keeps the name as a bare pointer, so the string must outlive this object; a literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that was unset is unset again, not left empty. Objects for the same name must end
  // in reverse order, as nested scopes do.
  ~ScopedEnv() {
    if (saved_) {
      ::setenv(name_, saved_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

class OtelSetup : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  // Shutdown comes first, with up to five seconds to finish, while dir_ and out_ still exist; its
  // result does not fail the test.
  void TearDown() override {
    auto [ctx, cancel] = core::WithDeadline(core::Background(), std::chrono::system_clock::now() + std::chrono::seconds(5));
    (void)Shutdown(*ctx);
    cancel();
    ResetForTesting();
    SetTracerProvider(NoopTracerProvider());
    SetLoggerProvider(NoopLoggerProvider());
    SetMeterProvider(NewInMemoryMeterProvider());
    SetTextMapPropagator(CompositePropagator({}));
  }
  // The counter gives each call in a test its own path: otel1.yaml, then otel2.yaml.
  std::string File(const std::string& yaml) {
    const std::string path = dir_.path + "/otel" + std::to_string(++files_) + ".yaml";
    WriteFile(path, yaml);
    return path;
  }
  errors::Error Init(const std::string& path) { return InitializeOpenTelemetry(path, out_); }

  TempDir dir_;
  int files_ = 0;
  // Handed to InitializeOpenTelemetry as its output stream, so a test can read what was written.
  std::ostringstream out_;
};

}  // namespace framework::telemetry::otel

#endif  // FRAMEWORK_TELEMETRY_OTEL_FIXTURE_TEST_H_
