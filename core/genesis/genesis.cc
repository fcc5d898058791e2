/*
 * Turns a genesis object into per-field readers and collects per-field writers back into one
 * object. SourceFromRawJSON splits the text once into a shared map of raw member texts, and each
 * reader shares ownership of its own text. On the way out a writer buffers its bytes and stores
 * them in the RawJSONTarget only on Close, so an unclosed writer leaves no field. JSON then joins
 * the stored fields in name order.
 */
#include "core/genesis/genesis.h"

#include "core/genesis/json_format.h"
#include "framework/codec/json_value.h"
#include "framework/core/json.h"

namespace core::genesis {

Reader::~Reader() = default;
Writer::~Writer() = default;
HasGenesis::~HasGenesis() = default;

namespace {

class RawReader final : public Reader {
 public:
  explicit RawReader(std::shared_ptr<const std::string> raw) : raw_(std::move(raw)) {}
  errors::Result<std::string_view> ReadAll() override { return std::string_view(*raw_); }
  errors::Error Close() override { return {}; }

 private:
  std::shared_ptr<const std::string> raw_;
};

}  // namespace

// Kept outside the unnamed namespace because RawJSONTarget befriends core::genesis::TargetWriter;
// a class of that name inside it would be another type without access to m_.
class TargetWriter final : public Writer {
 public:
  TargetWriter(RawJSONTarget* sink, std::string field) : sink_(sink), field_(std::move(field)) {}
  errors::Error Write(std::string_view bytes) override {
    buffer_.append(bytes);
    return {};
  }
  errors::Error Close() override {
    sink_->m_[field_] = std::move(buffer_);
    buffer_.clear();
    return {};
  }

 private:
  RawJSONTarget* sink_;
  std::string field_;
  std::string buffer_;
};

errors::Result<Source> SourceFromRawJSON(std::string_view raw) {
  auto v = framework::codec::ParseJSON(raw);
  if (!v) return errors::Fail(v.error());
  if (v->kind != framework::codec::JSONValue::Kind::kNull && !v->IsObject()) {
    return errors::Fail(errors::New("json: cannot unmarshal " + std::string(v->IsArray() ? "array" : "value") +
                                    " into a genesis object"));
  }
  auto fields = std::make_shared<std::map<std::string, std::shared_ptr<const std::string>, std::less<>>>();
  // value.raw is the member's text as written: for {"a": [1, 2]} a reader of a gives [1, 2], blank
  // included.
  for (auto& [name, value] : v->members) (*fields)[name] = std::make_shared<const std::string>(value.raw);
  return Source([fields](std::string_view field) -> errors::Result<std::unique_ptr<Reader>> {
    auto it = fields->find(field);
    if (it == fields->end()) return std::unique_ptr<Reader>();
    return std::unique_ptr<Reader>(std::make_unique<RawReader>(it->second));
  });
}

genesis::Target RawJSONTarget::Target() {
  return [this](std::string_view field) -> errors::Result<std::unique_ptr<Writer>> {
    used_ = true;
    return std::unique_ptr<Writer>(std::make_unique<TargetWriter>(this, std::string(field)));
  };
}

errors::Result<std::string> RawJSONTarget::JSON() const {
  if (!used_) return std::string("null");
  std::string compact = "{";
  bool first = true;
  for (const auto& [name, raw] : m_) {
    // Close accepts whatever bytes were written, so a stored text is first checked here: a field
    // holding just { makes JSON fail.
    auto c = CompactJSON(raw);
    if (!c) return errors::Fail(c.error());
    if (!first) compact += ',';
    first = false;
    framework::core::AppendJSONString(compact, name);
    compact += ':';
    compact += *c;
  }
  compact += '}';
  return IndentJSON(compact, "  ");
}

}  // namespace core::genesis
