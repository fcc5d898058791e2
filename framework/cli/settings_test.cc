#include "framework/cli/settings.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "framework/cli/legacy_toml_reader_test.h"
#include "framework/client/config/config.h"
#include "framework/server/config/config.h"

namespace framework::cli {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Parsed(std::string_view text) {
  auto got = ParseConfigTOML(text);
  EXPECT_TRUE(got) << got.error().Message() << "\n" << text;
  return got ? *got : std::map<std::string, std::string>{};
}

TEST(TomlSettingsReader, TheThreeFilesGiveTheOldKeys) {
  const std::pair<const char*, std::string> files[] = {
      {"config.toml", engine::config::RenderConfigFile(engine::config::DefaultConfig())},
      {"app.toml", server::config::RenderConfigFile(server::config::DefaultConfig())},
      {"client.toml", client::config::RenderConfigFile(client::config::DefaultConfig())},
  };
  for (const auto& [name, text] : files) {
    auto old = legacy::ParseLegacy(text);
    ASSERT_TRUE(old) << name << ": " << old.error().Message();
    EXPECT_EQ(Parsed(text), *old) << name;
  }
}

TEST(TomlSettingsReader, TextsGiveTheOldKeys) {
  const char* texts[] = {
      "a = [\"x\", \"y z\", ]\nb = [\n  [\"n\", \"v\"],\n]\nd = []\n",
      "[[t]]\nk = 1\n[[t]]\nk = 2\n",
      "[[p2p.libp2p.scaler.overrides]]\nreactor = \"MEMPOOL\"\nmin_workers = 8\n"
      "[[p2p.libp2p.scaler.overrides]]\nreactor = \"X\"\n",
      "c = \"q\\u000Dr\\u00e9\\t\\\"\\\\\\n\"\nl = 'C:\\node'\ne = \"\"\n",
      "Upper = true\n[Section]\nKey = \"v\"\nn = -12\nf = 1.5\nz = 1.0\n",
      "s = \"a\" # comment\nn = 3 # comment\n# whole line\n",
      "list = [1, 2, 3]\nbools = [true, false]\nmixed = [\"a\", 1]\n",
  };
  for (const char* text : texts) {
    auto old = legacy::ParseLegacy(text);
    ASSERT_TRUE(old) << text << ": " << old.error().Message();
    EXPECT_EQ(Parsed(text), *old) << text;
  }
}

TEST(TomlSettingsReader, InlineTablesAndWhatTheOldReaderRefused) {
  const auto got = Parsed(
      "[p2p.libp2p]\nbootstrap_peers = [\n  { host = \"h:1\", id = \"a\", persistent = true },\n"
      "  { host = \"h:2\", id = \"b\" },\n]\n"
      "point = { x = 1, y = { z = \"deep\" } }\n"
      "text = \"\"\"\nfirst\nsecond\"\"\"\n"
      "when = 1979-05-27T07:32:00Z\n");
  const std::map<std::string, std::string> want = {
      {"p2p.libp2p.bootstrap_peers.0.host", "h:1"}, {"p2p.libp2p.bootstrap_peers.0.id", "a"},
      {"p2p.libp2p.bootstrap_peers.0.persistent", "true"}, {"p2p.libp2p.bootstrap_peers.1.host", "h:2"},
      {"p2p.libp2p.bootstrap_peers.1.id", "b"}, {"p2p.libp2p.point.x", "1"},
      {"p2p.libp2p.point.y.z", "deep"}, {"p2p.libp2p.text", "first\nsecond"},
      {"p2p.libp2p.when", "1979-05-27T07:32:00Z"},
  };
  EXPECT_EQ(got, want);
}

class TomlSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_settings_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(dir_ / "config.toml") << text; }
  fs::path dir_;
};

TEST_F(TomlSettingsFile, ListsAndRecordCounts) {
  Write("[rpc]\ncors_allowed_origins = [\"a,b\", \"c d\"]\nmethods = \"GET,POST\"\nnone = []\n"
        "[[p2p.libp2p.scaler.overrides]]\nreactor = \"X\"\n[[p2p.libp2p.scaler.overrides]]\n");
  Settings s;
  s.AddConfigPath(dir_.string());
  ASSERT_FALSE(s.ReadInConfig());
  EXPECT_EQ(s.GetList("rpc.cors_allowed_origins"), (std::vector<std::string>{"a,b", "c d"}));
  EXPECT_EQ(s.GetString("rpc.cors_allowed_origins"), "a,b c d");
  EXPECT_EQ(s.GetList("rpc.methods"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(s.GetList("rpc.none"), std::vector<std::string>{});
  EXPECT_EQ(s.Count("rpc.none"), 0u);
  EXPECT_EQ(s.Count("p2p.libp2p.scaler.overrides"), 2u);
  EXPECT_FALSE(s.Get("p2p.libp2p.scaler.overrides"));
  EXPECT_EQ(s.GetString("p2p.libp2p.scaler.overrides.0.reactor"), "X");
  EXPECT_FALSE(s.Count("rpc.methods"));
  // A value set over the file is text again.
  s.Set("rpc.cors_allowed_origins", "x,y");
  EXPECT_EQ(s.GetList("rpc.cors_allowed_origins"), (std::vector<std::string>{"x", "y"}));
}

TEST_F(TomlSettingsFile, ABrokenFileNamesItsLine) {
  Write("moniker = \"m\"\n\n[p2p\nladdr = \"x\"\n");
  Settings s;
  s.AddConfigPath(dir_.string());
  const errors::Error err = s.ReadInConfig();
  const std::string path = (dir_ / "config.toml").string();
  EXPECT_TRUE(err.Message().starts_with("While parsing config: " + path + ": line 3, column ")) << err.Message();
}

}  // namespace
}  // namespace framework::cli
