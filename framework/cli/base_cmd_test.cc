/*
 * Exercises the prepared command root end to end: flags, environment, config file and error
 * reporting. Most cases go through the fixture's Run, which builds a new root, prepares it and
 * records what the command read from the settings registry. The registry and the environment
 * belong to the whole process, so state left by one run can reach the next; the tests reset both
 * between cases. ExecuteReportsFailuresAndExits builds its own roots instead, because it needs
 * Executor::Execute with a replaced Exit.
 */
#include "framework/cli/base_cmd.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace framework::cli {
namespace {

namespace fs = std::filesystem;

class PrepareBaseCmdTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place, so the template has to be a writable array, not a pointer
  // to a literal.
  void SetUp() override {
    char tmpl[] = "/tmp/qv-cli-XXXXXX";
    home_ = mkdtemp(tmpl);
    Settings::Global().Reset();
    // A value exported by the shell that starts the tests would otherwise decide the home or
    // "foo". A name that a new test sets belongs in this list and in TearDown's.
    for (const char* v : {"QUORVANEHOME", "QUORVANE_HOME", "QUORVANE_FOO", "QUORVANEX_Y", "QUORVANE_X_Y"}) unsetenv(v);
  }
  void TearDown() override {
    fs::remove_all(home_);
    Settings::Global().Reset();
    for (const char* v : {"QUORVANEHOME", "QUORVANE_HOME", "QUORVANE_FOO", "QUORVANEX_Y", "QUORVANE_X_Y"}) unsetenv(v);
  }

  // Runs `args` on a root prepared with the node's prefix; the home and
  // "foo" settings the command saw.
  errors::Error Run(std::vector<std::string> args, std::string* home = nullptr, std::string* foo = nullptr,
                    bool* previous_ran = nullptr) {
    // The run function captures this call's parameters by reference and the writers point at its
    // local stream. After Run returns, root_ may be inspected but not executed again.
    root_ = std::make_unique<Command>();
    root_->Use = "Quorvaned";
    root_->SilenceErrors = true;
    root_->SilenceUsage = true;
    // Installed before PrepareBaseCmd, which saves the pre-run it finds and chains to it. Set
    // afterwards, this one would replace the prepared pre-run and no settings would be loaded.
    root_->PersistentPreRunE = [previous_ran](Command&, const std::vector<std::string>&) {
      if (previous_ran) *previous_ran = true;
      return errors::Error();
    };
    root_->RunE = [&](Command&, const std::vector<std::string>&) {
      if (home) *home = Settings::Global().GetString("home");
      if (foo) *foo = Settings::Global().GetString("foo");
      return errors::Error();
    };
    std::ostringstream out;
    root_->SetOut(&out);
    root_->SetErr(&out);
    Executor ex = PrepareBaseCmd(*root_, "QUORVANE", default_home_);
    EXPECT_EQ(ex.Command, root_.get());
    // Calls the command directly and not through the Executor, so a failure comes back as a value
    // and the default Exit, which ends the process, is not reached.
    return root_->ExecuteArgs(args);
  }

  fs::path home_;
  std::string default_home_ = "/default/home";
  // Kept after Run so that a test can look up the flags; the next Run destroys it together with
  // its flags.
  std::unique_ptr<Command> root_;
};

// Covers the defaults and texts of the two flags, and that the root's earlier pre-run still runs.
TEST_F(PrepareBaseCmdTest, HomeAndTraceFlags) {
  std::string home;
  bool previous = false;
  ASSERT_TRUE(Run({}, &home, nullptr, &previous).IsAbsent());
  EXPECT_EQ(home, "/default/home");
  EXPECT_TRUE(previous);
  Flag* h = root_->PersistentFlags().Lookup("home");
  Flag* t = root_->PersistentFlags().Lookup("trace");
  ASSERT_TRUE(h && t);
  EXPECT_EQ(h->Usage, "directory for config and data");
  EXPECT_EQ(t->Usage, "print out full stack trace on errors");
  EXPECT_EQ(t->Value->String(), "false");
  // There is no Reset before this second run on purpose: the first one fixed "home" at
  // /default/home, and loadConfig has to drop that value for the flag to win. The flags h and t
  // died with the old root.
  ASSERT_TRUE(Run({"--home", home_.string()}, &home).IsAbsent());
  EXPECT_EQ(home, home_.string());
}

// Execute writes a failure once, plain or with its call stack under
// "trace", and exits with status 1; success writes nothing and never exits.
TEST_F(PrepareBaseCmdTest, ExecuteReportsFailuresAndExits) {
  struct Case {
    std::vector<std::string> args;
    bool fails;
    bool traced;
  } cases[] = {
      {{}, false, false},
      {{"--fail"}, true, false},
      {{"--fail", "--trace"}, true, true},
      {{"--nope"}, true, false},  // refused before any pre-run
  };
  for (const auto& c : cases) {
    // Clears what the previous case left, such as a "trace" that would turn the next plain message
    // into the verbose form.
    Settings::Global().Reset();
    Command root;
    root.Use = "Quorvaned";
    root.SilenceUsage = true;
    root.Flags().Bool("fail", "", false, "fail");
    root.RunE = [](Command& cmd, const std::vector<std::string>&) {
      if (cmd.Flags().Lookup("fail")->Value->String() == "true") {
        // The wrap gives the text "running: boom" that the traced case looks for.
        return errors::Wrap(errors::New("boom"), "running");
      }
      return errors::Error();
    };
    std::ostringstream out, err;
    root.SetOut(&out);
    root.SetErr(&err);
    Executor ex = PrepareBaseCmd(root, "QUORVANE", default_home_);
    std::vector<int> exits;
    // Recording the status instead of ending the process lets Execute return, and the list also
    // shows how often it was called.
    ex.Exit = [&](int code) { exits.push_back(code); };
    errors::Error got = ex.Execute(c.args);
    const std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(static_cast<bool>(got), c.fails) << what;
    EXPECT_EQ(exits, c.fails ? std::vector<int>{1} : std::vector<int>{}) << what;
    if (!c.fails) {
      EXPECT_EQ(err.str(), "") << what;
      continue;
    }
    if (c.traced) {
      // The verbose form: the frames of the stack captured at the wrap, and
      // the text.
      EXPECT_NE(err.str().find("framework::cli::Executor::Execute("), std::string::npos)
          << err.str();
      EXPECT_NE(err.str().find("running: boom"), std::string::npos) << err.str();
    } else {
      // Exact equality proves that the text is written once: Execute silences the command's own
      // "Error: " line, and SilenceUsage above keeps the usage out.
      EXPECT_EQ(err.str(), got.Message() + "\n") << what;
    }
  }
}

// Runs each case on a cleared registry and environment, then checks the copying of names by
// calling copyEnvVars directly.
TEST_F(PrepareBaseCmdTest, EnvironmentPrefixRules) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::string want_home;
  } cases[] = {
      {"prefix then HOME", {{"QUORVANEHOME", "/from/nounderscore"}}, {}, "/from/nounderscore"},
      {"prefix, underscore, HOME", {{"QUORVANE_HOME", "/from/underscore"}}, {}, "/from/underscore"},
      {"flag beats environment", {{"QUORVANE_HOME", "/from/env"}}, {"--home", "/from/flag"}, "/from/flag"},
      // The order of the default home at start-up: the separated form first,
      // an empty one passed over.
      {"both forms", {{"QUORVANE_HOME", "/from/underscore"}, {"QUORVANEHOME", "/from/nounderscore"}}, {},
       "/from/underscore"},
      {"both forms, separated empty", {{"QUORVANE_HOME", ""}, {"QUORVANEHOME", "/from/nounderscore"}}, {},
       "/from/nounderscore"},
  };
  for (const auto& tc : cases) {
    Settings::Global().Reset();
    // Needed even when a case sets one form only: in the first case copyEnvVars itself sets
    // QUORVANE_HOME to /from/nounderscore, which would otherwise decide later cases.
    unsetenv("QUORVANEHOME");
    unsetenv("QUORVANE_HOME");
    for (const auto& [k, v] : tc.env) setenv(k.c_str(), v.c_str(), 1);
    std::string home;
    ASSERT_TRUE(Run(tc.args, &home).IsAbsent()) << tc.name;
    EXPECT_EQ(home, tc.want_home) << tc.name;
  }
  // Only names without the underscore are copied, each once.
  setenv("QUORVANEX_Y", "1", 1);
  // The lower-case prefix is turned to upper case first. QUORVANEX_Y then leaves X_Y after the
  // prefix and is copied to QUORVANE_X_Y.
  copyEnvVars("quorvane");
  ASSERT_NE(std::getenv("QUORVANE_X_Y"), nullptr);
  EXPECT_STREQ(std::getenv("QUORVANE_X_Y"), "1");
  // QUORVANE_HOME is still set from the last case; what follows its prefix starts with an
  // underscore, so it is skipped and gains no second one.
  EXPECT_EQ(std::getenv("QUORVANE__HOME"), nullptr);
}

// The steps build on each other: files stay in the home, and the registry is reset before each
// later run so that a value can only come from the sources present then.
TEST_F(PrepareBaseCmdTest, ConfigFileInHomeOrItsConfigFolder) {
  std::string foo;
  // None: success.
  ASSERT_TRUE(Run({"--home", home_.string()}, nullptr, &foo).IsAbsent());
  EXPECT_EQ(foo, "");
  // In the config folder.
  fs::create_directories(home_ / "config");
  std::ofstream(home_ / "config" / "config.json") << R"({"foo": "from-config-dir", "p2p": {"laddr": "tcp://x"}})";
  Settings::Global().Reset();
  ASSERT_TRUE(Run({"--home", home_.string()}, nullptr, &foo).IsAbsent());
  EXPECT_EQ(foo, "from-config-dir");
  // A nested object is read through a dotted key: "laddr" inside "p2p" is p2p.laddr.
  EXPECT_EQ(Settings::Global().GetString("p2p.laddr"), "tcp://x");
  // The home itself comes first.
  std::ofstream(home_ / "config.toml") << "# settings\nfoo = \"from-home\"\n[p2p]\nladdr = 'tcp://y'\n";
  Settings::Global().Reset();
  // Both files exist now. The home was added to the search path before its config folder, so
  // config.toml is the one read.
  ASSERT_TRUE(Run({"--home", home_.string()}, nullptr, &foo).IsAbsent());
  EXPECT_EQ(foo, "from-home");
  EXPECT_EQ(Settings::Global().GetString("p2p.laddr"), "tcp://y");
  EXPECT_EQ(Settings::Global().ConfigFileUsed(), (home_ / "config.toml").string());
  // The environment beats the file.
  setenv("QUORVANE_FOO", "from-env", 1);
  Settings::Global().Reset();
  ASSERT_TRUE(Run({"--home", home_.string()}, nullptr, &foo).IsAbsent());
  EXPECT_EQ(foo, "from-env");
  // A file that does not parse is an error, and the command does not run.
  std::ofstream(home_ / "config.toml") << "foo = \n";
  Settings::Global().Reset();
  bool previous = false;
  // A marker that the run function would overwrite, so finding it unchanged shows that the command
  // did not run.
  foo = "untouched";
  errors::Error e = Run({"--home", home_.string()}, nullptr, &foo, &previous);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Message().starts_with("While parsing config: " + (home_ / "config.toml").string())) << e.Message();
  // The load error is returned before the saved pre-run is called.
  EXPECT_FALSE(previous);
  EXPECT_EQ(foo, "untouched");
}

}  // namespace
}  // namespace framework::cli
