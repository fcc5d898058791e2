/*
 * Splits a typed coin into amount and denomination with one regular expression and puts the two
 * texts into a protobuf message. Both public parsers go through parseInto and differ only in the
 * message type, so they accept the same input and fail with the same errors.
 */
#include "framework/autocli/internal/coins.h"

#include <re2/re2.h>

namespace framework::autocli::internal {

namespace {

const RE2& coinRegex() {
  // Allocated once and kept for the whole run. "10.5uatom" splits into "10.5" and "uatom"; "5ab"
  // fails, as a denomination needs at least three characters.
  static const RE2* re = new RE2(R"(^(\d+(\.\d+)?)([a-zA-Z][a-zA-Z0-9\/\:\._\-]{2,127})$)");
  return *re;
}

template <typename M>
errors::Result<M> parseInto(std::string_view text) {
  auto parts = parseCoin(text);
  if (!parts) return errors::Fail(parts.error());
  M m;
  m.set_amount(std::move(parts->first));
  m.set_denom(std::move(parts->second));
  return m;
}

}  // namespace

errors::Result<std::pair<std::string, std::string>> parseCoin(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t b = text.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return errors::Fail(errors::New("empty input when parsing coin"));
  const std::string_view s = text.substr(b, text.find_last_not_of(kSpace) - b + 1);
  std::string amount, denom;
  // The null argument skips the inner group, the fraction with its point, which is already part of
  // the amount.
  if (!RE2::FullMatch(s, coinRegex(), &amount, nullptr, &denom)) {
    return errors::Fail(errors::New("invalid input format"));
  }
  return std::pair{std::move(amount), std::move(denom)};
}

errors::Result<halvoro::base::v1beta1::Coin> ParseCoin(std::string_view text) {
  return parseInto<halvoro::base::v1beta1::Coin>(text);
}

errors::Result<halvoro::base::v1beta1::DecCoin> ParseDecCoin(std::string_view text) {
  return parseInto<halvoro::base::v1beta1::DecCoin>(text);
}

}  // namespace framework::autocli::internal
