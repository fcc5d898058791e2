#include "engine/libs/strings/strings.h"

#include <gtest/gtest.h>

#include "engine/libs/net/net.h"
#include "engine/libs/progressbar/progressbar.h"
#include "framework/errors/panic.h"

namespace engine::libs::strings {
namespace {

using V = std::vector<std::string>;

TEST(TextHelpersTest, SplitTrimAndAscii) {
  EXPECT_EQ(SplitAndTrimEmpty("a, b ,, c ,", ",", " "), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitAndTrimEmpty("", ",", " "), V{});
  EXPECT_EQ(SplitAndTrimEmpty("  ", ",", " "), V{});
  EXPECT_TRUE(IsASCIIText("a b~"));
  EXPECT_FALSE(IsASCIIText(""));
  EXPECT_FALSE(IsASCIIText("a\tb"));
  EXPECT_FALSE(IsASCIIText("caf\xc3\xa9"));
  EXPECT_EQ(ASCIITrim(" a b "), "ab");
  try {
    ASCIITrim("a\tb");
    ADD_FAILURE();
  } catch (const framework::errors::Panic& p) {
    EXPECT_EQ(p.text(), "non-ASCII (non-tab) char 0x9");
  }
}

TEST(TextHelpersTest, ProtocolAndAddress) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(net::ProtocolAndAddress("unix:///tmp/node.sock"), (P{"unix", "/tmp/node.sock"}));
  EXPECT_EQ(net::ProtocolAndAddress("127.0.0.1:26657"), (P{"tcp", "127.0.0.1:26657"}));
  EXPECT_EQ(net::ProtocolAndAddress("a://b://c"), (P{"a", "b://c"}));
}

TEST(TextHelpersTest, ProgressBarDrawsFiftyBlocks) {
  progressbar::Bar bar;
  std::FILE* sink = std::tmpfile();
  bar.SetOutput(sink);
  bar.NewOption(0, 100);
  for (int i = 1; i <= 100; ++i) bar.Play(i);
  std::string want;
  for (int i = 0; i < 50; ++i) want += "█";
  EXPECT_EQ(bar.Rate(), want);
  std::rewind(sink);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) out.append(buf, n);
  EXPECT_TRUE(out.ends_with("\r[" + want + "]100%      100/100")) << out.substr(out.size() - 80);
  std::fclose(sink);
}

}  // namespace
}  // namespace engine::libs::strings
