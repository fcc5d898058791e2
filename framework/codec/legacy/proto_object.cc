/*
 * Presents a protobuf message to a Lodex visitor through descriptors and reflection, so no code is
 * needed per message type. ProtoRecord walks the fields and recurses into nested messages, and
 * RepeatedAccess does the same for list elements. Scalars and strings are copied out, visited, and
 * written back just when decoding. The visitor is given names and an order but no protobuf field
 * numbers, so the declaration order decides the layout.
 */
#include "framework/codec/legacy/proto_object.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <string>

#include "lodex/lodex.pb.h"

namespace framework::codec::legacy {

namespace pb = ::google::protobuf;

namespace {

// A repeated field of a message, element by element through reflection.
class RepeatedAccess final : public lodex::ListAccess {
 public:
  RepeatedAccess(pb::Message& msg, const pb::FieldDescriptor* f, bool keep_empty)
      : msg_(msg), f_(f), refl_(*msg.GetReflection()), keep_empty_(keep_empty) {}
  size_t Size() const override { return static_cast<size_t>(refl_.FieldSize(msg_, f_)); }
  // An empty list counts as null unless the field's option asks for empty values to be kept.
  bool Null() const override { return !keep_empty_ && Size() == 0; }
  bool OmitEmpty() const override { return !keep_empty_; }
  void Resize(size_t n) override {
    while (Size() > n) refl_.RemoveLast(&msg_, f_);
    // New elements start out empty and are filled afterwards through VisitElement. Anything that
    // is not a message is treated as a string, which holds because LodexFields refuses other
    // repeated kinds.
    while (Size() < n) {
      if (f_->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
        refl_.AddMessage(&msg_, f_);
      } else {
        refl_.AddString(&msg_, f_, std::string());
      }
    }
  }
  void VisitElement(size_t i, lodex::Visitor& v) override {
    const int idx = static_cast<int>(i);
    if (f_->cpp_type() == pb::FieldDescriptor::CPPTYPE_MESSAGE) {
      // Refers to the element in place, so decoding needs no write-back here.
      ProtoRecord r(*refl_.MutableRepeatedMessage(&msg_, f_, idx));
      // The false keeps an empty element in the list; leaving it out would shift those after it.
      v.Record("", r, false);
      return;
    }
    std::string s = refl_.GetRepeatedString(msg_, f_, idx);
    v.String("", s, false);
    if (v.Decoding()) refl_.SetRepeatedString(&msg_, f_, idx, std::move(s));
  }

 private:
  pb::Message& msg_;
  const pb::FieldDescriptor* f_;
  const pb::Reflection& refl_;
  bool keep_empty_;
};

}  // namespace

void ProtoRecord::LodexFields(lodex::Visitor& v) {
  const pb::Descriptor* d = msg_.GetDescriptor();
  const pb::Reflection* r = msg_.GetReflection();
  // Stops at the first failure, so later fields are not overwritten after a decoding error.
  for (int i = 0; i < d->field_count() && !v.Failed(); ++i) {
    const pb::FieldDescriptor* f = d->field(i);
    const auto& opts = f->options();
    const std::string name = opts.HasExtension(::lodex::field_name) ? opts.GetExtension(::lodex::field_name) : f->name();
    // Without the option this is false, and empty values are left out.
    const bool keep = opts.GetExtension(::lodex::dont_omitempty);
    if (f->is_repeated()) {
      if (f->cpp_type() != pb::FieldDescriptor::CPPTYPE_MESSAGE && f->cpp_type() != pb::FieldDescriptor::CPPTYPE_STRING) {
        v.Fail(errors::Newf("lodex: repeated field {} of {} is not supported", f->name(), d->full_name()));
        return;
      }
      RepeatedAccess list(msg_, f, keep);
      v.List(name, list);
      continue;
    }
    switch (f->cpp_type()) {
      case pb::FieldDescriptor::CPPTYPE_STRING: {
        std::string s = r->GetString(msg_, f);
        // Strings and bytes share one C++ type, so the declared type decides between plain text
        // and base64 in JSON.
        if (f->type() == pb::FieldDescriptor::TYPE_BYTES) {
          v.Bytes(name, s, !keep);
        } else {
          v.String(name, s, !keep);
        }
        if (v.Decoding()) r->SetString(&msg_, f, std::move(s));
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_BOOL: {
        bool b = r->GetBool(msg_, f);
        v.Bool(name, b, !keep);
        if (v.Decoding()) r->SetBool(&msg_, f, b);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_UINT32: {
        uint32_t x = r->GetUInt32(msg_, f);
        v.Uint32(name, x);
        if (v.Decoding()) r->SetUInt32(&msg_, f, x);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_UINT64: {
        uint64_t x = r->GetUInt64(msg_, f);
        v.Uint64(name, x);
        if (v.Decoding()) r->SetUInt64(&msg_, f, x);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_INT32: {
        int32_t x = r->GetInt32(msg_, f);
        v.Int32(name, x);
        if (v.Decoding()) r->SetInt32(&msg_, f, x);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_INT64: {
        int64_t x = r->GetInt64(msg_, f);
        v.Int64(name, x);
        if (v.Decoding()) r->SetInt64(&msg_, f, x);
        break;
      }
      case pb::FieldDescriptor::CPPTYPE_MESSAGE: {
        // MutableMessage creates the nested message if it is unset, so the visitor has a record to
        // fill; when encoding, !keep lets an empty one be left out.
        ProtoRecord inner(*r->MutableMessage(&msg_, f));
        v.Record(name, inner, !keep);
        break;
      }
      // Enums, floats and doubles end up here.
      default:
        v.Fail(errors::Newf("lodex: field {} of {} is not supported", f->name(), d->full_name()));
        return;
    }
  }
}

}  // namespace framework::codec::legacy
