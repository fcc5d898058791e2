// Coin lists of the stored records, read and written in place. The keeper
// alone writes these lists, so one that does not decode is a broken store.
#ifndef FRAMEWORK_X_DISTRIBUTION_KEEPER_RECORDS_H_
#define FRAMEWORK_X_DISTRIBUTION_KEEPER_RECORDS_H_

#include <utility>

#include "framework/errors/panic.h"
#include "framework/types/coin_proto.h"
#include "framework/types/dec_coin.h"

namespace framework::x::distribution::keeper::records {

template <class Field>
framework::types::DecCoins Get(const Field& f) {
  auto r = framework::types::DecCoinsFromProto(f);
  if (!r) throw errors::Panic(r.error());
  return std::move(*r);
}

template <class Field>
void Put(Field* f, const framework::types::DecCoins& coins) {
  f->Clear();
  framework::types::DecCoinsToProto(coins, f);
}

}  // namespace framework::x::distribution::keeper::records

#endif  // FRAMEWORK_X_DISTRIBUTION_KEEPER_RECORDS_H_
