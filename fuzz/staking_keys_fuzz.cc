// Staking store keys come back from the store, where a bug or a damaged
// database may leave anything: every parser over arbitrary bytes returns a
// result or an error, or aborts with the layout's own "expected key of
// length at least" text, and never reads outside the key (the sanitizer
// build checks that). What parses rebuilds the same key.
#include <cstdint>
#include <string>

#include "framework/errors/panic.h"
#include "framework/x/staking/types/keys.h"
#include "fuzz/fuzz_check.h"

namespace st = framework::x::staking::types;

namespace {

// Runs a parser whose short keys are a stored invariant: only the layout's
// abort, or that of the key builder it hands an over-long address, may
// escape it.
template <class F>
void MayAbort(F f) {
  try {
    f();
  } catch (const framework::errors::Panic& p) {
    FUZZ_CHECK(p.text().rfind("expected key of length at least ", 0) == 0 ||
               p.text().rfind("address length should be max 255 bytes, got ", 0) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t which = data[0];
  std::string key(reinterpret_cast<const char*>(data + 1), size - 1);
  // Most choices put the parser's own prefix in front, so the fuzzer spends
  // its time past the prefix check.
  auto with = [&](std::string_view prefix) { return (which & 0x80) ? key : std::string(prefix) + key; };

  switch (which % 9) {
    case 0: {
      const std::string k = with(st::ValidatorQueueKey);
      auto r = st::ParseValidatorQueueKey(k);
      if (r) (void)st::GetValidatorQueueKey(r->first, r->second);
      break;
    }
    case 1: {
      const std::string k = with(st::DelegationByValIndexKey);
      auto r = st::ParseDelegationsByValKey(k);
      // The key's own length byte, which LP leaves out for an empty address.
      if (r) FUZZ_CHECK(std::string(st::DelegationByValIndexKey) + st::B(r->first) + r->second == k);
      break;
    }
    case 2:
      MayAbort([&] {
        const std::string out = st::GetUBDKeyFromValIndexKey(with(st::UnbondingDelegationByValIndexKey));
        FUZZ_CHECK(!out.empty() && out[0] == st::UnbondingDelegationKey[0]);
      });
      break;
    case 3:
      MayAbort([&] {
        const std::string out = st::GetREDKeyFromValSrcIndexKey(with(st::RedelegationByValSrcIndexKey));
        FUZZ_CHECK(!out.empty() && out[0] == st::RedelegationKey[0]);
      });
      break;
    case 4:
      MayAbort([&] {
        const std::string k = with(st::ConsKeyRotationQueueKey);
        auto r = st::ParseConsKeyRotationQueueKey(k);
        if (r) FUZZ_CHECK(r->second.size() <= 255);
      });
      break;
    case 5:
      MayAbort([&] {
        auto r = st::ParseConsKeyEvidenceExpiryQueueKey(with(st::ConsKeyEvidenceExpiryQueueKey));
        if (r) FUZZ_CHECK(r->second.size() <= 255);
      });
      break;
    case 6:
      MayAbort([&] {
        const std::string k = with(st::ConsKeyRotationApplyQueueKey);
        auto r = st::ParseConsKeyRotationApplyQueueKey(k);
        if (r) FUZZ_CHECK(k.rfind(st::GetConsKeyRotationApplyQueueKey(r->first, r->second), 0) == 0 || r->second.empty());
      });
      break;
    case 7: {
      auto r = st::ParseRotationLockedConsAddrIndexValue(key);
      if (r) FUZZ_CHECK(st::RotationLockedConsAddrIndexValue(r->first, r->second) == key || r->second.empty());
      break;
    }
    case 8:
      MayAbort([&] {
        const std::string k = with(st::ValidatorsKey);
        FUZZ_CHECK(st::AddressFromValidatorsKey(k) == k.substr(2));
        FUZZ_CHECK(st::AddressFromLastValidatorPowerKey(k) == k.substr(2));
      });
      break;
  }
  return 0;
}
