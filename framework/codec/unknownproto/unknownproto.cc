/*
 * Walks encoded protobuf bytes against field tables built from descriptors and refuses undeclared
 * fields and wrong wire types. RejectUnknownFields starts a Walker at the table of the given type;
 * Walk reads tag after tag, looks each number up, and calls itself for nested messages and for the
 * message packed in an Any, whose type comes from the caller's resolver. Tables come from one
 * process-wide cache and are shared by all threads. Since each Field remembers the table of its
 * nested type, later walks skip the cache for it.
 */
#include "framework/codec/unknownproto/unknownproto.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>

#include "framework/errors/panic.h"

namespace framework::codec::unknownproto {

namespace pb = google::protobuf;

std::string UnknownFieldError::Message() const {
  return fmt::format("errUnknownField \"{}\": {{TagNum: {}, WireType:\"{}\"}}", Type, TagNum,
                     WireTypeToString(WireType));
}

std::string MismatchedWireTypeError::Message() const {
  return fmt::format("Mismatched \"{}\": {{TagNum: {}, GotWireType: \"{}\" != WantWireType: \"{}\"}}", Type, TagNum,
                     WireTypeToString(GotWireType), WireTypeToString(WantWireType));
}

namespace {

// Declared types (descriptor numbering, 1 double .. 18 sint64) that each wire
// type may carry, as bit masks.
constexpr uint32_t Bit(int t) { return 1u << t; }
// Only the declared type number is tested against these masks, not whether the field is repeated.
// For example, int64 is type 3, so Bit(3) is 8, and it stands in both the varint and the bytes
// mask.
constexpr uint32_t kVarintTypes = Bit(3) | Bit(4) | Bit(5) | Bit(8) | Bit(13) | Bit(14) | Bit(17) | Bit(18);
constexpr uint32_t kFixed64Types = Bit(1) | Bit(6) | Bit(16);
constexpr uint32_t kFixed32Types = Bit(2) | Bit(7) | Bit(15);
constexpr uint32_t kBytesTypes = Bit(9) | Bit(11) | Bit(12) | kVarintTypes | kFixed64Types;
constexpr uint32_t kGroupTypes = Bit(10);

// `type` must be a descriptor type from 1 to 18. Wire types 6 and 7 fit in a tag but fall to the
// default, so no declared field accepts them.
bool Accepts(uint32_t wt, int type) {
  switch (wt) {
    case kVarint:
      return (kVarintTypes & Bit(type)) != 0;
    case kFixed64:
      return (kFixed64Types & Bit(type)) != 0;
    case kBytes:
      return (kBytesTypes & Bit(type)) != 0;
    case kStartGroup:
    case kEndGroup:
      return (kGroupTypes & Bit(type)) != 0;
    case kFixed32:
      return (kFixed32Types & Bit(type)) != 0;
    default:
      return false;
  }
}

// Names the one wire type that a mismatch error says was wanted. It is narrower than Accepts: an
// int64 yields varint here, although a length-delimited value is accepted too. A type number
// outside 1 to 18 panics.
uint32_t WantWireType(int type) {
  switch (type) {
    case 1:
    case 6:
    case 16:
      return kFixed64;
    case 2:
    case 7:
    case 15:
      return kFixed32;
    case 9:
    case 10:
    case 11:
    case 12:
      return kBytes;
    default:
      if (type < 1 || type > 18) throw errors::Panic(fmt::format("unknown field type {}", type));
      return kVarint;
  }
}

bool IsScalar(int type) { return type != 9 && type != 10 && type != 11 && type != 12; }

struct Table;

// One declared field, prepared so that the walk needs no descriptor calls for it. The atomic
// member makes the type neither copyable nor movable, which dictates how the `fields` vector is
// created. It is mutable because tables are handed out as const and this pointer is filled in
// later.
struct Field {
  int32_t number = 0;
  int type = 1;
  uint8_t wire_types = 0;  // bit w set: Accepts(w, type)
  bool nested = false;     // a message or a group: walked into
  const pb::FieldDescriptor* desc = nullptr;
  // The nested message's table, found on first use.
  mutable std::atomic<const Table*> sub{nullptr};
};

// Once published by the cache, nothing in a table changes except the `sub` pointers of its fields.
// Pointers into `fields` therefore stay valid.
struct Table {
  const pb::Descriptor* desc = nullptr;
  std::string type_name;  // as error texts print it
  bool is_any = false;
  std::vector<Field> fields;  // sorted by number
  // 1 + the index in `fields` of each small field number; 0 for none.
  std::array<uint8_t, 32> small{};

  // Returns null for a number that is not declared. Numbers below 32 are settled by `small` alone:
  // if field 3 is the second one in order, small[3] is 2 and the result is fields[1]. A negative
  // number turns into a huge unsigned value and goes on to the search.
  const Field* Find(int32_t number) const {
    if (static_cast<uint32_t>(number) < small.size()) {
      const uint8_t i = small[static_cast<size_t>(number)];
      return i == 0 ? nullptr : &fields[i - 1];
    }
    if (fields.size() <= 8) {
      for (const auto& f : fields) {
        if (f.number == number) return &f;
      }
      return nullptr;
    }
    // Binary search relies on `fields` being sorted by number, which Lookup ensures.
    auto it = std::lower_bound(fields.begin(), fields.end(), number,
                               [](const Field& f, int32_t n) { return f.number < n; });
    return it != fields.end() && it->number == number ? &*it : nullptr;
  }
};

// Message type -> field table; tables live as long as the process.
class TableCache {
 public:
  // `d` must not be null, since an unused slot holds a null key and would match it.
  const Table* Get(const pb::Descriptor* d) {
    // Each thread remembers the tables it used last (tables live as long as
    // the process), so that the usual lookup takes no lock.
    thread_local std::array<std::pair<const pb::Descriptor*, const Table*>, 16> recent{};
    // Drops the low four address bits and uses the next four to choose one of 16 slots: an address
    // ending in 0x30 goes to slot 3. Types that share a slot overwrite each other, so the stored
    // key has to be compared before the table is used.
    auto& slot = recent[(reinterpret_cast<uintptr_t>(d) >> 4) & 15];
    if (slot.first == d) return slot.second;
    const Table* t = Lookup(d);
    slot = {d, t};
    return t;
  }

 private:
  // Looks under the shared lock, builds without a lock, and publishes under the exclusive one. Two
  // threads may therefore build the same table. The first insertion wins, and callers must get
  // `it->second`, because the loser's `t` has been deleted.
  const Table* Lookup(const pb::Descriptor* d) {
    {
      std::shared_lock lock(mu_);
      if (auto it = tables_.find(d); it != tables_.end()) return it->second;
    }
    auto* t = new Table();
    t->desc = d;
    t->type_name = types::TypeName(*d);
    t->is_any = d->full_name() == "google.protobuf.Any";
    // Sized in one step, since a vector of Field cannot grow by moving its elements.
    t->fields = std::vector<Field>(d->field_count());
    std::vector<const pb::FieldDescriptor*> fds;
    for (int i = 0; i < d->field_count(); ++i) fds.push_back(d->field(i));
    // Descriptors list fields in declaration order, which need not be the order of their numbers.
    std::sort(fds.begin(), fds.end(), [](auto* a, auto* b) { return a->number() < b->number(); });
    for (size_t i = 0; i < fds.size(); ++i) {
      Field& f = t->fields[i];
      f.number = fds[i]->number();
      f.type = static_cast<int>(fds[i]->type());
      // A wire type is three bits of the tag, so eight flags cover every value. An int64 gets bits
      // 0 (varint) and 2 (bytes), the mask 0x05.
      for (uint32_t w = 0; w < 8; ++w) {
        if (Accepts(w, f.type)) f.wire_types |= static_cast<uint8_t>(1u << w);
      }
      f.nested = !IsScalar(f.type) && f.type != 9 && f.type != 12;
      f.desc = fds[i];
      if (static_cast<uint32_t>(f.number) < t->small.size() && i < 255) {
        t->small[static_cast<size_t>(f.number)] = static_cast<uint8_t>(i + 1);
      }
    }
    std::unique_lock lock(mu_);
    auto [it, inserted] = tables_.emplace(d, t);
    if (!inserted) delete t;  // a concurrent builder won with an equal table
    return it->second;
  }

  std::shared_mutex mu_;
  std::unordered_map<const pb::Descriptor*, const Table*> tables_;
};

// The cache is allocated once and never destroyed, so table pointers kept in fields and in
// thread-local slots outlast static destruction.
TableCache& Cache() {
  static TableCache* const kCache = new TableCache();
  return *kCache;
}

// Tags and lengths are nearly always one byte: those are read here, and
// everything else (longer varints, every malformed case) by the wire
// library, with the same results.
[[gnu::always_inline]] inline size_t ReadTag(std::string_view b, Tag* tag) {
  // `b` must not be empty. The return value is the number of bytes read, or 0 for a malformed tag.
  const auto c = static_cast<unsigned char>(b.front());
  // A single byte below 8 would mean field number 0, which is invalid and is left to ConsumeTag to
  // refuse. For 0x0a the number is 1 (10 >> 3) and the wire type 2 (10 & 7).
  if (c < 0x80 && c >= 8) {
    tag->number = c >> 3;
    tag->wire_type = c & 7;
    return 1;
  }
  return ConsumeTag(b, tag);
}

[[gnu::always_inline]] inline std::string_view ReadFieldValue(std::string_view b, const Tag& tag, FieldValue* out) {
  if (!b.empty()) {
    const auto c = static_cast<unsigned char>(b.front());
    // `c < b.size()` makes sure that the length byte and all `c` content bytes are there. With the
    // bytes 02 68 69 the size is 3, `raw` takes all three and `content` the last two. An empty
    // result means success; otherwise it is the error text.
    if (tag.wire_type == kBytes && c < 0x80 && c < b.size()) {
      out->raw = b.substr(0, 1 + c);
      out->content = b.substr(1, c);
      return {};
    }
    if (tag.wire_type == kVarint && c < 0x80) {
      out->raw = out->content = b.substr(0, 1);
      return {};
    }
  }
  return ConsumeFieldValue(b, tag, out);
}

// The type URL and value of an Any whose bytes were already walked against
// the Any schema (so fields 1 and 2 are well-formed bytes fields).
errors::Error DecodeAny(std::string_view b, std::string_view* url, std::string_view* value) {
  *url = {};
  *value = {};
  while (!b.empty()) {
    Tag t;
    size_t n = ReadTag(b, &t);
    if (n == 0) return errors::New("proto: cannot parse invalid wire-format data");
    b.remove_prefix(n);
    FieldValue fv;
    if (!ReadFieldValue(b, t, &fv).empty()) return errors::New("proto: cannot parse invalid wire-format data");
    b.remove_prefix(fv.raw.size());
    // Assigning on every occurrence lets the last one win when a field is repeated, as protobuf
    // decoding does. The views point into the caller's bytes, so nothing is copied.
    if (t.number == 1) *url = fv.content;
    if (t.number == 2) *value = fv.content;
  }
  if (!pb::internal::IsStructurallyValidUTF8(url->data(), static_cast<int>(url->size()))) {
    return errors::New("proto: string field google.protobuf.Any.type_url contains invalid UTF-8");
  }
  return errors::Error();
}

// Holds only the settings of one check. The resolver is kept by reference and must outlive the
// walk.
class Walker {
 public:
  Walker(bool allow, const types::AnyResolver& resolver) : allow_(allow), resolver_(resolver) {}

  // Returns whether an undeclared non-critical field was met at this level or below, or the first
  // error. `limit` is the number of message levels still allowed, this one included.
  errors::Result<bool> Walk(std::string_view b, const Table& table, int limit) const {
    // Tested before the limit, so an empty message just beyond the deepest level still passes.
    if (b.empty()) return false;
    if (limit == 0) return errors::Fail(errors::New("recursion limit reached"));
    bool seen = false;
    while (!b.empty()) {
      Tag tag;
      size_t n = ReadTag(b, &tag);
      if (n == 0) return errors::Fail(errors::New("invalid length"));
      b.remove_prefix(n);
      const Field* f = table.Find(tag.number);
      if (f != nullptr) {
        // The wire type is judged before the value is read, so a mismatch is reported even if the
        // value is cut short as well.
        if (((f->wire_types >> tag.wire_type) & 1) == 0) {
          return errors::Fail(errors::Error(std::make_shared<MismatchedWireTypeError>(
              table.type_name, tag.number, tag.wire_type, WantWireType(f->type))));
        }
      } else {
        const bool non_critical = (tag.number & kNonCriticalBit) != 0;
        if (non_critical) seen = true;
        // Being non-critical is not enough: the caller must also allow it. Number 1025 has the
        // 1024 bit and can pass, while 2048 has not and is always refused.
        if (!non_critical || !allow_) {
          return errors::Fail(
              errors::Error(std::make_shared<UnknownFieldError>(table.type_name, tag.number, tag.wire_type)));
        }
      }
      FieldValue fv;
      // A tolerated unknown field is consumed like any other, so its value must still be well
      // formed.
      if (auto err = ReadFieldValue(b, tag, &fv); !err.empty()) {
        return errors::Fail(errors::Newf("could not consume field value for tagNum: {}, wireType: \"{}\"; {}",
                                         tag.number, WireTypeToString(tag.wire_type), err));
      }
      b.remove_prefix(fv.raw.size());
      if (f == nullptr || !f->nested) continue;  // scalars, strings and bytes have no type name
      // The field's table once found; its type only the first time.
      const Table* sub = f->sub.load(std::memory_order_acquire);
      if (sub == nullptr) {
        const pb::Descriptor* md = f->desc->message_type();
        if (md == nullptr) {
          return errors::Fail(errors::Newf(
              "failed to get typename for message of type {}, can only be TYPE_STRING or TYPE_BYTES",
              f->desc->type_name()));
        }
        if (md->options().map_entry()) {
          return errors::Fail(errors::Newf("\"{}\" does not implement proto.Message", md->full_name()));
        }
        sub = Cache().Get(md);
        f->sub.store(sub, std::memory_order_release);
      }
      std::string_view content = fv.content;
      if (sub->is_any) {
        // The Any itself first, so that extra fields of it are refused.
        auto any_seen = Walk(content, *sub, limit - 1);
        if (!any_seen) return any_seen;
        seen = seen || *any_seen;
        std::string_view url, value;
        // Works on bytes that the walk above has just accepted, so fields 1 and 2 are known to be
        // length-delimited.
        if (auto err = DecodeAny(content, &url, &value)) return errors::Fail(err);
        // The URL is resolved even when the packed value is empty, so an unknown type is an error
        // in that case too.
        auto type = resolver_.ResolveDescriptor(url);
        if (!type) return errors::Fail(type.error());
        sub = Cache().Get(*type);
        content = value;
      }
      // For an Any this is the packed message. It gets the same limit as the Any itself, so the
      // pair costs one level and not two.
      auto nested = Walk(content, *sub, limit - 1);
      if (!nested) return nested;
      seen = seen || *nested;
    }
    return seen;
  }

 private:
  bool allow_;
  const types::AnyResolver& resolver_;
};

}  // namespace

errors::Result<bool> RejectUnknownFields(std::string_view bytes, const pb::Descriptor& desc, bool allow,
                                         const types::AnyResolver& resolver) {
  if (bytes.empty()) return false;
  return Walker(allow, resolver).Walk(bytes, *Cache().Get(&desc), kRecursionLimit);
}

errors::Result<bool> RejectUnknownFields(std::string_view bytes, const pb::Message& msg, bool allow,
                                         const types::AnyResolver& resolver) {
  return RejectUnknownFields(bytes, *msg.GetDescriptor(), allow, resolver);
}

errors::Error RejectUnknownFieldsStrict(std::string_view bytes, const pb::Descriptor& desc,
                                        const types::AnyResolver& resolver) {
  // The flag can be dropped: with `allow` false every undeclared field ends in an error, so a
  // success always carries false.
  return errors::ErrorOf(RejectUnknownFields(bytes, desc, false, resolver));
}

errors::Error RejectUnknownFieldsStrict(std::string_view bytes, const pb::Message& msg,
                                        const types::AnyResolver& resolver) {
  return RejectUnknownFieldsStrict(bytes, *msg.GetDescriptor(), resolver);
}

// Takes the text after the last slash, or the whole string if there is none: "/x.Y" and "x.Y" both
// look up "x.Y". The returned prototype belongs to the generated factory and must not be deleted
// by the caller.
errors::Result<const pb::Message*> DefaultAnyResolver::ResolvePrototype(std::string_view type_url) const {
  auto slash = type_url.rfind('/');
  std::string name(slash == std::string_view::npos ? type_url : type_url.substr(slash + 1));
  // Map-entry types are descriptors too, but no message for this purpose.
  const pb::Descriptor* d = pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name);
  const pb::Message* m = d == nullptr ? nullptr : pb::MessageFactory::generated_factory()->GetPrototype(d);
  if (m == nullptr) return errors::Fail(errors::Newf("unknown message type \"{}\"", name));
  return m;
}

}  // namespace framework::codec::unknownproto
