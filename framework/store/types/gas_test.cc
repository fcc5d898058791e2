/*
 * Pins the arithmetic of both gas meters at their edges: exactly at the limit, one unit past it,
 * at overflow and on refunds larger than the total. It also fixes the text forms and selected
 * entries of the cost tables. The meters are driven through the GasMeter interface, and each
 * expectation depends on the charges made before it.
 */
#include "framework/store/types/gas.h"

#include <gtest/gtest.h>

#include "framework/errors/panic.h"

namespace framework::store::types {
namespace {

TEST(GasMeter, BasicMeterAtAndPastTheLimit) {
  auto m = NewGasMeter(100);
  m->ConsumeGas(100, "a");
  EXPECT_TRUE(m->IsOutOfGas());
  EXPECT_FALSE(m->IsPastLimit());
  EXPECT_EQ(m->GasRemaining(), 0u);
  EXPECT_EQ(m->GasConsumedToLimit(), 100u);
  try {
    // One unit past the limit throws, but the unit stays booked: the total becomes 101 while
    // GasConsumedToLimit remains 100.
    m->ConsumeGas(1, "ReadFlat");
    FAIL();
  } catch (const errors::ErrorOutOfGas& e) {
    EXPECT_EQ(e.descriptor(), "ReadFlat");
  }
  EXPECT_EQ(m->GasConsumed(), 101u);
  EXPECT_EQ(m->GasConsumedToLimit(), 100u);
  EXPECT_TRUE(m->IsPastLimit());
  EXPECT_EQ(m->GasRemaining(), 0u);
  // A zero charge on a meter already past its limit fails again.
  EXPECT_THROW(m->ConsumeGas(0, "zero"), errors::ErrorOutOfGas);
}

TEST(GasMeter, OverflowAndRefunds) {
  auto basic = NewGasMeter(1000);
  basic->ConsumeGas(10, "x");
  EXPECT_THROW(basic->ConsumeGas(MaxGas, "big"), errors::ErrorGasOverflow);
  // The overflow leaves different totals behind: MaxGas in the limited meter, 0 in the unlimited
  // one below.
  EXPECT_EQ(basic->GasConsumed(), MaxGas);

  auto inf = NewInfiniteGasMeter();
  inf->ConsumeGas(10, "x");
  EXPECT_THROW(inf->ConsumeGas(MaxGas, "big"), errors::ErrorGasOverflow);
  EXPECT_EQ(inf->GasConsumed(), 0u);
  inf->ConsumeGas(10, "x");
  // Fills the meter exactly: 10 + (MaxGas - 10) equals MaxGas, which is the largest total accepted
  // without an overflow.
  inf->ConsumeGas(MaxGas - 10, "fill");
  EXPECT_EQ(inf->GasConsumed(), MaxGas);
  EXPECT_EQ(inf->Limit(), MaxGas);
  EXPECT_EQ(inf->GasRemaining(), MaxGas);
  EXPECT_FALSE(inf->IsOutOfGas());

  for (auto m : {NewGasMeter(100), NewInfiniteGasMeter()}) {
    m->ConsumeGas(10, "x");
    // A refund of 11 against 10 consumed is refused and leaves the 10 in place, so the exact
    // refund that follows still succeeds.
    EXPECT_THROW(m->RefundGas(11, "refund"), errors::ErrorNegativeGasConsumed);
    EXPECT_EQ(m->GasConsumed(), 10u);
    m->RefundGas(10, "refund");
    EXPECT_EQ(m->GasConsumed(), 0u);
  }
}

TEST(GasMeter, ZeroLimitAndText) {
  auto m = NewGasMeter(0);
  EXPECT_TRUE(m->IsOutOfGas());
  // A zero charge passes although the meter is out of gas, because ConsumeGas throws only when the
  // total exceeds the limit, and 0 does not exceed 0.
  m->ConsumeGas(0, "none");
  EXPECT_THROW(m->ConsumeGas(1, "one"), errors::ErrorOutOfGas);

  auto t = NewGasMeter(5);
  t->ConsumeGas(3, "x");
  EXPECT_EQ(t->String(), "BasicGasMeter:\n  limit: 5\n  consumed: 3");
  EXPECT_EQ(NewInfiniteGasMeter()->String(), "InfiniteGasMeter:\n  consumed: 0");
}

TEST(GasConfig, CostTables) {
  const GasConfig kv = KVGasConfig();
  EXPECT_EQ(kv.HasCost, 1000u);
  EXPECT_EQ(kv.ReadCostPerByte, 3u);
  EXPECT_EQ(kv.WriteCostFlat, 2000u);
  EXPECT_EQ(kv.WriteCostPerByte, 30u);
  EXPECT_EQ(kv.IterNextCostFlat, 30u);
  const GasConfig tr = TransientGasConfig();
  EXPECT_EQ(tr.ReadCostFlat, 100u);
  EXPECT_EQ(tr.ReadCostPerByte, 0u);
  EXPECT_EQ(tr.WriteCostPerByte, 3u);
}

}  // namespace
}  // namespace framework::store::types
