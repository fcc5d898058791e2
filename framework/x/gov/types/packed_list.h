// Lists of in-memory records that carry packed values (proposals), moved
// out of and back into their protobuf lists, and unpacked one by one.
#ifndef FRAMEWORK_X_GOV_TYPES_PACKED_LIST_H_
#define FRAMEWORK_X_GOV_TYPES_PACKED_LIST_H_

#include <utility>
#include <vector>

#include "framework/codec/types/any.h"

namespace framework::x::gov::types {

// Every item's UnpackInterfaces in order; the first failure.
template <class Item>
errors::Error UnpackEach(std::vector<Item>& items, const codec::types::AnyUnpacker& unpacker) {
  for (auto& item : items) {
    if (auto err = item.UnpackInterfaces(unpacker)) return err;
  }
  return errors::Error();
}

// The protobuf list emptied into in-memory records (Item::FromProto).
template <class Item, class Repeated>
std::vector<Item> TakeFromProtos(Repeated* list) {
  std::vector<Item> out;
  out.reserve(static_cast<size_t>(list->size()));
  for (auto& p : *list) out.push_back(Item::FromProto(std::move(p)));
  list->Clear();
  return out;
}

// The records appended to a protobuf list (Item::ToProto).
template <class Item, class Repeated>
void AppendProtos(const std::vector<Item>& items, Repeated* list) {
  for (const auto& item : items) *list->Add() = item.ToProto();
}

}  // namespace framework::x::gov::types

#endif  // FRAMEWORK_X_GOV_TYPES_PACKED_LIST_H_
