/*
 * Gives out tracers that look up the process-wide provider on each Start, and implements the no-op
 * and the recording provider behind them. A recording Start appends a record to its provider and
 * returns a context carrying the new span; the next Start under that context finds the span and
 * stores its ID as the parent. provider_mu guards only the installed provider, while each
 * in-memory provider guards its own records with mu_.
 */
#include "framework/telemetry/tracer.h"

namespace framework::telemetry {
namespace {

constexpr std::string_view kSpanKey = "telemetry.span";

class NoopSpan final : public core::Span {
 public:
  void End() override {}
};

class NoopTracer final : public core::Tracer {
 public:
  std::pair<core::RequestContextRef, std::shared_ptr<core::Span>> Start(const core::RequestContextRef& parent,
                                                                        std::string_view,
                                                                        const core::SpanOptions&) override {
    // The span holds no state, so one instance serves every Start. The parent context goes back
    // unchanged, and a null parent becomes the background context so that callers can dereference
    // the result.
    static const auto kSpan = std::make_shared<NoopSpan>();
    return {parent ? parent : core::Background(), kSpan};
  }
};

class NoopProvider final : public TracerProvider {
 public:
  std::shared_ptr<core::Tracer> GetTracer(std::string_view) override {
    static const auto kTracer = std::make_shared<NoopTracer>();
    return kTracer;
  }
};

std::mutex provider_mu;
// Callers must hold provider_mu. The pointer is allocated on first use and never freed, so it is
// not destroyed at process exit while something may still start spans.
std::shared_ptr<TracerProvider>& Provider() {
  static auto* p = new std::shared_ptr<TracerProvider>(NoopTracerProvider());
  return *p;
}
// Returns a copy: the lock is released before the provider runs, and the provider stays alive
// through the caller's Start even if another thread replaces it.
std::shared_ptr<TracerProvider> CurrentProvider() {
  std::lock_guard lock(provider_mu);
  return Provider();
}

class GlobalTracer final : public core::Tracer {
 public:
  explicit GlobalTracer(std::string name) : name_(std::move(name)) {}
  std::pair<core::RequestContextRef, std::shared_ptr<core::Span>> Start(const core::RequestContextRef& parent,
                                                                        std::string_view name,
                                                                        const core::SpanOptions& options) override {
    return CurrentProvider()->GetTracer(name_)->Start(parent, name, options);
  }

 private:
  std::string name_;
};

}  // namespace

class RecordingSpan final : public core::Span {
 public:
  RecordingSpan(InMemoryTracerProvider* owner, uint64_t id) : owner_(owner), id_(id) {}
  void End() override {
    std::lock_guard lock(owner_->mu_);
    // Records are only appended, so ID n stays at index n - 1. Ending a span twice changes nothing
    // more.
    owner_->spans_[id_ - 1].Ended = true;
  }
  uint64_t ID() const { return id_; }

 private:
  InMemoryTracerProvider* owner_;
  uint64_t id_;
};

class RecordingTracer final : public core::Tracer {
 public:
  RecordingTracer(InMemoryTracerProvider* owner, std::string name) : owner_(owner), name_(std::move(name)) {}
  std::pair<core::RequestContextRef, std::shared_ptr<core::Span>> Start(const core::RequestContextRef& parent,
                                                                        std::string_view name,
                                                                        const core::SpanOptions& options) override {
    core::RequestContextRef base = parent ? parent : core::Background();
    uint64_t parent_id = 0;
    // Only a RecordingSpan has an ID to link to; with no span, or one of another type, the parent
    // stays 0 and the new span is a root.
    if (auto p = std::dynamic_pointer_cast<RecordingSpan>(SpanFromContext(*base))) parent_id = p->ID();
    uint64_t id;
    {
      std::lock_guard lock(owner_->mu_);
      // The ID is taken and the record appended under one lock, otherwise two concurrent Starts
      // could get the same ID. The first span gets 1, which leaves 0 free to mean "no parent".
      id = owner_->spans_.size() + 1;
      owner_->spans_.push_back({id, parent_id, name_, std::string(name), options.Attributes, false});
    }
    auto span = std::make_shared<RecordingSpan>(owner_, id);
    // The pointer is converted to the base type because any_cast matches exact types: stored as
    // shared_ptr<RecordingSpan>, it would not be found by SpanFromContext.
    return {core::WithValue(base, std::string(kSpanKey), std::shared_ptr<core::Span>(span)), span};
  }

 private:
  InMemoryTracerProvider* owner_;
  std::string name_;
};

std::shared_ptr<core::Span> SpanFromContext(const core::RequestContext& ctx) {
  std::any v = ctx.Value(std::string(kSpanKey));
  // The pointer form of any_cast yields null for an empty or differently typed value instead of
  // throwing.
  if (auto* s = std::any_cast<std::shared_ptr<core::Span>>(&v)) return *s;
  return nullptr;
}

core::RequestContextRef ContextWithSpan(const core::RequestContextRef& parent, std::shared_ptr<core::Span> span) {
  return core::WithValue(parent ? parent : core::Background(), std::string(kSpanKey), std::move(span));
}

std::shared_ptr<core::Tracer> Tracer(std::string name) { return std::make_shared<GlobalTracer>(std::move(name)); }

// To stop recording, install NoopTracerProvider() rather than null, since GlobalTracer::Start
// dereferences the provider without a check.
void SetTracerProvider(std::shared_ptr<TracerProvider> provider) {
  std::lock_guard lock(provider_mu);
  Provider() = std::move(provider);
}

std::shared_ptr<TracerProvider> NoopTracerProvider() { return std::make_shared<NoopProvider>(); }

std::shared_ptr<core::Tracer> InMemoryTracerProvider::GetTracer(std::string_view name) {
  return std::make_shared<RecordingTracer>(this, std::string(name));
}

std::vector<InMemoryTracerProvider::SpanRecord> InMemoryTracerProvider::Spans() const {
  std::lock_guard lock(mu_);
  return spans_;
}

}  // namespace framework::telemetry
