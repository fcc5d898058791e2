#include "engine/crypto/merkle/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/bytes.h"

namespace engine::crypto::merkle {
namespace {

using framework::core::HexUpper;

// Expected values computed with Python's hashlib.
constexpr char kEmptyHex[] = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

TEST(HashFromByteSlicesTest, EmptyListIsSha256OfEmptyString) {
  EXPECT_EQ(HexUpper(HashFromByteSlices(std::vector<Bytes>{})), kEmptyHex);
  EXPECT_EQ(HexUpper(emptyHash()), kEmptyHex);
}

TEST(HashFromByteSlicesTest, OneEmptyItemIsSha256OfLeafPrefix) {
  EXPECT_EQ(HexUpper(HashFromByteSlices(std::vector<Bytes>{""})),
            "6E340B9CFFB37A989CA544E6BB780A2C78901D3FB33738768511A30617AFA01D");
}

TEST(HashFromByteSlicesTest, RootsOfOneToFiveItems) {
  const std::vector<Bytes> all = {"a", "b", "c", "d", "e"};
  const char* roots[] = {
      "022A6979E6DAB7AA5AE4C3E5E45F7E977112A7E63593820DBEC1EC738A24F93C",
      "B137985FF484FB600DB93107C77B0365C80D78F5B429DED0FD97361D077999EB",
      "36642E73C2540AB121E3A6BF9545B0A24982CD830EB13D3CD19DE3CE6C021EC1",
      "33376A3BD63E9993708A84DDFE6C28AE58B83505DD1FED711BD924EC5A6239F0",
      "FE14A5426FBD70C0FA73F52342AFED0DA0BD23C4838662CCF6B88A3070EAD97B",
  };
  for (size_t n = 1; n <= all.size(); ++n) {
    const std::vector<Bytes> items(all.begin(), all.begin() + static_cast<long>(n));
    EXPECT_EQ(HexUpper(HashFromByteSlices(items)), roots[n - 1]) << n << " items";
    const std::vector<BytesView> views(items.begin(), items.end());
    EXPECT_EQ(HexUpper(HashFromByteSlices(views)), roots[n - 1]) << n << " views";
  }
}

TEST(HashFromByteSlicesTest, ThreeItemsSplitTwoAndOne) {
  const std::vector<Bytes> items = {"a", "b", "c"};
  EXPECT_EQ(HashFromByteSlices(items), innerHash(innerHash(leafHash("a"), leafHash("b")), leafHash("c")));
}

TEST(GetSplitPointTest, LargestPowerOfTwoBelow) {
  const std::pair<int64_t, int64_t> cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8},
                                               {int64_t{1} << 62, int64_t{1} << 61},
                                               {INT64_MAX, int64_t{1} << 62}};
  for (const auto& [n, k] : cases) EXPECT_EQ(getSplitPoint(n), k) << n;
}

}  // namespace
}  // namespace engine::crypto::merkle
