#include "engine/crypto/merlin/merlin.h"

#include <gtest/gtest.h>

#include <string>

namespace engine::crypto::merlin {
namespace {

using framework::core::HexUpper;

// Every value below comes from testdata/merlin_oracle.py: an independent
// Merlin over a Keccak-f[1600] that first rebuilds SHA3-256 and checks it
// against Python's hashlib.

// The transcript's published vector.
TEST(Merlin, PublishedVector) {
  Transcript t("test protocol");
  t.AppendMessage("some label", "some data");
  EXPECT_EQ(HexUpper(t.ExtractBytes("challenge", 32)),
            "D5A21972D0D5FE320C0D263FAC7FFFB8145AA640AF6E9BCA177C03C7EFCF0615");
}

// Messages and outputs longer than the 166-byte rate, an empty message, an
// empty extraction (which still changes the state) and extractions in a row.
TEST(Merlin, LongRunsAndSuccessiveExtractions) {
  std::string msg;
  for (int rep = 0; rep < 2; ++rep) {
    for (int i = 0; i < 256; ++i) msg.push_back(static_cast<char>(i));
  }
  Transcript t("cross the rate");
  t.AppendMessage("long", msg);
  EXPECT_EQ(HexUpper(t.ExtractBytes("first", 200)),
            "19FBCCD41712F3C3C73FB0995A23B5C4F11DDB2A4E31535AA9BFCEFC2036B14D082785F6A1A939A70809D18AD7B9FD9A"
            "552750E30B1706DB831196210664F338D1DDC7601C9753374A7DBDA24CC2B2849E555353204B3FDBE3A01B185CBEB0F8"
            "E061D5A6BD66BDB2118D9460F6E6D2E3945C8568A833B81B726D61D284CDAE1AFED617945B2C8DDB3F13522A9A25157F"
            "BE584EB37161EA4CC4FE9553BFC5921F0D1F1653BB0A8EE83552CD84D125E8650C31B1D5A2BEEA50A3878671675B566A"
            "2CF16686A8D77BA2");
  Transcript copy = t;  // a copy runs on by itself
  t.AppendMessage("empty", "");
  EXPECT_EQ(HexUpper(t.ExtractBytes("second", 32)), "53301CF35195CBD98CD39A61F0D5A763D5C6D18B3FB5BDCEA727C3DF62E458E2");
  EXPECT_EQ(t.ExtractBytes("none", 0), "");
  EXPECT_EQ(HexUpper(t.ExtractBytes("third", 16)), "DFDE04F5CCD92466CE014D6FCDBDB982");
  copy.AppendMessage("empty", "");
  EXPECT_EQ(HexUpper(copy.ExtractBytes("second", 32)),
            "53301CF35195CBD98CD39A61F0D5A763D5C6D18B3FB5BDCEA727C3DF62E458E2");
}

}  // namespace
}  // namespace engine::crypto::merlin
