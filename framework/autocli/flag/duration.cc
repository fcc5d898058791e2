/*
 * Converts between duration text and the protobuf message by way of a signed nanosecond count,
 * which Set splits into seconds and nanos and Render joins again.
 */
#include "framework/autocli/flag/duration.h"

#include <google/protobuf/duration.pb.h>

#include <chrono>

#include "framework/cli/flags.h"

namespace framework::autocli::flag {

namespace {

class durationValue final : public MessageHolder<google::protobuf::Duration> {
 public:
  errors::Error Set(std::string_view text) override {
    auto d = cli::ParseDuration(text);
    if (!d) return d.error();
    const int64_t ns = d->count();
    auto m = std::make_shared<google::protobuf::Duration>();
    // Both parts take the sign of the whole, as division truncates to zero.
    m->set_seconds(ns / 1000000000);
    // For "-1.5s" the count is -1500000000, giving seconds -1 and nanos -500000000; a remainder
    // below 10^9 in size fits int32.
    m->set_nanos(static_cast<int32_t>(ns % 1000000000));
    value_ = std::move(m);
    return {};
  }
  std::string Type() const override { return "duration"; }

 private:
  std::string Render(const google::protobuf::Duration& m) const override {
    // Plain addition restores the count because both parts have the same sign.
    return cli::FormatDuration(std::chrono::nanoseconds(m.seconds() * 1000000000 + m.nanos()));
  }
};

}  // namespace

std::shared_ptr<const Type> durationType() { return std::make_shared<PlainType<durationValue>>(); }

}  // namespace framework::autocli::flag
