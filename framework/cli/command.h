// A tree of commands with flags, help and the error texts of the command
// line.
//
// A command has a use line ("name [args]"), descriptions, an argument
// validator and a run function. Flags are local (Flags) or persistent
// (PersistentFlags: also parsed and listed for every descendant).
// Execute on the root finds the command named by the leading words of the
// arguments, parses its flags anywhere on the line, binds unset flags from the
// environment when a prefix is set (PREFIX_NAME, upper case, "-" and "."
// as "_"), validates the positional arguments, runs the nearest persistent
// pre-run of the command or its ancestors and the pre-run, refuses to go on
// when a flag marked required was not given (on the line or from the
// environment): `required flag(s) "a", "b" not set`, and runs the run
// function.
//
// -h/--help prints the command's help; a command without a run function
// prints its help. A mistyped command of the root fails with
//   unknown command "x" for "root"
// plus suggestions within edit distance 2. Errors are printed as
// "Error: <text>" unless errors are silenced, then the usage unless usage is
// silenced (silencing at the root applies to the whole tree), and returned;
// both go to the error writer, so a failing command writes nothing to its
// output. Output goes to the writers given with SetOut/SetErr, inherited
// from the parent, standard output and standard error by default.
#ifndef FRAMEWORK_CLI_COMMAND_H_
#define FRAMEWORK_CLI_COMMAND_H_

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/cli/flags.h"
#include "framework/errors/result.h"

namespace framework::cli {

class Command;

using RunFunc = std::function<errors::Error(Command& cmd, const std::vector<std::string>& args)>;
using ArgsFunc = std::function<errors::Error(const Command& cmd, const std::vector<std::string>& args)>;

// Positional-argument validators.
ArgsFunc NoArgs();        // unknown command "a" for "path"
ArgsFunc ArbitraryArgs();
ArgsFunc ExactArgs(size_t n);     // accepts N arg(s), received M
ArgsFunc MinimumNArgs(size_t n);  // requires at least N arg(s), only received M
ArgsFunc MaximumNArgs(size_t n);  // accepts at most N arg(s), received M
ArgsFunc RangeArgs(size_t min, size_t max);  // accepts between A and B arg(s), received M

// Values keyed by a key type, carried by the root and seen by every command
// it runs.
class CommandContext {
 public:
  template <typename Key, typename V>
  void Set(V value) {
    values_[std::type_index(typeid(Key))] = std::move(value);
  }
  // The value under Key when it holds a V; null otherwise.
  template <typename Key, typename V>
  const V* Get() const {
    auto it = values_.find(std::type_index(typeid(Key)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<V>(&it->second);
  }

 private:
  std::map<std::type_index, std::any> values_;
};

class Command {
 public:
  Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;
  std::vector<std::string> Aliases;
  std::string Short;
  std::string Long;
  std::string Example;
  // Typed names (any letter case) for which this command is suggested as
  // well.
  std::vector<std::string> SuggestFor;
  // Non-empty: running the command first prints "Command %q is deprecated,
  // <text>" on the error stream.
  std::string Deprecated;
  // The version text the command was declared with.
  std::string Version;
  ArgsFunc Args;  // unset: the root with subcommands refuses unknown words, others take any
  RunFunc RunE;
  RunFunc PersistentPreRunE;
  RunFunc PreRunE;
  bool Hidden = false;
  bool SilenceErrors = false;
  bool SilenceUsage = false;
  bool DisableSuggestions = false;
  size_t SuggestionsMinimumDistance = 2;
  // The arguments reach the run function as given, flags included (and
  // "-h"/"--help": the run function decides).
  bool DisableFlagParsing = false;

  // Adds a subcommand (in listing order) and returns it.
  Command& AddCommand(std::unique_ptr<Command> cmd);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return commands_; }
  Command* Parent() const { return parent_; }
  Command& Root();

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // A flag of this command or an inherited persistent one.
  Flag* LookupFlag(std::string_view name) const;
  Flag* LookupShorthand(std::string_view shorthand) const;

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  bool Runnable() const { return static_cast<bool>(RunE); }

  void SetArgs(std::vector<std::string> args) { args_ = std::move(args); has_args_ = true; }
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  // The environment prefix for flag binding (set on the root); empty: none.
  void SetEnvPrefix(std::string prefix) { env_prefix_ = std::move(prefix); }
  // Replaces the environment lookup (tests).
  void SetGetenv(std::function<const char*(const char*)> getenv) { getenv_ = std::move(getenv); }

  CommandContext& Context();

  std::string UsageString();
  std::string HelpString();
  // "\n\nDid you mean this?\n" and one "\t<name>\n" per sub-command
  // within the suggestion distance of `typed` (or starting with it); empty
  // when none is, or suggestions are off.
  std::string Suggestions(std::string_view typed) const;

  // Runs the tree with the arguments given by SetArgs (or `argv`).
  errors::Error Execute();
  errors::Error ExecuteArgs(const std::vector<std::string>& argv) {
    SetArgs(argv);
    return Execute();
  }

 private:
  struct Found {
    Command* cmd;
    std::vector<std::string> args;
  };
  errors::Result<Found> Find(const std::vector<std::string>& args);
  errors::Error Run(std::vector<std::string> args);
  errors::Error ApplyEnv();
  // `required flag(s) "a", "b" not set` for the required flags not given.
  errors::Error CheckRequiredFlags();
  void InitHelpFlag();
  void InitHelpCommand();
  std::vector<Flag*> InheritedFlags() const;
  std::vector<Flag*> LocalFlags();
  size_t NamePadding() const;
  bool HasAvailableSubCommands() const;

  std::vector<std::unique_ptr<Command>> commands_;
  Command* parent_ = nullptr;
  Command* help_command_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_flags_;
  std::vector<std::string> args_;
  bool has_args_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::string env_prefix_;
  std::function<const char*(const char*)> getenv_;
  std::shared_ptr<CommandContext> ctx_;
};

// Flushes the process's standard output and reports any write to it that
// failed, now or earlier (a full disk, a closed descriptor): output that was
// lost must not pass for success.
errors::Error FlushStdout();

}  // namespace framework::cli

#endif  // FRAMEWORK_CLI_COMMAND_H_
