/*
 * Reads a decimal flag and keeps just its scaled integer text, which Get delivers and String
 * shows, so 1.5 is displayed as "1500000000000000000".
 */
#include "framework/autocli/flag/dec.h"

#include "framework/math/legacy_dec.h"

namespace framework::autocli::flag {

namespace {

class decValue final : public Value {
 public:
  errors::Error Set(std::string_view text) override {
    auto d = math::LegacyNewDecFromStr(text);
    if (!d) return d.error();
    const auto scaled = d->Marshal();
    // Only a successful parse gets here, so a refused text keeps the earlier value.
    value_.assign(scaled.begin(), scaled.end());
    return {};
  }
  errors::Result<FieldValue> Get(FieldValue) const override { return FieldValue(value_); }
  std::string String() const override { return value_; }
  std::string Type() const override { return "halvoro.Dec"; }

 private:
  std::string value_;
};

}  // namespace

std::shared_ptr<const Type> decType() { return std::make_shared<PlainType<decValue>>("0"); }

}  // namespace framework::autocli::flag
