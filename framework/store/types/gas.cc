/*
 * Implements the limited and the unlimited gas meter and fills in the two cost tables. Both meters
 * keep one running total that ConsumeGas raises and RefundGas lowers, and every other method
 * derives its answer from that total and the limit. Callers reach the meters through the
 * factories, as the classes are local to this file.
 */
#include "framework/store/types/gas.h"

#include <fmt/format.h>

#include "framework/errors/panic.h"

namespace framework::store::types {
namespace {

class BasicGasMeter final : public GasMeter {
 public:
  explicit BasicGasMeter(Gas limit) : limit_(limit) {}

  void ConsumeGas(Gas amount, std::string_view descriptor) override {
    // Compares with the room left because consumed_ + amount could wrap around: with 10 consumed,
    // MaxGas - 9 is already refused.
    if (amount > MaxGas - consumed_) {
      // Pinning the total at MaxGas keeps IsOutOfGas true after an overflow, whatever the limit.
      consumed_ = MaxGas;
      throw errors::ErrorGasOverflow(std::string(descriptor));
    }
    consumed_ += amount;
    // The charge stays booked past the limit; GasConsumedToLimit caps it.
    if (consumed_ > limit_) throw errors::ErrorOutOfGas(std::string(descriptor));
  }
  Gas GasConsumed() const override { return consumed_; }
  Gas GasConsumedToLimit() const override { return consumed_ > limit_ ? limit_ : consumed_; }
  Gas GasRemaining() const override { return consumed_ > limit_ ? 0 : limit_ - consumed_; }
  // True already when the limit is reached exactly, whereas IsPastLimit needs one unit more: 100
  // of 100 is out of gas but not past the limit.
  bool IsOutOfGas() const override { return consumed_ >= limit_; }
  bool IsPastLimit() const override { return consumed_ > limit_; }
  Gas Limit() const override { return limit_; }
  void RefundGas(Gas amount, std::string_view descriptor) override {
    // Checked before subtracting, since the unsigned total would wrap; a refused refund changes
    // nothing.
    if (amount > consumed_) throw errors::ErrorNegativeGasConsumed(std::string(descriptor));
    consumed_ -= amount;
  }
  std::string String() const override { return fmt::format("BasicGasMeter:\n  limit: {}\n  consumed: {}", limit_, consumed_); }

 private:
  Gas limit_;
  Gas consumed_ = 0;
};

class InfiniteGasMeter final : public GasMeter {
 public:
  void ConsumeGas(Gas amount, std::string_view descriptor) override {
    if (amount > MaxGas - consumed_) {
      // Unlike the limited meter, an overflow here restarts the total at 0, so later charges can
      // succeed.
      consumed_ = 0;
      throw errors::ErrorGasOverflow(std::string(descriptor));
    }
    consumed_ += amount;
  }
  Gas GasConsumed() const override { return consumed_; }
  Gas GasConsumedToLimit() const override { return consumed_; }
  Gas GasRemaining() const override { return MaxGas; }
  bool IsOutOfGas() const override { return false; }
  bool IsPastLimit() const override { return false; }
  Gas Limit() const override { return MaxGas; }
  void RefundGas(Gas amount, std::string_view descriptor) override {
    if (amount > consumed_) throw errors::ErrorNegativeGasConsumed(std::string(descriptor));
    consumed_ -= amount;
  }
  std::string String() const override { return fmt::format("InfiniteGasMeter:\n  consumed: {}", consumed_); }

 private:
  Gas consumed_ = 0;
};

}  // namespace

std::shared_ptr<GasMeter> NewGasMeter(Gas limit) { return std::make_shared<BasicGasMeter>(limit); }
std::shared_ptr<GasMeter> NewInfiniteGasMeter() { return std::make_shared<InfiniteGasMeter>(); }

// The values are positional and must follow the field order of GasConfig: the third is the flat
// read cost, the fourth the read cost per byte.
GasConfig KVGasConfig() { return GasConfig{1000, 1000, 1000, 3, 2000, 30, 30}; }
GasConfig TransientGasConfig() { return GasConfig{100, 100, 100, 0, 200, 3, 3}; }

}  // namespace framework::store::types
