/*
 * Runs the `config` command tree in-process against a home directory made anew for each test, and
 * checks the text it prints, the error it returns and the bytes it leaves on disk. SetUp fills the
 * directory with three configuration files, `run` builds a root command around one argument list,
 * and `read` and `write` go to the files directly, past the command. Many expected texts are
 * compared whole, so a change of wording, blanks or key order in the commands shows up here.
 */
#include "framework/plenvo/cmd/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/client/cmd.h"
#include "framework/plenvo/data.h"

namespace framework::plenvo::cmd {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so whole files can be compared exactly. A file that
// can't be opened reads as an empty string.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ConfigCmd : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart, the test's name the tests of one process.
    home_ = fs::temp_directory_path() / ("qv-configcmd-" + std::to_string(::getpid()) + "-" +
                                         testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a directory of this
    // very name.
    fs::remove_all(home_);
    fs::create_directories(home_ / "config");
    // The versions matter to the tests: app.toml is the v0.47 default and client.toml the v0.53
    // one, which is why Diff finds no differences against just these two. Migrate starts from them
    // as well.
    write("app.toml", std::string(*BuiltinFile("v0.47-app.toml")));
    write("client.toml", std::string(*BuiltinFile("v0.53-client.toml")));
    write("config.toml", "moniker = \"node\"\n");
  }
  void TearDown() override { fs::remove_all(home_); }

  // The stream is a temporary, closed at the end of the statement, so the text is on disk before a
  // command opens the file.
  void write(const std::string& name, const std::string& text) { std::ofstream(home_ / "config" / name) << text; }
  std::string read(const std::string& name) { return readFile(home_ / "config" / name); }

  struct Ran {
    errors::Error err;
    std::string out, err_text;
  };
  // `config <args>` with the client context's home (none when `with_home`
  // is false); the client context's output and the command's are one.
  Ran run(std::vector<std::string> args, bool with_home = true) {
    // A new tree for each call, so a flag parsed in one run, such as `--stdout`, can't stay set in
    // the next.
    auto root = std::make_unique<cli::Command>();
    root->Use = "qvd";
    root->SilenceErrors = true;
    root->SilenceUsage = true;
    std::ostringstream out, err;
    framework::client::Context ctx;
    if (with_home) ctx.HomeDir = home_.string();
    // Points at a local stream, so the tree must not outlive this call; the texts are copied into
    // `Ran` before it returns.
    ctx.Output = &out;
    framework::client::SetCmdClientContext(*root, ctx);
    root->AddCommand(ConfigCommand());
    root->SetOut(&out);
    root->SetErr(&err);
    args.insert(args.begin(), "config");
    Ran r;
    r.err = root->ExecuteArgs(args);
    r.out = out.str();
    r.err_text = err.str();
    return r;
  }
  fs::path home_;
};

TEST_F(ConfigCmd, TheGroupAndItsArguments) {
  auto group = ConfigCommand();
  std::vector<std::string> uses;
  for (const auto& c : group->Commands()) uses.push_back(c->Use);
  // Vector equality covers the order as well: a subcommand added or moved must be entered at its
  // place here.
  EXPECT_EQ(uses,
            (std::vector<std::string>{"migrate [target-version] <config-path>", "diff [target-version] <config-path>",
                                      "get <config> <key>", "set <config> <key> <value>", "view <config>", "home"}));
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"migrate"}, "requires at least 1 arg(s), only received 0"},
      {{"diff"}, "requires at least 1 arg(s), only received 0"},
      {{"get", "app"}, "accepts 2 arg(s), received 1"},
      {{"set", "app", "k"}, "accepts 3 arg(s), received 2"},
      {{"view"}, "accepts 1 arg(s), received 0"},
      {{"home", "x"}, "unknown command \"x\" for \"qvd config home\""},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    ASSERT_TRUE(r.err) << c.args[0];
    EXPECT_EQ(r.err.Message(), c.error);
  }
}

TEST_F(ConfigCmd, GetPrintsTheValueAsWritten) {
  auto r = run({"get", "app", "minimum-gas-prices"});
  ASSERT_FALSE(r.err) << r.err.Message();
  // The value is printed as TOML text, so a string keeps its quotes while the boolean below has
  // none.
  EXPECT_EQ(r.out, "\"0stake\"\n");
  EXPECT_EQ(run({"get", "app", "grpc.enable"}).out, "true\n");
  // `telemetry` is a section: its heading has no value to print, so it is reported like a key that
  // doesn't exist.
  EXPECT_EQ(run({"get", "app", "telemetry"}).err.Message(), "key \"telemetry\" not found");
  EXPECT_EQ(run({"get", "app", "nope.key"}).err.Message(), "key \"nope.key\" not found");
  // Both `[[a]]` tables yield the full key `a.b`, so a lookup finds two entries and `get` refuses
  // to pick one.
  write("two.toml", "[[a]]\nb = 1\n[[a]]\nb = 2\n");
  EXPECT_EQ(run({"get", "two", "a.b"}).err.Message(), "key \"a.b\" is ambiguous");
  // Without a home the argument is the path.
  EXPECT_EQ(run({"get", (home_ / "config" / "client.toml").string(), "chain-id"}, false).out, "\"demo\"\n");
  auto missing = run({"get", "none", "k"});
  EXPECT_TRUE(missing.err.Message().starts_with("failed to load config: failed to open ")) << missing.err.Message();
}

TEST_F(ConfigCmd, SetKeepsTheCommentsAndWritesTheFileWithMode0600) {
  const std::string before = read("app.toml");
  // The four values take different ways. `true` is valid TOML and stays a boolean; `1stake` is not
  // and becomes a quoted string; the address is a quoted value with a trailing comment; the last
  // one becomes a string with its quotes and backslash escaped, although the key held a number
  // before.
  ASSERT_FALSE(run({"set", "app", "telemetry.enabled", "true"}).err);
  ASSERT_FALSE(run({"set", "app", "minimum-gas-prices", "1stake"}).err);
  ASSERT_FALSE(run({"set", "app", "api.address", "\"tcp://0.0.0.0:1\" # open"}).err);
  ASSERT_FALSE(run({"set", "app", "halt-height", "say \"hi\"\\"}).err);
  const std::string after = read("app.toml");
  // The expected file is the old one with four lines replaced, so any other changed byte, in a
  // comment or an empty line too, fails the comparison.
  std::string want = before;
  for (auto [from, to] :
       {std::pair{"\nenabled = false\n", "\nenabled = true\n"},
        std::pair{"\nminimum-gas-prices = \"0stake\"\n", "\nminimum-gas-prices = \"1stake\"\n"},
        std::pair{"\naddress = \"tcp://localhost:1317\"\n", "\naddress = \"tcp://0.0.0.0:1\"  # open\n"},
        std::pair{"\nhalt-height = 0\n", "\nhalt-height = \"say \\\"hi\\\"\\\\\"\n"}}) {
    // `find` takes the first match, so this relies on telemetry's `enabled = false` being the
    // first such line of the file. The leading line break in each search text keeps it from
    // matching the tail of a longer key.
    const size_t at = want.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    want.replace(at, std::string_view(from).size(), to);
  }
  EXPECT_EQ(after, want);
  struct stat st {};
  ASSERT_EQ(::stat((home_ / "config" / "app.toml").c_str(), &st), 0);
  // The mask drops the file type bits that `st_mode` carries too.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ConfigCmd, SetFailuresLeaveTheFile) {
  // The edit of config.toml itself succeeds and only validation refuses it, so the file must stay
  // as it was. With `-s` the same edit is written.
  const std::string engine = read("config.toml");
  EXPECT_EQ(run({"set", "config", "moniker", "x"}).err.Message(),
            "updated config is invalid: zarvik config is not supported");
  EXPECT_EQ(read("config.toml"), engine);
  ASSERT_FALSE(run({"set", "config", "moniker", "x", "-s"}).err);
  EXPECT_EQ(read("config.toml"), "moniker = \"x\"\n");

  const std::string client = read("client.toml");
  EXPECT_EQ(run({"set", "client", "chain-id", ""}).err.Message(),
            "updated config is invalid: client config invalid: chain-id is empty");
  EXPECT_EQ(run({"set", "app", "nope", "1"}).err.Message(),
            "updating \"" + (home_ / "config" / "app.toml").string() + "\": key [\"nope\"] not found");
  EXPECT_EQ(read("client.toml"), client);

  // --stdout prints the result and writes nothing; -v logs the step.
  auto printed = run({"set", "client", "chain-id", "c-2", "--stdout", "-v"});
  ASSERT_FALSE(printed.err) << printed.err.Message();
  EXPECT_NE(printed.out.find("\nchain-id = \"c-2\"\n"), std::string::npos) << printed.out;
  // A log of one row has columns only as wide as their single cell plus one, so each tab shows as
  // one blank.
  EXPECT_EQ(printed.err_text,
            "[1] update [\"chain-id\"]=\"c-2\" in " + (home_ / "config" / "client.toml").string() + " | OK\n");
  EXPECT_EQ(read("client.toml"), client);
}

TEST_F(ConfigCmd, Migrate) {
  const std::string before = read("app.toml");
  // The text printed here is kept as the expected result of the second run, which does the same
  // migration but writes the file.
  auto printed = run({"migrate", "v0.50", "--stdout"});
  ASSERT_FALSE(printed.err) << printed.err.Message();
  EXPECT_NE(printed.out.find("\n[streaming.aci]\n"), std::string::npos);
  EXPECT_EQ(printed.out.find("[rosetta]"), std::string::npos);
  EXPECT_EQ(read("app.toml"), before);

  auto logged = run({"migrate", "v0.50", "--verbose"});
  ASSERT_FALSE(logged.err) << logged.err.Message();
  // Two blanks follow `[1]` because the plan has ten steps or more: `[10]` is four wide, plus one
  // makes five, and `[1]` fills three of them.
  EXPECT_TRUE(logged.err_text.starts_with("[1]  add query-gas-limit key ")) << logged.err_text;
  EXPECT_TRUE(logged.err_text.ends_with("| OK\n")) << logged.err_text;
  EXPECT_EQ(read("app.toml"), printed.out);

  EXPECT_EQ(run({"migrate", "v0.51"}).err.Message(),
            "unknown version \"v0.51\", supported versions are: [\"v0.45\" \"v0.46\" \"v0.47\" \"v0.50\" \"v0.53\"]");
  const std::string client_path = (home_ / "config" / "client.toml").string();
  EXPECT_EQ(run({"migrate", "v0.50", client_path}).err.Message(),
            "app.toml file expected, got client.toml, use --client flag to migrate client.toml");
  EXPECT_EQ(run({"migrate", "v0.46", "--client"}).err.Message(),
            "failed to parse file: failed to read file: open data/v0.46-client.toml: file does not exist. This file "
            "should have been included in plenvo. This file should have been valid");
  EXPECT_EQ(run({"migrate", "v0.50"}, false).err.Message(), "must provide a path to the app.toml or client.toml");
  // The keys v0.47 lacks go; the user's values stay.
  ASSERT_FALSE(run({"migrate", "v0.47", "--client"}).err);
  std::string want(*BuiltinFile("v0.47-client.toml"));
  // 22 is the length of `keyring-backend = "os"`: 15 for the key, 3 for ` = ` and 4 for the quoted
  // value.
  want.replace(want.find("keyring-backend = \"os\""), 22, "keyring-backend = \"test\"");
  EXPECT_EQ(read("client.toml"), want);
}

TEST_F(ConfigCmd, Diff) {
  auto same = run({"diff", "v0.53", "--client"});
  ASSERT_FALSE(same.err) << same.err.Message();
  EXPECT_EQ(same.out, "All config values are the same as the defaults.\n");
  auto changed = run({"diff", "v0.47"});
  ASSERT_FALSE(changed.err);
  EXPECT_EQ(changed.out, "All config values are the same as the defaults.\n");
  ASSERT_FALSE(run({"set", "app", "pruning", "nothing"}).err);
  changed = run({"diff", "v0.47"});
  // A changed value counts as not deleted, hence `+M`, and the text shown is that of the user's
  // file, not the default.
  EXPECT_EQ(changed.out, "The following config values are different from the defaults:\n+M pruning=\"nothing\"\n");
  EXPECT_EQ(run({"diff", "v0.47", (home_ / "config" / "client.toml").string()}).err.Message(),
            "app.toml file expected, got client.toml, use --client flag to diff client.toml");
  EXPECT_EQ(run({"diff", "v0.46", "--client"}).err.Message(),
            "failed to load internal config: failed to read file: open data/v0.46-client.toml: file does not exist. "
            "This file should have been included in plenvo");
}

TEST_F(ConfigCmd, ViewAndHome) {
  // The keys stand out of order, and the file has characters to escape, an empty array, an empty
  // table and a large float, so one comparison covers these cases of the JSON output.
  write("odd.toml", "b = \"<a & b>\"\na = 1.5\n[t]\nlist = [1, 2]\nempty = []\nsub = {}\nbig = 1e21\n");
  auto json = run({"view", "odd", "--output-format", "json"});
  ASSERT_FALSE(json.err) << json.err.Message();
  EXPECT_EQ(json.out,
            "{\n  \"a\": 1.5,\n  \"b\": \"\\u003ca \\u0026 b\\u003e\",\n  \"t\": {\n    \"big\": 1e+21,\n"
            "    \"empty\": [],\n    \"list\": [\n      1,\n      2\n    ],\n    \"sub\": {}\n  }\n}\n");
  // Asking for `yaml` gives the same JSON.
  EXPECT_EQ(run({"view", "odd", "--output-format", "yaml"}).out, json.out);
  EXPECT_EQ(run({"view", "odd"}).out, read("odd.toml") + "\n");
  write("bad.toml", "a = \n");
  EXPECT_TRUE(
      run({"view", "bad", "--output-format", "json"}).err.Message().starts_with("failed to decode config file: "));
  EXPECT_EQ(run({"home"}).out, home_.string() + "\n");
  EXPECT_EQ(run({"home"}, false).out, "No home directory set.\n");
}

}  // namespace
}  // namespace framework::plenvo::cmd
