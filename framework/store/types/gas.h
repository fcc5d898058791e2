// Gas meters and the store cost tables.
//
// A meter counts the gas consumed by one transaction, block or query against a
// limit and stops the work by throwing ErrorOutOfGas (framework/errors/panic.h)
// when the limit is exceeded. Meters are not synchronised: a meter shared
// between tasks must be used by one task at a time.
#ifndef FRAMEWORK_STORE_TYPES_GAS_H_
#define FRAMEWORK_STORE_TYPES_GAS_H_

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace framework::store::types {

using Gas = uint64_t;
inline constexpr Gas MaxGas = std::numeric_limits<Gas>::max();

class GasMeter {
 public:
  virtual ~GasMeter() = default;
  virtual void ConsumeGas(Gas amount, std::string_view descriptor) = 0;
  virtual Gas GasConsumed() const = 0;
  virtual Gas GasConsumedToLimit() const = 0;
  virtual Gas GasRemaining() const = 0;
  virtual bool IsOutOfGas() const = 0;
  virtual bool IsPastLimit() const = 0;
  virtual Gas Limit() const = 0;
  virtual void RefundGas(Gas amount, std::string_view descriptor) = 0;
  virtual std::string String() const = 0;
};

// A limited meter. A limit of 0 is out of gas from the start.
std::shared_ptr<GasMeter> NewGasMeter(Gas limit);
// A meter without a limit.
std::shared_ptr<GasMeter> NewInfiniteGasMeter();

// The seven costs of store access.
struct GasConfig {
  Gas HasCost = 0;
  Gas DeleteCost = 0;
  Gas ReadCostFlat = 0;
  Gas ReadCostPerByte = 0;
  Gas WriteCostFlat = 0;
  Gas WriteCostPerByte = 0;
  Gas IterNextCostFlat = 0;
};

// Costs of persistent stores.
GasConfig KVGasConfig();
// Costs of transient and object stores.
GasConfig TransientGasConfig();

}  // namespace framework::store::types

#endif  // FRAMEWORK_STORE_TYPES_GAS_H_
