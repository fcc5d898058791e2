// Reading settings into a Config: one key table for every reader of
// config.toml, the flags and the environment.
//
// Keys are the file's, dotted under their sections ("p2p.laddr",
// "consensus.timeout_commit"); a list of records is keyed by index
// ("p2p.libp2p.scaler.overrides.0.reactor"). Decoding is weakly typed: a
// number or boolean may come as text ("4"), an empty text is zero or false,
// a bare integer for a duration is nanoseconds, and a list given as one text
// is split at each ",". rpc_servers is one comma-separated text however it
// is given: the items of an array are joined with "," and split again, as
// the file writes them.
#ifndef ENGINE_CONFIG_DECODE_H_
#define ENGINE_CONFIG_DECODE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config/config.h"

namespace engine::config {

// Where DecodeConfig reads settings from.
class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  // The text of a setting; nullopt when the source has none.
  virtual std::optional<std::string> Get(std::string_view key) const = 0;
  // A list setting's items; by default Get's text split at each ","
  // (an empty text is no item).
  virtual std::optional<std::vector<std::string>> GetList(std::string_view key) const;
  // The number of records of a list of records, whose members are read as
  // "<key>.<index>.<member>"; nullopt when the source holds no such list.
  // A source of texts only holds none: records come from files.
  virtual std::optional<size_t> Count(std::string_view key) const;
};

// One setting's text into its field, weakly typed as above; a text of the
// wrong form fails: cannot decode <key> "<text>" as <form>.
Error DecodeText(std::string_view key, const std::string& text, std::string& field);
Error DecodeText(std::string_view key, const std::string& text, bool& field);
Error DecodeText(std::string_view key, const std::string& text, int32_t& field);
Error DecodeText(std::string_view key, const std::string& text, int64_t& field);
Error DecodeText(std::string_view key, const std::string& text, uint32_t& field);
Error DecodeText(std::string_view key, const std::string& text, uint64_t& field);
Error DecodeText(std::string_view key, const std::string& text, Duration& field);

// A source over a settings reader that answers Get, GetList and Count in
// these forms (the command line's registry).
template <class Reader>
class ReaderSource final : public ConfigSource {
 public:
  explicit ReaderSource(const Reader& reader) : reader_(reader) {}
  std::optional<std::string> Get(std::string_view key) const override { return reader_.Get(key); }
  std::optional<std::vector<std::string>> GetList(std::string_view key) const override { return reader_.GetList(key); }
  std::optional<size_t> Count(std::string_view key) const override { return reader_.Count(key); }

 private:
  const Reader& reader_;
};

// Decodes every setting the source holds over `config`, in the file's key
// order; keys it does not know are ignored. The first value of a wrong form
// fails, naming its key: cannot decode <key> "<text>" as <form>. The
// overrides of the libp2p scaler and the bootstrap peers are replaced whole
// by a list the source holds, so an empty list leaves none. An unsigned
// setting holds at most 2^63 - 1, the largest integer a file can write.
Error DecodeConfig(const ConfigSource& source, Config& config);

// A config.toml text, parsed by toml++ ("line <l>, column <c>: <what>" when
// it does not parse), decoded over `config`.
Error DecodeConfigTOML(std::string_view text, Config& config);

// The file at `path` decoded over `config`; any failure reads
// "failed to read in <path>: <cause>".
Error ReadConfigFile(const std::string& path, Config& config);

}  // namespace engine::config

#endif  // ENGINE_CONFIG_DECODE_H_
