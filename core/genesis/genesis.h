// Genesis JSON of modules, field by field.
//
// A module's genesis section is one JSON object; a module that implements
// HasGenesis reads it through a Source and writes it through a Target, one
// field (member) at a time:
//   Source(field)  a reader over the member's raw JSON, or no reader and no
//                  error when the section has no such member
//   Target(field)  a fresh writer; closing it stores what was written as the
//                  member's raw JSON, replacing an earlier one
// Readers and writers are closed by whoever obtained them.
#ifndef CORE_GENESIS_GENESIS_H_
#define CORE_GENESIS_GENESIS_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/request_context.h"
#include "framework/errors/result.h"

namespace core::genesis {

namespace errors = framework::errors;

class Reader {
 public:
  virtual ~Reader();
  // The whole raw JSON of the field.
  virtual errors::Result<std::string_view> ReadAll() = 0;
  virtual errors::Error Close() = 0;
};

class Writer {
 public:
  virtual ~Writer();
  virtual errors::Error Write(std::string_view bytes) = 0;
  virtual errors::Error Close() = 0;
};

using Source = std::function<errors::Result<std::unique_ptr<Reader>>(std::string_view field)>;
using Target = std::function<errors::Result<std::unique_ptr<Writer>>(std::string_view field)>;

// The genesis handler of a core module.
class HasGenesis {
 public:
  virtual ~HasGenesis();
  virtual errors::Error DefaultGenesis(const Target& target) const = 0;
  virtual errors::Error ValidateGenesis(const Source& source) const = 0;
  virtual errors::Error InitGenesis(const framework::core::RequestContext& ctx, const Source& source) const = 0;
  virtual errors::Error ExportGenesis(const framework::core::RequestContext& ctx, const Target& target) const = 0;
  virtual void IsOnePerModuleType() const = 0;
  virtual void IsAppModule() const = 0;
};

// A source over one JSON object (JSON null counts as an object without
// members); the JSON reader's error when the text is anything else. The
// source keeps its own copy of the text.
errors::Result<Source> SourceFromRawJSON(std::string_view raw);

// Collects the fields written through its Target. Not safe for concurrent
// use; writers handed out must not outlive it.
class RawJSONTarget {
 public:
  genesis::Target Target();
  // The object of all stored fields, members in name order, indented by two
  // blanks, <, > and & escaped; JSON null when no writer was ever handed out.
  // A stored field that is not valid JSON is the JSON reader's error.
  errors::Result<std::string> JSON() const;

 private:
  friend class TargetWriter;
  bool used_ = false;
  std::map<std::string, std::string, std::less<>> m_;
};

}  // namespace core::genesis

#endif  // CORE_GENESIS_GENESIS_H_
