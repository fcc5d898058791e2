#include "framework/autocli/flag/coin.h"

#include "framework/autocli/internal/coins.h"

namespace framework::autocli::flag {

namespace {

namespace base = ::halvoro::base::v1beta1;

template <typename M, errors::Result<M> (*Parse)(std::string_view)>
class coinHolder final : public MessageHolder<M> {
 public:
  errors::Error Set(std::string_view text) override {
    if (text.find(',') != std::string_view::npos) {
      return errors::New("coin flag must be a single coin, specific multiple coins with multiple flags or spaces");
    }
    auto coin = Parse(text);
    if (!coin) return coin.error();
    this->value_ = std::make_shared<const M>(std::move(*coin));
    return {};
  }
  std::string Type() const override { return M::descriptor()->full_name(); }

 private:
  std::string Render(const M& m) const override { return m.ShortDebugString(); }
};

using coinValue = coinHolder<base::Coin, internal::ParseCoin>;
using decCoinValue = coinHolder<base::DecCoin, internal::ParseDecCoin>;

}  // namespace

std::shared_ptr<const Type> coinType() { return std::make_shared<PlainType<coinValue>>("zero"); }
std::shared_ptr<const Type> decCoinType() { return std::make_shared<PlainType<decCoinValue>>("zero"); }

}  // namespace framework::autocli::flag
