/*
 * Splits a composite key's JSON array into raw element texts for the part codecs to decode.
 */
#include "collections/pair.h"

namespace collections::detail {

errors::Result<std::vector<std::string>> ArrayElements(std::string_view json, size_t n) {
  auto v = framework::codec::ParseJSON(json);
  if (!v) return errors::Fail(v.error());
  if (!v->IsArray()) {
    return errors::Fail(errors::Newf("json: cannot unmarshal {} into a key array", v->IsObject() ? "object" : v->raw));
  }
  // Sized to n up front because callers index without checking: with n = 2, [7] leaves out[1]
  // empty and [7,8,9] drops the 9.
  std::vector<std::string> out(n);
  for (size_t i = 0; i < n && i < v->items.size(); ++i) out[i] = v->items[i].raw;
  return out;
}

}  // namespace collections::detail
