/*
 * Implements the key and value checks, which panic rather than return an error, and the byte
 * arithmetic behind range ends.
 */
#include "framework/store/types/validate.h"

#include "framework/errors/panic.h"

namespace framework::store::types {

void AssertValidKey(BytesView key) {
  if (key.empty()) throw errors::Panic(std::string("key is nil or empty"));
  if (key.size() > MaxKeyLength) throw errors::Panic(std::string("key is too large"));
}

// Built on first use and then shared, so callers compare against one instance.
const errors::Error& ErrValueTooLarge() {
  static const errors::Error err = errors::New("value is too large");
  return err;
}

void AssertValidValueLength(uint64_t length) {
  if (length > MaxValueLength) throw errors::Panic(ErrValueTooLarge());
}

void PanicValueNil() { throw errors::Panic(std::string("value is nil")); }

void AssertValidValue(OptView value) { AssertValidValueGeneric<Bytes>(value); }

OptBytes PrefixEndBytes(BytesView prefix) {
  // For 12 FF FF, n falls from 3 to 1 and the result is 13.
  size_t n = prefix.size();
  while (n > 0 && static_cast<unsigned char>(prefix[n - 1]) == 0xFF) --n;
  if (n == 0) return std::nullopt;
  Bytes end(prefix.substr(0, n));
  // This byte is not 0xFF, because the loop stopped on it, so adding one cannot wrap to zero.
  end[n - 1] = static_cast<char>(static_cast<unsigned char>(end[n - 1]) + 1);
  return end;
}

// Used as an exclusive end, the result keeps the key itself inside the range.
Bytes InclusiveEndBytes(BytesView key) {
  Bytes out(key);
  out.push_back('\0');
  return out;
}

}  // namespace framework::store::types
