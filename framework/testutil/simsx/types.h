// The interfaces a simulation driver implements for message factories: the
// reporter a factory reports skips and outcomes to, the registries factories
// are added to, and the source of their weights.
#ifndef FRAMEWORK_TESTUTIL_SIMSX_TYPES_H_
#define FRAMEWORK_TESTUTIL_SIMSX_TYPES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "framework/core/time.h"
#include "framework/errors/errors.h"
#include "framework/types/simulation/types.h"

namespace framework::testutil::simsx {

namespace simtypes = ::framework::types::simulation;

class SkipHook {
 public:
  virtual ~SkipHook() = default;
  virtual void Skip(const std::vector<std::string>& args) = 0;
};

// Default arguments belong to the static type of the call. An override that does not repeat them,
// as in RecordingReporter, can be called in the short form through this base but not through the
// derived type.
class SimulationReporter {
 public:
  virtual ~SimulationReporter() = default;
  virtual errors::Error Close() = 0;
  virtual std::string Comment() const = 0;
  virtual void Fail(errors::Error err, const std::vector<std::string>& details = {}) = 0;
  virtual bool IsSkipped() const = 0;
  virtual void Skip(std::string comment) = 0;
  // Skip with a formatted comment.
  template <typename... A>
  void Skipf(fmt::format_string<A...> format, A&&... args) {
    // A member template cannot be virtual, so the text is formatted here and passed to the virtual
    // Skip. An implementation overrides Skip alone and gets Skipf with it.
    Skip(fmt::format(format, std::forward<A>(args)...));
  }
  virtual void Success(const simtypes::MsgPtr& msg, const std::vector<std::string>& details = {}) = 0;
  virtual simtypes::OperationMsg ToLegacyOperationMsg() const = 0;
  virtual std::shared_ptr<SimulationReporter> WithScope(const simtypes::MsgPtr& msg,
                                                        std::vector<std::shared_ptr<SkipHook>> hooks = {}) = 0;
};

// A declaration is enough for the shared_ptr parameters below. The full class lives in
// msg_factory.h, which includes this header, so including it here would make a cycle.
class SimMsgFactoryX;

class Registry {
 public:
  virtual ~Registry() = default;
  virtual void Add(uint32_t weight, std::shared_ptr<SimMsgFactoryX> factory) = 0;
};

// LazyStateSimMsgFactory passes this to its function as a borrowed pointer, which is null until a
// registry has been set.
class FutureOpsRegistry {
 public:
  virtual ~FutureOpsRegistry() = default;
  virtual void Add(core::Time blockTime, std::shared_ptr<SimMsgFactoryX> factory) = 0;
};

class WeightSource {
 public:
  virtual ~WeightSource() = default;
  virtual uint32_t Get(std::string_view name, uint32_t defaultValue) = 0;
};

}  // namespace framework::testutil::simsx

#endif  // FRAMEWORK_TESTUTIL_SIMSX_TYPES_H_
