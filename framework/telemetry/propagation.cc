/*
 * Writes the ids of a context's span into a carrier as tracing headers. Each format fetches the
 * ids through one shared lookup and leaves the carrier untouched when there are none. The
 * composite runs its parts in order over one carrier, and a mutex guards the process-wide
 * propagator that callers fetch or replace.
 */
#include "framework/telemetry/propagation.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>

#include "framework/telemetry/tracer.h"

namespace framework::telemetry {
namespace {

// Two lowercase digits per byte with leading zeros kept, so {0x0a, 0xff} gives "0aff", a trace id
// always has 32 characters and a span id 16.
template <size_t N>
std::string Hex(const std::array<uint8_t, N>& b) {
  std::string out;
  for (uint8_t c : b) out += fmt::format("{:02x}", c);
  return out;
}

// The cast yields null both for a null span and for one that carries no ids, so either case ends
// as nullopt.
std::optional<SpanContext> ContextOf(const core::RequestContext& ctx) {
  auto span = SpanFromContext(ctx);
  auto* src = dynamic_cast<const SpanContextSource*>(span.get());
  if (src == nullptr) return std::nullopt;
  return src->GetSpanContext();
}

class TraceContext final : public TextMapPropagator {
 public:
  std::vector<std::string> Fields() const override { return {"traceparent", "tracestate"}; }
  void Inject(const core::RequestContext& ctx, Carrier& c) const override {
    auto sc = ContextOf(ctx);
    if (!sc) return;
    // Version, trace id, span id and flags, 55 characters in all. An unsampled span is still
    // written, with flags "00", so the receiver learns of the decision.
    c["traceparent"] = fmt::format("00-{}-{}-{}", Hex(sc->TraceID), Hex(sc->SpanID), sc->Sampled ? "01" : "00");
  }
};

// Our contexts carry no baggage entries, so there is nothing to write.
class Baggage final : public TextMapPropagator {
 public:
  std::vector<std::string> Fields() const override { return {"baggage"}; }
  void Inject(const core::RequestContext&, Carrier&) const override {}
};

// The flag chosen at construction selects both the names in Fields and the layout in Inject, so
// the two branches must change together.
class B3 final : public TextMapPropagator {
 public:
  explicit B3(bool single) : single_(single) {}
  std::vector<std::string> Fields() const override {
    if (single_) return {"b3"};
    return {"x-b3-traceid", "x-b3-spanid", "x-b3-sampled"};
  }
  void Inject(const core::RequestContext& ctx, Carrier& c) const override {
    auto sc = ContextOf(ctx);
    if (!sc) return;
    if (single_) {
      c["b3"] = fmt::format("{}-{}-{}", Hex(sc->TraceID), Hex(sc->SpanID), sc->Sampled ? "1" : "0");
      return;
    }
    c["x-b3-traceid"] = Hex(sc->TraceID);
    c["x-b3-spanid"] = Hex(sc->SpanID);
    c["x-b3-sampled"] = sc->Sampled ? "1" : "0";
  }

 private:
  bool single_;
};

class Jaeger final : public TextMapPropagator {
 public:
  std::vector<std::string> Fields() const override { return {"uber-trace-id"}; }
  void Inject(const core::RequestContext& ctx, Carrier& c) const override {
    auto sc = ContextOf(ctx);
    if (!sc) return;
    // The third part is the parent span id in Jaeger's format. It is a constant 0, since
    // SpanContext holds no parent.
    c["uber-trace-id"] = fmt::format("{}:{}:0:{}", Hex(sc->TraceID), Hex(sc->SpanID), sc->Sampled ? "1" : "0");
  }
};

// Parts must not be null, as they are called unchecked. Where two parts write the same header the
// later one wins, while Fields lists that name twice.
class Composite final : public TextMapPropagator {
 public:
  explicit Composite(std::vector<std::shared_ptr<TextMapPropagator>> parts) : parts_(std::move(parts)) {}
  std::vector<std::string> Fields() const override {
    std::vector<std::string> out;
    for (const auto& p : parts_) {
      auto f = p->Fields();
      out.insert(out.end(), f.begin(), f.end());
    }
    return out;
  }
  void Inject(const core::RequestContext& ctx, Carrier& c) const override {
    for (const auto& p : parts_) p->Inject(ctx, c);
  }

 private:
  std::vector<std::shared_ptr<TextMapPropagator>> parts_;
};

std::mutex mu;
// Returns a reference, so mu must be held for as long as it is used. The pointer is never freed
// and so stays valid during static destruction.
std::shared_ptr<TextMapPropagator>& Global() {
  static auto* p = new std::shared_ptr<TextMapPropagator>(CompositePropagator({}));
  return *p;
}

}  // namespace

std::shared_ptr<TextMapPropagator> TraceContextPropagator() { return std::make_shared<TraceContext>(); }
std::shared_ptr<TextMapPropagator> BaggagePropagator() { return std::make_shared<Baggage>(); }
std::shared_ptr<TextMapPropagator> B3Propagator(bool single_header) { return std::make_shared<B3>(single_header); }
std::shared_ptr<TextMapPropagator> JaegerPropagator() { return std::make_shared<Jaeger>(); }
std::shared_ptr<TextMapPropagator> CompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> parts) {
  return std::make_shared<Composite>(std::move(parts));
}

// Hands out a copy made under the lock, so a propagator replaced meanwhile lives until its last
// user lets go.
std::shared_ptr<TextMapPropagator> GetTextMapPropagator() {
  std::lock_guard lock(mu);
  return Global();
}

void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator) {
  std::lock_guard lock(mu);
  Global() = std::move(propagator);
}

}  // namespace framework::telemetry
