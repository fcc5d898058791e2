/*
 * Counts commit signatures by walking raw protobuf bytes along one fixed path of fields. Each
 * Unmarshal hands `walk` a callback that claims the fields on the path; `embedded` descends a
 * level and countEntries adds one element per entry. The first error ends the whole walk, leaving
 * whatever was counted so far in place.
 */
#include "engine/proto/olvenar/sigcount.h"

#include "engine/internal/protowire/wire_cursor.h"

namespace engine::proto::olvenar {

namespace errors = framework::errors;
using engine::internal::protowire::WireCursor;

namespace {

Error wrongWireType(int wt, std::string_view field) {
  return errors::Newf("proto: wrong wireType = {} for field {}", wt, field);
}

// Walks the fields of `b`; `on` handles the declared ones (returning true
// when it took the field) and everything else is skipped.
template <typename On>
Error walk(std::string_view b, On on) {
  WireCursor c(b);
  while (!c.done()) {
    auto tag = c.ReadTag();
    if (!tag) return tag.error();
    // A callback that sets this must also consume the field's value, or return an error; otherwise
    // the next ReadTag would start in the middle of the value.
    bool taken = false;
    if (Error e = on(c, *tag, &taken)) return e;
    if (!taken) {
      if (Error e = c.SkipField(tag->wire_type)) return e;
    }
  }
  return Error();
}

// Reads one embedded message field body into `*slot`, merging with what an
// earlier occurrence left there.
template <typename T>
Error embedded(WireCursor& c, const engine::internal::protowire::Tag& t, std::string_view name,
               std::optional<T>* slot) {
  if (t.wire_type != 2) return wrongWireType(t.wire_type, name);
  auto body = c.ReadLengthDelimited();
  if (!body) return body.error();
  // Emplaced only when empty, so counts add up: two Block fields whose commits hold 3 and 4
  // signatures give 7, where a fresh slot would give 4.
  if (!*slot) slot->emplace();
  return (*slot)->Unmarshal(*body);
}

// Both commit types keep their entries in field 4, so `name` serves only the error text.
Error countEntries(std::string_view b, std::string_view name, std::vector<NoSig>* out) {
  return walk(b, [&](WireCursor& c, const auto& t, bool* taken) -> Error {
    if (t.field != 4) return Error();
    *taken = true;
    if (t.wire_type != 2) return wrongWireType(t.wire_type, name);
    auto body = c.ReadLengthDelimited();
    if (!body) return body.error();
    // The entry's bytes are stepped over, not stored, so its size has no effect on the count.
    out->emplace_back();
    return out->back().Unmarshal(*body);
  });
}

}  // namespace

// Appends without clearing, which the merging in `embedded` relies on; use a new object for an
// independent count.
Error SigCountCommit::Unmarshal(std::string_view b) { return countEntries(b, "Signatures", &Signatures); }

Error SigCountExtendedCommit::Unmarshal(std::string_view b) {
  return countEntries(b, "ExtendedSignatures", &ExtendedSignatures);
}

Error SigCountBlock::Unmarshal(std::string_view b) {
  return walk(b, [&](WireCursor& c, const auto& t, bool* taken) -> Error {
    if (t.field != 4) return Error();
    *taken = true;
    return embedded(c, t, "LastCommit", &LastCommit);
  });
}

// Either slot stays empty when its field is absent, which differs from a commit present with no
// signatures.
Error SigCountBlockResponse::Unmarshal(std::string_view b) {
  return walk(b, [&](WireCursor& c, const auto& t, bool* taken) -> Error {
    if (t.field == 1) {
      *taken = true;
      return embedded(c, t, "Block", &Block);
    }
    if (t.field == 2) {
      *taken = true;
      return embedded(c, t, "ExtCommit", &ExtCommit);
    }
    return Error();
  });
}

Error SigCountMessage::Unmarshal(std::string_view b) {
  return walk(b, [&](WireCursor& c, const auto& t, bool* taken) -> Error {
    if (t.field != 3) return Error();
    *taken = true;
    return embedded(c, t, "BlockResponse", &BlockResponse);
  });
}

}  // namespace engine::proto::olvenar
