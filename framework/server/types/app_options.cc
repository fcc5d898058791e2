/*
 * Looks settings up by string_view, which the table's std::less<> allows, and returns copies.
 */
#include "framework/server/types/app_options.h"

namespace framework::server::types {

std::any MapAppOptions::Get(std::string_view key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::any() : it->second;
}

}  // namespace framework::server::types
