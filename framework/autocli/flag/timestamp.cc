/*
 * Turns an RFC 3339 text into a protobuf Timestamp that keeps the fraction of a second, through a
 * holder that needs neither context nor builder.
 */
#include "framework/autocli/flag/timestamp.h"

#include <google/protobuf/timestamp.pb.h>

#include "framework/core/time.h"

namespace framework::autocli::flag {

namespace {

class timestampValue final : public MessageHolder<google::protobuf::Timestamp> {
 public:
  errors::Error Set(std::string_view text) override {
    auto t = core::ParseRFC3339(text);
    if (!t) return t.error();
    auto m = std::make_shared<google::protobuf::Timestamp>();
    m->set_seconds(t->UnixSeconds());
    m->set_nanos(t->Nanosecond());
    value_ = std::move(m);
    return {};
  }
  std::string Type() const override { return "timestamp (RFC 3339)"; }

 private:
  std::string Render(const google::protobuf::Timestamp& m) const override {
    // Zero nanos drop the fraction from the text alone: a stored 02:04:05.5 UTC is shown as
    // 02:04:05Z.
    return core::Time::Unix(m.seconds(), 0).FormatRFC3339Nano();
  }
};

}  // namespace

std::shared_ptr<const Type> timestampType() { return std::make_shared<PlainType<timestampValue>>(); }

}  // namespace framework::autocli::flag
