/*
 * Turns one coin text into a shared, read-only message. The message type and parse function are
 * template arguments, so both coin kinds run the same code. A single flag keeps its message in
 * coinHolder, while a list calls ParseOne and takes the message directly. Both routes go through
 * parseSingleCoin, so they refuse the same texts with the same errors.
 */
#include "framework/autocli/flag/coin.h"

#include "framework/autocli/internal/coins.h"

namespace framework::autocli::flag {

namespace {

namespace base = ::halvoro::base::v1beta1;

template <typename M, errors::Result<M> (*Parse)(std::string_view)>
errors::Result<std::shared_ptr<const M>> parseSingleCoin(std::string_view text) {
  // Checked before parsing, so "10stake,5token" gets this advice whatever the parser would say
  // about it.
  if (text.find(',') != std::string_view::npos) {
    return errors::Fail(
        errors::New("coin flag must be a single coin, specific multiple coins with multiple flags or spaces"));
  }
  auto coin = Parse(text);
  if (!coin) return errors::Fail(coin.error());
  return std::make_shared<const M>(std::move(*coin));
}

template <typename M, errors::Result<M> (*Parse)(std::string_view)>
class coinHolder final : public MessageHolder<M> {
 public:
  errors::Error Set(std::string_view text) override {
    auto coin = parseSingleCoin<M, Parse>(text);
    if (!coin) return coin.error();
    // Reached only after a successful parse: a refused text leaves the coin of an earlier Set in
    // place.
    this->value_ = std::move(*coin);
    return {};
  }
  std::string Type() const override { return M::descriptor()->full_name(); }

 private:
  std::string Render(const M& m) const override { return m.ShortDebugString(); }
};

// A coin list parses each coin straight into its value, without a holder.
template <typename M, errors::Result<M> (*Parse)(std::string_view)>
class coinTypeImpl final : public Type {
 public:
  std::string DefaultValue() const override { return "zero"; }
  std::unique_ptr<Value> NewValue(const CtxRef&, const Builder&) const override {
    return std::make_unique<coinHolder<M, Parse>>();
  }
  errors::Result<FieldValue> ParseOne(std::string_view text, const CtxRef&, const Builder&) const override {
    // Builder and context are unused, since a coin is read from its text alone.
    auto coin = parseSingleCoin<M, Parse>(text);
    if (!coin) return errors::Fail(coin.error());
    return FieldValue(FieldValue::Message(std::move(*coin)));
  }
};

}  // namespace

std::shared_ptr<const Type> coinType() { return std::make_shared<coinTypeImpl<base::Coin, internal::ParseCoin>>(); }
std::shared_ptr<const Type> decCoinType() {
  return std::make_shared<coinTypeImpl<base::DecCoin, internal::ParseDecCoin>>();
}

}  // namespace framework::autocli::flag
