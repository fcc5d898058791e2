// The default app.toml and client.toml of the earlier framework releases,
// built into the program from data/ ("v0.47-app.toml", "v0.53-client.toml").
#ifndef FRAMEWORK_PLENVO_DATA_H_
#define FRAMEWORK_PLENVO_DATA_H_

#include <optional>
#include <string_view>

namespace framework::plenvo {

// The text of the built-in file of that name, or none.
std::optional<std::string_view> BuiltinFile(std::string_view name);

}  // namespace framework::plenvo

#endif  // FRAMEWORK_PLENVO_DATA_H_
