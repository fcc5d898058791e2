/*
 * Exercises a command tree end to end: each test builds a small tree, runs it with an argument
 * list and compares the returned error, the two output streams and a log of which hooks ran. The
 * fixture sends output and errors to separate string streams, so a test can tell help text from
 * failure text. Flags, streams and the log keep their state after a run, which is why most checks
 * start from a fresh tree. An error object converts to true when it holds a failure, so
 * ASSERT_FALSE on a run means it succeeded.
 */
#include "framework/cli/command.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace framework::cli {
namespace {

// The hooks capture `this`, so a Tree has to stay where it was built; a moved one would still log
// into the old object.
struct Tree {
  std::unique_ptr<Command> root = std::make_unique<Command>();
  std::ostringstream out, err;
  std::vector<std::string> ran;
  std::vector<std::string> got_args;

  Tree() {
    root->Use = "app";
    root->Short = "the app";
    root->SetOut(&out);
    root->SetErr(&err);
    root->PersistentFlags().String("home", "", "/h", "home dir");
    root->PersistentPreRunE = [this](Command& c, const std::vector<std::string>&) {
      // Logs the name of the command passed in, so "pre:show" proves that the root's hook is
      // handed the command being run and not the root.
      ran.push_back("pre:" + c.Name());
      return errors::Error();
    };
    auto show = std::make_unique<Command>();
    show->Use = "show [name]";
    show->Short = "Show a thing";
    show->Aliases = {"s"};
    show->Args = ExactArgs(1);
    show->Flags().Bool("all", "a", false, "everything");
    show->RunE = [this](Command& c, const std::vector<std::string>& args) {
      ran.push_back(c.Name());
      got_args = args;
      return errors::Error();
    };
    root->AddCommand(std::move(show));
    auto group = std::make_unique<Command>();
    group->Use = "group";
    group->Short = "A group";
    auto leaf = std::make_unique<Command>();
    leaf->Use = "leaf";
    leaf->Short = "A leaf";
    leaf->Args = NoArgs();
    leaf->RunE = [this](Command&, const std::vector<std::string>&) {
      ran.push_back("leaf");
      // Fails on purpose, so that a run function's own error can be told from argument and flag
      // errors.
      return errors::New("leaf failed");
    };
    group->AddCommand(std::move(leaf));
    root->AddCommand(std::move(group));
  }
  errors::Error Run(std::vector<std::string> args) { return root->ExecuteArgs(std::move(args)); }
};

TEST(Command, FindsCommandsParsesFlagsAndRunsHooks) {
  Tree t;
  // The alias "s" must resolve to "show", and "-a" is a bool that takes no value, so "one" remains
  // as the single positional argument that ExactArgs(1) wants.
  ASSERT_FALSE(t.Run({"--home", "/x", "s", "-a", "one"}));
  EXPECT_EQ(t.ran, (std::vector<std::string>{"pre:show", "show"}));
  EXPECT_EQ(t.got_args, (std::vector<std::string>{"one"}));
  EXPECT_EQ(t.root->PersistentFlags().GetString("home").value(), "/x");
}

TEST(Command, Errors) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"nope"}, "unknown command \"nope\" for \"app\""},
      {{"shwo"}, "unknown command \"shwo\" for \"app\"\n\nDid you mean this?\n\tshow\n"},
      {{"show"}, "accepts 1 arg(s), received 0"},
      {{"show", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"group", "leaf", "x"}, "unknown command \"x\" for \"app group leaf\""},
      {{"show", "--bad", "a"}, "unknown flag: --bad"},
      {{"group", "leaf"}, "leaf failed"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps text from an earlier failure out of the stream checks below.
    Tree t;
    auto err = t.Run(c.args);
    ASSERT_TRUE(err) << c.error;
    EXPECT_EQ(err.Message(), c.error);
    EXPECT_NE(t.err.str().find(std::string("Error: ") + c.error), std::string::npos) << t.err.str();
    // A failure leaves the output to what reads an answer there.
    EXPECT_EQ(t.out.str(), "") << c.error;
  }
  // Silenced errors at the root: no error text, the usage still shown after
  // a failing run, on the error writer.
  Tree t;
  t.root->SilenceErrors = true;
  ASSERT_TRUE(t.Run({"show"}));
  EXPECT_EQ(t.out.str(), "");
  // rfind with position 0 can match only at the start, so this is a prefix test: nothing, not even
  // an error line, may precede the usage.
  EXPECT_EQ(t.err.str().rfind("Usage:\n  app show [name] [flags]", 0), 0u) << t.err.str();
}

TEST(Command, SuggestForAndDeprecatedCommands) {
  Tree t;
  Command* group = nullptr;
  for (const auto& c : t.root->Commands()) {
    if (c->Name() == "group") group = c.get();
  }
  ASSERT_NE(group, nullptr);
  // Capitalised here and typed in lower case below, so the match has to ignore case.
  group->SuggestFor = {"Bundle"};
  auto err = t.Run({"bundle"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unknown command \"bundle\" for \"app\"\n\nDid you mean this?\n\tgroup\n");
  group->Commands()[0]->Deprecated = "use show";
  // Drops the text of the first failure; the prefix check below would otherwise see that instead
  // of the deprecation note.
  t.err.str("");
  ASSERT_TRUE(t.Run({"group", "leaf"}));
  EXPECT_EQ(t.err.str().rfind("Command \"leaf\" is deprecated, use show\n", 0), 0u) << t.err.str();
}

TEST(Command, HelpTexts) {
  Tree t;
  ASSERT_FALSE(t.Run({}));  // no run function: help
  EXPECT_EQ(t.out.str(),
            "the app\n\n"
            "Usage:\n"
            "  app [command]\n\n"
            "Available Commands:\n"
            "  show        Show a thing\n"
            "  group       A group\n"
            "  help        Help about any command\n\n"
            "Flags:\n"
            "  -h, --help          help for app\n"
            "      --home string   home dir (default \"/h\")\n\n"
            "Use \"app [command] --help\" for more information about a command.\n");

  Tree s;
  // The required argument is missing here, yet the run must succeed: help comes before argument
  // checks, and the empty log shows that no hook ran either.
  ASSERT_FALSE(s.Run({"show", "--help"}));
  EXPECT_EQ(s.out.str(),
            "Show a thing\n\n"
            "Usage:\n"
            "  app show [name] [flags]\n\n"
            "Aliases:\n"
            "  show, s\n\n"
            "Flags:\n"
            "  -a, --all    everything\n"
            "  -h, --help   help for show\n\n"
            "Global Flags:\n"
            "      --home string   home dir (default \"/h\")\n");
  EXPECT_TRUE(s.ran.empty());

  Tree h;
  ASSERT_FALSE(h.Run({"help", "group"}));
  EXPECT_EQ(h.out.str().rfind("A group\n\nUsage:\n  app group [command]\n", 0), 0u) << h.out.str();
}

TEST(Command, EnvironmentBinding) {
  Tree t;
  std::map<std::string, std::string> env = {{"APP_HOME", "/env"}, {"APP_ALL", "true"}};
  t.root->SetEnvPrefix("APP");
  // The getter reads `env` by reference at the time of the run, so changing the map later affects
  // the trees run after that.
  t.root->SetGetenv([&](const char* k) -> const char* {
    auto it = env.find(k);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  ASSERT_FALSE(t.Run({"show", "x"}));
  EXPECT_EQ(t.root->PersistentFlags().GetString("home").value(), "/env");
  // The command line wins over the environment.
  Tree u;
  u.root->SetEnvPrefix("APP");
  u.root->SetGetenv([&](const char* k) -> const char* {
    auto it = env.find(k);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  ASSERT_FALSE(u.Run({"show", "--home", "/cli", "x"}));
  EXPECT_EQ(u.root->PersistentFlags().GetString("home").value(), "/cli");
  // The value is text that a bool flag can't parse; the error must name the variable as well as
  // the flag.
  env["APP_ALL"] = "nah";
  Tree v;
  v.root->SetEnvPrefix("APP");
  v.root->SetGetenv([&](const char* k) -> const char* {
    auto it = env.find(k);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  auto err = v.Run({"show", "x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "environment variable APP_ALL: invalid argument \"nah\" for \"-a, --all\" flag: strconv.ParseBool: parsing "
            "\"nah\": invalid syntax");
}

TEST(Command, ContextValues) {
  // An empty local type serves as the key, so it can't collide with keys declared elsewhere.
  struct Key {};
  Command c;
  EXPECT_EQ((c.Context().Get<Key, int>()), nullptr);
  c.Context().Set<Key>(5);
  ASSERT_NE((c.Context().Get<Key, int>()), nullptr);
  EXPECT_EQ(*(c.Context().Get<Key, int>()), 5);
  EXPECT_EQ((c.Context().Get<Key, std::string>()), nullptr);  // another value type
}

}  // namespace
}  // namespace framework::cli
