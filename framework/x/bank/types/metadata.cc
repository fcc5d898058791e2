/*
 * Checks denomination metadata rule by rule and returns at the first failure, so the order of the
 * tests decides which error a record with several faults gives. ValidateMetadata walks the units
 * once and passes each to ValidateDenomUnit for the checks that concern that unit alone.
 */
#include "framework/x/bank/types/metadata.h"

#include <set>
#include <string>
#include <string_view>

#include "framework/types/address.h"
#include "framework/types/coin.h"
#include "halvoro/bank/v1beta1/bank.pb.h"

namespace framework::x::bank::types {

namespace {

bool Blank(std::string_view s) { return framework::types::IsBlank(s); }

}  // namespace

errors::Error ValidateMetadata(const halvoro::bank::v1beta1::Metadata& m) {
  if (Blank(m.name())) return errors::New("name field cannot be blank");
  if (Blank(m.symbol())) return errors::New("symbol field cannot be blank");
  if (auto err = framework::types::ValidateDenom(m.base())) {
    return errors::WithCause("invalid metadata base denom: " + err.Message(), err);
  }
  if (auto err = framework::types::ValidateDenom(m.display())) {
    return errors::WithCause("invalid metadata display denom: " + err.Message(), err);
  }
  // With no units the loop is skipped and this flag stays false, which is what refuses an empty
  // list.
  bool hasDisplay = false;
  uint32_t lastExponent = 0;
  std::set<std::string, std::less<>> seen;
  for (int i = 0; i < m.denom_units_size(); ++i) {
    const auto& u = m.denom_units(i);
    if (i == 0) {
      if (u.denom() != m.base()) {
        return errors::Newf("metadata's first denomination unit must be the one with base denom '{}'", m.base());
      }
      if (u.exponent() != 0) return errors::Newf("the exponent for base denomination unit {} must be 0", m.base());
    } else if (u.exponent() <= lastExponent) {
      return errors::New("denom units should be sorted asc by exponent");
    }
    // The base leaves 0 here, so the second unit needs at least 1. Exponents 0, 6, 6 fail at the
    // third unit, before its denomination is compared with the earlier ones.
    lastExponent = u.exponent();
    if (seen.contains(u.denom())) return errors::Newf("duplicate denomination unit {}", u.denom());
    if (u.denom() == m.display()) hasDisplay = true;
    if (auto err = ValidateDenomUnit(u)) return err;
    seen.insert(u.denom());
  }
  if (!hasDisplay) {
    return errors::Newf("metadata must contain a denomination unit with display denom '{}'", m.display());
  }
  return {};
}

errors::Error ValidateDenomUnit(const halvoro::bank::v1beta1::DenomUnit& u) {
  if (auto err = framework::types::ValidateDenom(u.denom())) {
    return errors::WithCause("invalid denom unit: " + err.Message(), err);
  }
  // The set lives for one unit, so an alias may recur in another unit or equal a unit's
  // denomination.
  std::set<std::string, std::less<>> seen;
  for (const auto& alias : u.aliases()) {
    if (seen.contains(alias)) return errors::Newf("duplicate denomination unit alias {}", alias);
    if (Blank(alias)) return errors::Newf("alias for denom unit {} cannot be blank", u.denom());
    seen.insert(alias);
  }
  return {};
}

}  // namespace framework::x::bank::types
