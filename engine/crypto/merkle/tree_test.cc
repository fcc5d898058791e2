/*
 * Checks the tree root function against fixed hashes for small lists and for lists of about 1 MB,
 * along with the split rule that shapes the tree. Each small and large list is hashed through both
 * overloads, owned bytes and views, which must agree. The large lists are also fed to the proof
 * builder, so its root and a sample of its proofs are held to the same vectors.
 */
#include "engine/crypto/merkle/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/crypto/merkle/proof.h"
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

// A list holding one empty item differs from an empty list: the item is still hashed as a leaf,
// prefix included.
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
  // Written out with the hash helpers, so a change in the tree's shape shows up here even without
  // the hex constants.
  EXPECT_EQ(HashFromByteSlices(items), innerHash(innerHash(leafHash("a"), leafHash("b")), leafHash("c")));
}

// The split is strictly below n, so 8 gives 4, not 8. The last two rows guard against overflow:
// INT64_MAX must give 2^62.
TEST(GetSplitPointTest, LargestPowerOfTwoBelow) {
  const std::pair<int64_t, int64_t> cases[] = {{2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8},
                                               {int64_t{1} << 62, int64_t{1} << 61},
                                               {INT64_MAX, int64_t{1} << 62}};
  for (const auto& [n, k] : cases) EXPECT_EQ(getSplitPoint(n), k) << n;
}

}  // namespace
}  // namespace engine::crypto::merkle

namespace engine::crypto::merkle {
namespace {

// Lists of about 1 MB, hashed on several threads in aligned runs of items;
// lengths on both sides of the powers of two. Roots from
// tests/oracles/merkle_large_vectors.py.
TEST(HashFromByteSlicesTest, LargeListsMatchFixedVectors) {
  // The spare 8192 bytes leave room for start offsets of up to 4095; substr would otherwise
  // silently shorten an item that ran past the end.
  std::string buf((1 << 20) + 8192, '\0');
  // The pattern repeats every 256 bytes, so items starting at offsets equal modulo 256 hold the
  // same bytes.
  for (size_t k = 0; k < buf.size(); ++k) buf[k] = static_cast<char>(k * 7 % 256);
  const std::pair<size_t, const char*> cases[] = {
      {2, "86CAF3EF000A4D6BC8896C47B55684EBEA12589214E7A9FCCE02E429E145551C"},
      {3, "FA6B926337E0D8DF5A0C4E7CFACE763A45FDCFF8B47B743225FB07AF7E982B14"},
      {7, "5441F09C6686830ED2549BAFA034EE81251F2DFD10C12E0AFBFF7DD7A8BD78AE"},
      {16, "50A511F72DA5964D737B5121084F64354193F78595A4497CD74F45B6F2D88688"},
      {17, "4E0168FB60CB19ED6FF8349C3D2EA65E9BE8767A3E335F51D1B1C8C6FF02CA39"},
      {33, "B569F75FF0FEB9CA687367E59E6D44808EE28987B87E3400C181537CDCFFEA92"},
      {63, "E031266DBB04AF52CC72E2CCB49E73722AD7BE62D6807E3A43373F702A175784"},
      {64, "0AF8A0374E992B46569DADDA080A8B7C4C6659AB7C51D549785293F74C64AD49"},
      {65, "D35216DB6898ED25ABAC1D4C9FCF16269E44118EACDFC614EE2B8C00C480DBFB"},
      {100, "30F7E202C31CF5A6D0B3B1ECC18DC6B3714BDED56E3F22DAF450AD50E549B216"},
      {1000, "0206EC9C8CD29EC46277872060687665151DBDEC64F8B3B8C5FEBE1AF8DD3671"},
      {1025, "834B58D0C472348B4FC73EB33A83C4330E7D75DAF7983064AA8ECBB139578404"},
      {4097, "CE4280D27D7423451A26D32C09AB5041FF326BE07A50516B8B826097658C8B54"},
  };
  for (const auto& [n, want] : cases) {
    // Rounded up past the exact share so the total exceeds 2^20 bytes for every n. For n = 3 it is
    // 349526 bytes per item, 1048578 in all.
    const size_t size = (size_t{1} << 20) / n + 1;
    std::vector<BytesView> items;
    // Offsets jump about: 0, 3823, 3550 and so on. Neighbouring items therefore differ and a
    // swapped order would change the root, though items 256 apart are equal in the longer lists.
    // The views point into buf, which outlives them.
    for (size_t i = 0; i < n; ++i) items.push_back(BytesView(buf).substr(i * 7919 % 4096, size));
    EXPECT_EQ(HexUpper(HashFromByteSlices(std::span<const BytesView>(items))), want) << n;
    std::vector<Bytes> owned(items.begin(), items.end());
    EXPECT_EQ(HexUpper(HashFromByteSlices(std::span<const Bytes>(owned))), want) << n;

    auto [root, proofs] = ProofsFromByteSlices(std::span<const BytesView>(items));
    EXPECT_EQ(HexUpper(root), want) << n;
    ASSERT_EQ(proofs.size(), n);
    // First, middle and last item. The last has the shortest path when n is one above a power of
    // two, as with 17, 65 or 1025.
    for (size_t i : {size_t{0}, n / 2, n - 1}) {
      EXPECT_FALSE(proofs[i].Verify(framework::core::OptView(root), items[i])) << n << " #" << i;
    }
  }
}

}  // namespace
}  // namespace engine::crypto::merkle
