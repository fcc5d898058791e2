/*
 * Stores epochs in one map keyed by identifier and offers the reads, genesis transfer and hook
 * calls built on it. Records enter through AddEpochInfo, which validates them and fills in missing
 * start values; InitGenesis uses the same path, so imported epochs obey the same rules. The reads
 * decode through EpochInfoValue, which strips undeclared fields. The keeper's methods are const
 * and keep epoch state in the store behind the context, while the hooks are the one member set
 * after construction.
 */
#include "framework/x/epochs/keeper/keeper.h"

#include <fmt/format.h>

#include "collections/collections.h"
#include "framework/codec/collections.h"
#include "framework/errors/panic.h"

namespace framework::x::epochs::keeper {

namespace {

// The codec's value codec, decoding without the generic walk that drops
// undeclared fields: a record's undeclared fields sit at its top level or in
// its three well-known members, cleared directly. Every block decodes every
// epoch, so this is most of the step's cost.
class EpochInfoValue final : public collections::codec::ValueCodec<EpochInfo> {
 public:
  explicit EpochInfoValue(const codec::ProtoCodec& cdc) : inner_(cdc) {}
  errors::Result<EpochInfo> Decode(core::BytesView bytes) const override {
    // Built in the answer itself: no move of the record on the way out.
    errors::Result<EpochInfo> out(std::in_place);
    EpochInfo& e = *out;
    // ParseFromArray takes an int, so a longer buffer has to be caught before the cast could turn
    // its size negative. After a failed parse the half-filled record is abandoned.
    if (bytes.size() > INT32_MAX || !e.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      return inner_.Decode(bytes);  // the codec's own error
    }
    // The reflections once: asking a message for its own sets up its
    // descriptors' check on every call.
    static const google::protobuf::Reflection* const info = EpochInfo::GetReflection();
    static const google::protobuf::Reflection* const ts = google::protobuf::Timestamp::GetReflection();
    static const google::protobuf::Reflection* const dur = google::protobuf::Duration::GetReflection();
    Drop(*info, e);
    // Asking has_ first matters: mutable_start_time() on a record without that member would create
    // an empty one, and the record would no longer encode to the bytes it was read from.
    if (e.has_start_time()) Drop(*ts, *e.mutable_start_time());
    if (e.has_duration()) Drop(*dur, *e.mutable_duration());
    if (e.has_current_epoch_start_time()) Drop(*ts, *e.mutable_current_epoch_start_time());
    return out;
  }
  errors::Result<EpochInfo> DecodeJSON(std::string_view json) const override { return inner_.DecodeJSON(json); }
  errors::Result<core::Bytes> Encode(const EpochInfo& v) const override { return inner_.Encode(v); }
  errors::Result<std::string> EncodeJSON(const EpochInfo& v) const override { return inner_.EncodeJSON(v); }
  std::string Stringify(const EpochInfo& v) const override { return inner_.Stringify(v); }
  std::string ValueType() const override { return inner_.ValueType(); }

 private:
  static void Drop(const google::protobuf::Reflection& r, google::protobuf::Message& m) {
    // Records normally carry nothing undeclared, so the read-only look spares them the mutable
    // access.
    if (!r.GetUnknownFields(m).empty()) r.MutableUnknownFields(&m)->Clear();
  }
  framework::codec::CollValueCodec<EpochInfo> inner_;
};

}  // namespace

// The service is copied into both arguments because the schema builder and the member each need
// it.
Keeper::Keeper(std::shared_ptr<const ::core::store::KVStoreService> storeService, const codec::ProtoCodec& cdc)
    : Keeper(collections::NewSchemaBuilder(storeService), storeService, cdc) {}

Keeper::Keeper(collections::SchemaBuilder sb, std::shared_ptr<const ::core::store::KVStoreService> storeService,
               const codec::ProtoCodec& cdc)
    : EpochInfos(collections::NewMap(sb, collections::Prefix(std::string(1, types::KeyPrefixEpoch)), "epoch_info",
                                     collections::StringKey, EpochInfoValue(cdc))),
      storeService_(std::move(storeService)) {
  // Build runs in the body, after the initializer list has added the map to sb; built any earlier,
  // the schema would lack epoch_info.
  auto schema = sb.Build();
  if (!schema) throw errors::Panic(schema.error());
  schema_ = std::make_shared<const collections::Schema>(std::move(*schema));
}

void Keeper::SetHooks(types::EpochHooksPtr hooks) {
  // Only a non-null value takes the slot: after SetHooks(nullptr) another installation is still
  // accepted.
  if (hooks_) throw errors::Panic("cannot set epochs hooks twice");
  hooks_ = std::move(hooks);
}

types::EpochHooks& Keeper::Hooks() const {
  // One empty fan-out serves all keepers without hooks, and being static it outlives the reference
  // returned here.
  static types::MultiEpochHooks none;
  return hooks_ ? *hooks_ : none;
}

errors::Error Keeper::AfterEpochEnd(const Ctx& ctx, std::string_view identifier, int64_t epochNumber) const {
  return Hooks().AfterEpochEnd(ctx, identifier, epochNumber);
}

errors::Error Keeper::BeforeEpochStart(const Ctx& ctx, std::string_view identifier, int64_t epochNumber) const {
  return Hooks().BeforeEpochStart(ctx, identifier, epochNumber);
}

errors::Result<EpochInfo> Keeper::GetEpochInfo(const Ctx& ctx, const std::string& identifier) const {
  return EpochInfos.Get(ctx, identifier);
}

errors::Error Keeper::AddEpochInfo(const framework::types::Context& ctx, EpochInfo epoch) const {
  if (auto err = types::Validate(epoch)) return err;
  auto has = EpochInfos.Has(ctx, epoch.identifier());
  if (!has) return has.error();
  if (*has) return errors::Newf("epoch with identifier {} already exists", epoch.identifier());
  const core::Time now = ctx.BlockTime();
  // The zero start is replaced before the height test below, which then sees start equal to now.
  // At height 4 such an epoch gets start height 4, while one starting 100 seconds later keeps 0.
  if (types::StartTime(epoch).IsZero()) types::TimeToProto(now, epoch.mutable_start_time());
  // A non-zero height is left alone, so an epoch exported while running keeps the height it came
  // with.
  if (epoch.current_epoch_start_height() == 0 && !(types::StartTime(epoch) > now)) {
    epoch.set_current_epoch_start_height(ctx.BlockHeight());
  }
  return EpochInfos.Set(ctx, epoch.identifier(), epoch);
}

errors::Result<std::vector<EpochInfo>> Keeper::AllEpochInfos(const Ctx& ctx) const {
  std::vector<EpochInfo> out;
  auto err = EpochInfos.Walk(ctx, nullptr, [&](const std::string&, const EpochInfo& e) -> errors::Result<bool> {
    out.push_back(e);
    // False tells Walk to go on to the next record; true would end the list early.
    return false;
  });
  if (err) return errors::Fail(err);
  return out;
}

errors::Result<int64_t> Keeper::NumBlocksSinceEpochStart(const framework::types::Context& ctx,
                                                         const std::string& identifier) const {
  auto e = EpochInfos.Get(ctx, identifier);
  // Whatever made Get fail, a decoding error included, is reported as not found.
  if (!e) return errors::Fail(errors::Newf("epoch with identifier {} not found", identifier));
  const core::Time start = types::StartTime(*e);
  // A block exactly at the start time counts as started. With start height 4, a block at height 9
  // then gives 5.
  if (ctx.BlockTime() < start) {
    return errors::Fail(
        errors::Newf("epoch with identifier {} has not started yet: start time: {}", identifier, start.String()));
  }
  return ctx.BlockHeight() - e->current_epoch_start_height();
}

errors::Error Keeper::InitGenesis(const framework::types::Context& ctx, const types::GenesisState& gs) const {
  for (const EpochInfo& e : gs.epochs()) {
    // Stops at the first refusal, with the epochs before it already written to ctx. An identifier
    // listed twice fails on its second entry, because the first is stored by then.
    if (auto err = AddEpochInfo(ctx, e)) return err;
  }
  return {};
}

errors::Result<types::GenesisState> Keeper::ExportGenesis(const Ctx& ctx) const {
  auto all = AllEpochInfos(ctx);
  if (!all) return errors::Fail(all.error());
  types::GenesisState gs;
  for (auto& e : *all) *gs.add_epochs() = std::move(e);
  return gs;
}

std::shared_ptr<Keeper> NewKeeper(std::shared_ptr<const ::core::store::KVStoreService> storeService,
                                  const codec::ProtoCodec& cdc) {
  return std::make_shared<Keeper>(std::move(storeService), cdc);
}

}  // namespace framework::x::epochs::keeper
