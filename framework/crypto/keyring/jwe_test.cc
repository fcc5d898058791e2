#include "framework/crypto/keyring/jwe.h"

#include <gtest/gtest.h>

#include "framework/core/base64.h"

namespace framework::crypto::keyring {
namespace {

// The protected header of a compact JWE, and the text with another one.
std::string HeaderOf(const std::string& jwe) {
  std::string b64 = jwe.substr(0, jwe.find('.'));
  for (char& c : b64) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (b64.size() % 4) b64 += '=';
  return *core::Base64Decode(b64);
}
std::string WithHeader(const std::string& jwe, const std::string& header) {
  std::string b64 = core::Base64Encode(header);
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64 + jwe.substr(jwe.find('.'));
}

// The count comes from the file. One past the cap is refused before any key
// is derived: the same text with a count below the cap gets as far as the
// key unwrap, which the changed header (and so the derived key) fails.
TEST(JWE, ACountPastTheCapIsRefusedBeforeDerivation) {
  auto sealed = JWEEncrypt("payload", "pw", "now", 1000);
  ASSERT_TRUE(sealed) << sealed.error().Message();
  const std::string header = HeaderOf(*sealed);
  const size_t at = header.find("\"p2c\":1000,");
  ASSERT_NE(at, std::string::npos) << header;
  auto withCount = [&](const std::string& count) {
    std::string h = header;
    h.replace(at, 11, "\"p2c\":" + count + ",");
    return WithHeader(*sealed, h);
  };
  ASSERT_EQ(*JWEDecrypt(withCount("1000"), "pw"), "payload");

  auto below = JWEDecrypt(withCount("1001"), "pw");
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().Message(), "aes key unwrap failed: wrong passphrase or damaged entry");
  auto past = JWEDecrypt(withCount("10000001"), "pw");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().Message(), "invalid JWE p2c");
}

}  // namespace
}  // namespace framework::crypto::keyring
