/*
 * Holds the TOML settings reader to three yardsticks: a legacy reader for texts both can parse, a
 * hand-written map for syntax kept out of that comparison, and Python's tomllib run as a child
 * process. The first tests call ParseConfigTOML on text alone, while the fixtures write a
 * config.toml into a scratch directory and load it through Settings, so the getters are covered
 * too. The oracle fixture has the script read that same file and compares keys in both directions,
 * which needs a python3 with tomllib on the machine.
 */
#include "framework/cli/settings.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine/config/config.h"
#include "framework/cli/legacy_toml_reader_test.h"
#include "framework/client/config/config.h"
#include "framework/core/json_value.h"
#include "framework/server/config/config.h"

namespace framework::cli {
namespace {

namespace fs = std::filesystem;

// A parse failure is recorded without stopping the test, and the empty map stands in for the
// result, so the caller's comparison goes on instead of dereferencing an error.
std::map<std::string, std::string> Parsed(std::string_view text) {
  auto got = ParseConfigTOML(text);
  EXPECT_TRUE(got) << got.error().Message() << "\n" << text;
  return got ? *got : std::map<std::string, std::string>{};
}

// The input is rendered from the default configs, so a setting added to one of them is covered
// here without an edit, provided the legacy reader can parse the way it is rendered.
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
  // A text belongs here only if the legacy reader accepts it, because the ASSERT on its result
  // ends the test at the first refusal.
  const char* texts[] = {
      "a = [\"x\", \"y z\", ]\nb = [\n  [\"n\", \"v\"],\n]\nd = []\n",
      "[[t]]\nk = 1\n[[t]]\nk = 2\n",
      ("[[p2p.libp2p.scaler.overrides]]\nreactor = \"MEMPOOL\"\nmin_workers = 8\n"
       "[[p2p.libp2p.scaler.overrides]]\nreactor = \"X\"\n"),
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
  // Records are numbered from 0 and inline tables add their names to the path, so z inside y
  // inside point becomes p2p.libp2p.point.y.z. The second peer has no persistent field and
  // therefore no key. The line break right after the opening triple quote is dropped, and the date
  // stays text.
  const std::map<std::string, std::string> want = {
      {"p2p.libp2p.bootstrap_peers.0.host", "h:1"}, {"p2p.libp2p.bootstrap_peers.0.id", "a"},
      {"p2p.libp2p.bootstrap_peers.0.persistent", "true"}, {"p2p.libp2p.bootstrap_peers.1.host", "h:2"},
      {"p2p.libp2p.bootstrap_peers.1.id", "b"}, {"p2p.libp2p.point.x", "1"},
      {"p2p.libp2p.point.y.z", "deep"}, {"p2p.libp2p.text", "first\nsecond"},
      {"p2p.libp2p.when", "1979-05-27T07:32:00Z"},
  };
  EXPECT_EQ(got, want);
}

// The directory name carries the process id, so test processes running side by side do not
// overwrite each other's config.toml.
class TomlSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv_settings_" + std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left, since TearDown would
    // not have run for it.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before ReadInConfig opens it.
  void Write(const std::string& text) { std::ofstream(dir_ / "config.toml") << text; }
  fs::path dir_;
};

TEST_F(TomlSettingsFile, ListsAndRecordCounts) {
  Write("[rpc]\ncors_allowed_origins = [\"a,b\", \"c d\"]\nmethods = \"GET,POST\"\nnone = []\n"
        "[[p2p.libp2p.scaler.overrides]]\nreactor = \"X\"\n[[p2p.libp2p.scaler.overrides]]\n");
  Settings s;
  s.AddConfigPath(dir_.string());
  ASSERT_FALSE(s.ReadInConfig());
  // An array keeps its elements apart, so the comma in "a,b" splits nothing. GetString joins them
  // with a space and loses the boundary, while the plain text "GET,POST" is split at its comma by
  // GetList.
  EXPECT_EQ(s.GetList("rpc.cors_allowed_origins"), (std::vector<std::string>{"a,b", "c d"}));
  EXPECT_EQ(s.GetString("rpc.cors_allowed_origins"), "a,b c d");
  EXPECT_EQ(s.GetList("rpc.methods"), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(s.GetList("rpc.none"), std::vector<std::string>{});
  EXPECT_EQ(s.Count("rpc.none"), 0u);
  // The second header has no fields beneath it and still counts as a record. The array itself has
  // no value under its own name; the fields are reached through an index, as in
  // overrides.0.reactor.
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

// What Python's tomllib reads in a file, key by key (tests/oracles/).
std::vector<std::pair<std::string, core::JSONValue>> oracle(const fs::path& file) {
  // Standard error is merged into the output so that a Python traceback shows up in the failure
  // messages below.
  const std::string cmd = "python3 " + std::string(QV_TOML_FLAT_ORACLE) + " " + file.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(p), 0) << out;
  }
  auto doc = core::ParseJSON(out);
  EXPECT_TRUE(doc) << out;
  std::vector<std::pair<std::string, core::JSONValue>> entries;
  // Returning no entries is still a failure for the caller, which asserts that the list is not
  // empty.
  if (!doc || !doc->Find("entries")) return entries;
  // Each entry is a pair: the key as an array of parts, then the value. The parts "p2p" and
  // "laddr" become "p2p.laddr".
  for (const auto& e : doc->Find("entries")->items) {
    std::string key;
    for (const auto& part : e.items[0].items) {
      key += (key.empty() ? "" : ".") + part.text;
    }
    // Keys are compared in lower case, so Section.Key is looked up as section.key. The cast to
    // unsigned char keeps tolower defined for bytes above 0x7f.
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    entries.emplace_back(key, e.items[1]);
  }
  return entries;
}

// A scalar as the reader writes it: a string's text, a number's digits, a
// boolean's word.
std::string scalarText(const core::JSONValue& v) {
  if (v.kind == core::JSONValue::Kind::kBool) return v.boolean ? "true" : "false";
  return v.text;
}

class SettingsToml : public TomlSettingsFile {
 protected:
  // Every key tomllib reads reaches the reader with the same value, and
  // the reader holds no key tomllib does not.
  void expectTheOraclesValues(const std::string& text) {
    Write(text);
    Settings s;
    s.AddConfigPath(dir_.string());
    ASSERT_FALSE(s.ReadInConfig());
    // Settings is asked key by key, while the flat map can be walked, which the reverse check at
    // the end needs.
    auto flat = ParseConfigTOML(text);
    ASSERT_TRUE(flat);
    const auto entries = oracle(dir_ / "config.toml");
    // With no entries the loop below would compare nothing. An ASSERT here leaves this helper but
    // not the test that called it.
    ASSERT_FALSE(entries.empty());
    std::set<std::string> keys;
    for (const auto& [key, value] : entries) {
      SCOPED_TRACE(key);
      // The script wraps an array in an object with a "list" member, which tells it from a scalar.
      // Both views of it are checked: the elements and the space-joined text.
      if (const auto* list = value.Find("list")) {
        std::vector<std::string> want;
        for (const auto& item : list->items) want.push_back(scalarText(item));
        EXPECT_EQ(s.GetList(key), want);
        std::string joined;
        for (const auto& w : want) joined += (joined.empty() ? "" : " ") + w;
        EXPECT_EQ(s.GetString(key), joined);
      } else {
        EXPECT_EQ(s.Get(key), scalarText(value));
      }
      keys.insert(key);
    }
    for (const auto& [key, value] : *flat) EXPECT_TRUE(keys.contains(key)) << key << " is not in the file";
  }
};

TEST_F(SettingsToml, EveryKeyOfTheConfigTomlGolden) {
  std::ifstream in(QV_CONFIG_GOLDEN, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // A golden file that cannot be opened also ends up as empty text, so this catches a wrong path.
  ASSERT_FALSE(text.str().empty());
  expectTheOraclesValues(text.str());
}

TEST_F(SettingsToml, EveryKeyOfAppToml) {
  expectTheOraclesValues(server::config::RenderConfigFile(server::config::DefaultConfig()));
  // The second round replaces defaults with values that strain the rendering: quotes inside a
  // string, a non-ASCII letter, pairs of labels and a map keyed by a block range.
  server::config::Config c = server::config::DefaultConfig();
  c.Base.MinGasPrices = "0.25stake";
  c.Base.IndexEvents = {"message.sender", "a \"quoted\" one"};
  c.Telemetry.GlobalLabels = {{"chain", "q-1"}, {"zone", "\u00e9u"}};
  c.Streaming.ACI.Keys = {"*"};
  c.GRPC.HistoricalGRPCAddressBlockRange = std::map<server::config::BlockRange, std::string>{{{0, 9}, "h:1"}};
  c.Mempool.MaxTxs = 5000;
  expectTheOraclesValues(server::config::RenderConfigFile(c));
}

TEST_F(SettingsToml, InlineTablesArraysOfTablesAndFloats) {
  // Adds floats to the nested shapes: 2.5e-07 and 3.0 must come back spelled as the script reports
  // them, since the comparison is on text, not on numbers.
  expectTheOraclesValues(
      "[p2p.libp2p]\nbootstrap_peers = [\n  { host = \"h:1\", id = \"a\" },\n  { host = \"h:2\", id = \"b\" },\n]\n"
      "point = { x = 1, y = { z = \"deep\" } }\nratio = 2.5e-07\nwhole = 3.0\n"
      "[[p2p.libp2p.scaler.overrides]]\nreactor = \"MEMPOOL\"\nmin_workers = 8\n"
      "[[p2p.libp2p.scaler.overrides]]\nreactor = \"X\"\n");
}

}  // namespace
}  // namespace framework::cli
