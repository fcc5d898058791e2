/*
 * Renders a commit id as a line of log text.
 */
#include "framework/store/types/commit_id.h"

#include <fmt/format.h>

namespace framework::store::types {

std::string CommitID::String() const {
  std::string hash = "[";
  for (size_t i = 0; i < Hash.size(); ++i) {
    if (i > 0) hash += ' ';
    // Going through unsigned char keeps byte 0xAB at 171 where char is signed.
    hash += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(Hash[i])));
  }
  hash += ']';
  return fmt::format("CommitID{{{}:{:X}}}", hash, Version);
}

}  // namespace framework::store::types
