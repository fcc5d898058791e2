// A TOML text as flat settings: every value under its dotted key ("a.b" for
// member b of table a), the form the settings readers look keys up in.
// Parsing is toml++'s (TOML 1.0); this layer only flattens its tree.
//
// Flattening:
//   - tables, inline ones included, become key prefixes; keys are lower-cased;
//   - a string is its content, an integer its decimal text, a float its
//     shortest text with a fraction ("1.0", "2.5e-07", "inf", "nan"), a
//     boolean "true" or "false", a date or time its TOML text;
//   - an array keeps its scalar items in order, nested arrays flattened, and
//     reads as one text of those items separated by blanks; a table element
//     at index i is flattened under "<key>.<i>"; an array whose elements are
//     all tables (an array of tables) has no text of its own.
#ifndef FRAMEWORK_CORE_TOML_SETTINGS_H_
#define FRAMEWORK_CORE_TOML_SETTINGS_H_

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/errors/result.h"

namespace framework::core {

struct TOMLSetting {
  // The text form; absent for a non-empty array of tables.
  std::optional<std::string> Text;
  // An array's scalar items; absent for anything but an array.
  std::optional<std::vector<std::string>> Items;
  // An array's element count, and whether every element is a table.
  size_t Elements = 0;
  bool AllTables = false;
};

// Looked up by any text form of the key, without a copy.
using TOMLSettings = std::map<std::string, TOMLSetting, std::less<>>;

// A list given as one text (a flag, a variable, a quoted value): its items
// at each ",", kept as they are; an empty text is no item.
std::vector<std::string> SplitCommaList(std::string_view text);

// The settings of a TOML text. A text that does not parse fails with
// toml++'s description and position: "line <l>, column <c>: <what>".
errors::Result<TOMLSettings> ParseTOMLSettings(std::string_view text);

}  // namespace framework::core

#endif  // FRAMEWORK_CORE_TOML_SETTINGS_H_
