/*
 * Builds the version command, whose handler prints the bare version or, with --long, gathers an
 * Info from the settings and any ExtraInfo in the command's context and prints it as JSON or YAML.
 */
#include "framework/version/command.h"

#include <cctype>

namespace framework::version {

std::unique_ptr<cli::Command> NewVersionCommand(const BuildSettings& settings) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->Use = "version";
  cmd->Short = "Print the application binary version information";
  cmd->Args = cli::NoArgs();
  cmd->Flags().Bool("long", "", false, "Print long version information");
  cmd->Flags().String("output", "o", "text", "Output format (text|json)");
  // The settings live as long as the program (DefaultBuildSettings) or the test.
  const BuildSettings* s = &settings;
  cmd->RunE = [s](cli::Command& c, const std::vector<std::string>&) -> errors::Error {
    auto long_flag = c.Flags().GetBool("long");
    if (!long_flag) return long_flag.error();
    // Returning here means that --output is not looked at without --long.
    if (!*long_flag) {
      c.OutOrStdout() << s->Version << "\n";
      return errors::Error();
    }
    Info info = NewInfo(*s);
    if (const auto* extra = c.Context().Get<ContextKey, ExtraInfo>()) info.ExtraInfo = *extra;
    auto output = c.Flags().GetString("output");
    if (!output) return output.error();
    std::string format = *output;
    // tolower needs a value that fits in unsigned char, hence the cast before it. "JSON" matches
    // json this way; any other word falls through to YAML without an error.
    for (char& ch : format) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (format == "json") {
      c.OutOrStdout() << info.MarshalJSON() << "\n";
      return errors::Error();
    }
    auto yaml = info.MarshalYAML();
    if (!yaml) return yaml.error();
    // The YAML text ends with its own line feed; the command adds one more.
    c.OutOrStdout() << *yaml << "\n";
    return errors::Error();
  };
  return cmd;
}

}  // namespace framework::version
