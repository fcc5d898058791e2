// AppOptions: the node's settings as the application reads them while it is
// built, keyed by the flag and file keys with sections joined by "."
// ("state-sync.snapshot-interval"). Read-only; safe from any thread.
#ifndef FRAMEWORK_SERVER_TYPES_APP_OPTIONS_H_
#define FRAMEWORK_SERVER_TYPES_APP_OPTIONS_H_

#include <any>
#include <map>
#include <string>
#include <string_view>

namespace framework::server::types {

class AppOptions {
 public:
  virtual ~AppOptions() = default;
  // The value, or an empty std::any when the key is unset.
  virtual std::any Get(std::string_view key) const = 0;
};

// Settings held in a table (tests, and commands that build their own).
class MapAppOptions final : public AppOptions {
 public:
  MapAppOptions() = default;
  explicit MapAppOptions(std::map<std::string, std::any, std::less<>> values) : values_(std::move(values)) {}
  void Set(std::string key, std::any value) { values_[std::move(key)] = std::move(value); }
  std::any Get(std::string_view key) const override;

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace framework::server::types

#endif  // FRAMEWORK_SERVER_TYPES_APP_OPTIONS_H_
