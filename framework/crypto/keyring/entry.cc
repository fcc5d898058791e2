/*
 * Converts credential entries to and from their JSON text, and entry keys to and from file names.
 * Each pair of functions is meant to round-trip, while decoding also has to cope with text that
 * was not written here.
 */
#include "framework/crypto/keyring/entry.h"

#include <fmt/format.h>

#include "framework/core/base64.h"
#include "framework/core/json.h"
#include "framework/core/json_value.h"

namespace framework::crypto::keyring {

std::string EncodeEntry(std::string_view key, core::BytesView data) {
  std::string text = "{\"Key\":";
  core::AppendJSONString(text, key);
  text += ",\"Data\":\"";
  core::AppendBase64(text, data);
  text += "\",\"Label\":\"\",\"Description\":\"\",\"KeychainNotTrustApplication\":false,\"KeychainNotSynchronizable\":false}";
  return text;
}

errors::Result<core::Bytes> DecodeEntry(std::string_view json) {
  auto v = core::ParseJSON(json);
  const core::JSONValue* data = v && v->IsObject() ? v->Find("Data") : nullptr;
  if (!data || data->kind != core::JSONValue::Kind::kString) return errors::Fail(errors::New("not a keyring entry"));
  auto bytes = core::Base64Decode(data->text);
  if (!bytes) return errors::Fail(errors::Newf("not a keyring entry: {}", bytes.error().Message()));
  return *bytes;
}

std::string EntryFileName(std::string_view key) {
  std::string out;
  for (char c : key) {
    // "%" is escaped as well as "/", or a key that contains "%2F" would come back with a slash:
    // "a%2F" becomes "a%252F".
    if (c == '/' || c == '%') out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    else out += c;
  }
  return out;
}

std::string EntryKeyOfFileName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    // Needs two characters after the "%"; a shorter tail or one that is not hex is kept literally.
    if (name[i] == '%' && i + 2 < name.size()) {
      auto b = core::HexDecode(name.substr(i + 1, 2));
      if (b && b->size() == 1) {
        out += (*b)[0];
        i += 2;
        continue;
      }
    }
    out += name[i];
  }
  return out;
}

}  // namespace framework::crypto::keyring
