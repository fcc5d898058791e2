/*
 * Implements error values as shared, linked chains: Wrap puts text in front, a value can name a
 * cause, and a joined error holds several errors at once. Is, ACIInfo and FindStack walk a chain
 * from the outermost value inwards through HasCause and Cause. Registered errors are kept in a
 * table keyed by codespace and code, and they give a chain its code and gRPC status. The first
 * Wrap also records the call stack, which Format later trims and prints.
 */
#include "framework/errors/errors.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "framework/errors/panic.h"
#include "framework/errors/stack.h"

namespace framework::errors {
namespace {

class PlainError final : public ErrorValue {
 public:
  explicit PlainError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

// An error with its own full text that unwraps to an inner error, as a
// formatted text with one wrapped error in it.
class CausedError final : public ErrorValue {
 public:
  CausedError(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Message() const override { return text_; }
  bool HasCause() const override { return true; }
  Error Cause() const override { return cause_; }

 private:
  std::string text_;
  Error cause_;
};

// Shows one line per member. Unpack exposes the members to Is and RegisteredError::IsTarget;
// FindStack and ACIInfo do not look at them.
class JoinedError final : public ErrorValue {
 public:
  explicit JoinedError(std::vector<Error> errs) : errs_(std::move(errs)) {}
  std::string Message() const override {
    std::string out;
    for (size_t i = 0; i < errs_.size(); ++i) {
      if (i > 0) out += '\n';
      out += errs_[i].Message();
    }
    return out;
  }
  const std::vector<Error>* Unpack() const override { return &errs_; }

 private:
  std::vector<Error> errs_;
};

// Put around an error that has no call stack yet, by its first Wrap.
class StackCarrier final : public ErrorValue {
 public:
  StackCarrier(Error inner, std::vector<uintptr_t> frames) : inner_(std::move(inner)), frames_(std::move(frames)) {}
  // Passes the inner text through, so the carrier stays invisible in messages: wrapping
  // "unauthorized" with "a" gives "a: unauthorized".
  std::string Message() const override { return inner_.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return inner_; }
  const std::vector<uintptr_t>* StackTrace() const override { return &frames_; }

 private:
  Error inner_;
  std::vector<uintptr_t> frames_;
};

// The result points into a value of err's chain, so it is valid only while that chain lives.
const std::vector<uintptr_t>* FindStack(const Error& err) {
  Error cur = err;
  while (cur) {
    if (const auto* st = cur->StackTrace()) return st;
    if (!cur->HasCause()) return nullptr;
    cur = cur->Cause();
  }
  return nullptr;
}

// True when the demangled function `name` is the function `qualified` or one
// whose name begins with it. A leading return type (function templates) is
// skipped.
bool MatchesFunc(const std::string& name, std::string_view qualified) {
  const size_t paren = name.find('(');
  size_t pos = name.find(qualified);
  // A match must start before the argument list, and either at the beginning or after a space. In
  // "framework::errors::Error framework::errors::Wrap(...)" the name after the return type
  // matches; a name inside the parentheses does not count.
  while (pos != std::string::npos && (paren == std::string::npos || pos < paren)) {
    if (pos == 0 || name[pos - 1] == ' ') return true;
    pos = name.find(qualified, pos + 1);
  }
  return false;
}

bool IsRuntimeFrame(const std::string& fn) {
  // The capture itself and sanitizer interceptors count as run time too.
  static constexpr std::string_view kPrefixes[] = {"std::",     "__libc_",     "_start",      "__gnu_cxx::",
                                                   "__cxa",     "unknown",     "__interceptor", "__sanitizer",
                                                   "framework::errors::CaptureStack"};
  for (auto p : kPrefixes) {
    if (fn.compare(0, p.size(), p) == 0) return true;
  }
  return false;
}

bool IsHarnessFrame(const std::string& fn) {
  return MatchesFunc(fn, "testing::") || fn == "main" || fn.compare(0, 5, "main(") == 0;
}

// Cuts the frames of the capture and of Wrap from the front, and run-time and test-harness frames
// from the back. The frames CaptureStack, Wrap, Foo, main, _start leave just Foo.
std::vector<Frame> TrimmedFrames(const std::vector<uintptr_t>& pcs) {
  std::vector<Frame> frames;
  frames.reserve(pcs.size());
  for (uintptr_t pc : pcs) frames.push_back(Symbolize(pc));
  size_t begin = 0;
  while (begin < frames.size() &&
         (MatchesFunc(frames[begin].function, "framework::errors::Wrap") || IsRuntimeFrame(frames[begin].function))) {
    ++begin;
  }
  size_t end = frames.size();
  while (end > begin + 1 && end - 1 > 0 &&
         (IsRuntimeFrame(frames[end - 1].function) || IsHarnessFrame(frames[end - 1].function))) {
    --end;
  }
  return std::vector<Frame>(frames.begin() + static_cast<std::ptrdiff_t>(begin),
                            frames.begin() + static_cast<std::ptrdiff_t>(end));
}

class WrappedError final : public ErrorValue {
 public:
  WrappedError(std::string msg, Error parent) : msg_(std::move(msg)), parent_(std::move(parent)) {}

  std::string Message() const override { return msg_ + ": " + parent_.Message(); }
  bool HasCause() const override { return true; }
  Error Cause() const override { return parent_; }

  std::optional<bool> IsTarget(const Error& self, const Error& target) const override {
    if (target == self) return true;
    Error cur = parent_;
    while (cur) {
      if (cur == target) return true;
      if (!cur->HasCause()) return false;
      cur = cur->Cause();
    }
    return false;
  }

  std::optional<GrpcStatus> OwnGRPCStatus(const Error&) const override {
    Error cur = parent_;
    while (cur) {
      // The inner status text comes first and msg_ follows, the reverse of Message; the code is
      // that of the nearest value that has a status.
      if (auto st = cur->OwnGRPCStatus(cur)) return GrpcStatus{st->code, st->message + ": " + msg_};
      if (!cur->HasCause()) break;
      cur = cur->Cause();
    }
    return GrpcStatus{kGrpcUnknown, msg_};
  }

  std::string Format(bool plus) const override {
    // The stack sits below this value, since Wrap puts a carrier there when the chain has none.
    // The front frame after trimming is thus where the chain was first wrapped, not the latest
    // Wrap.
    const std::vector<uintptr_t>* pcs = FindStack(parent_);
    std::vector<Frame> frames = pcs ? TrimmedFrames(*pcs) : std::vector<Frame>{};
    if (plus) {
      std::string out;
      for (const Frame& f : frames) {
        out += '\n';
        out += f.function;
        out += "\n\t";
        out += f.file;
        out += ':';
        out += std::to_string(f.line);
      }
      out += '\n';
      out += Message();
      return out;
    }
    std::string out = Message();
    if (!frames.empty()) out += fmt::format(" [{}:{}]", SourceRelativePath(frames.front().file), frames.front().line);
    return out;
  }

 private:
  std::string msg_;
  Error parent_;
};

// Created on first use, so errors registered during static initialization in other files find it
// ready, and never freed. It has no lock, so register from one thread at a time.
std::map<std::string, Error, std::less<>>& UsedCodes() {
  static auto* used = new std::map<std::string, Error, std::less<>>();
  return *used;
}

std::string ErrorID(std::string_view codespace, uint32_t code) { return fmt::format("{}:{}", codespace, code); }

}  // namespace

std::string Error::Message() const { return v_ ? v_->Message() : std::string(); }

// Works in the other direction from Is: it searches the target for self. With a registered E,
// Is(E, Wrap(E, "x")) is therefore true, because E lies in the target's chain.
std::optional<bool> RegisteredError::IsTarget(const Error& self, const Error& target) const {
  // Looks for this registered error anywhere in the target's chain.
  Error cur = target;
  while (true) {
    if (cur == self) return true;
    if (!cur) return false;
    if (const auto* list = cur->Unpack()) {
      for (const Error& e : *list) {
        if (IsTarget(self, e).value_or(false)) return true;
      }
    }
    if (!cur->HasCause()) return false;
    cur = cur->Cause();
  }
}

std::optional<GrpcStatus> RegisteredError::OwnGRPCStatus(const Error&) const {
  return GrpcStatus{grpc_code_, fmt::format("codespace {} code {}: {}", codespace_, code_, desc_)};
}

Error New(std::string text) { return Error(std::make_shared<PlainError>(std::move(text))); }

// The text is used as given, so a caller who wants the cause shown must include it, as AssertNil
// does.
Error WithCause(std::string text, Error cause) {
  return Error(std::make_shared<CausedError>(std::move(text), std::move(cause)));
}

// Drops null errors and gives a null error when none remain, so results can be joined without
// checking each.
Error Join(std::vector<Error> errs) {
  std::vector<Error> present;
  for (auto& e : errs) {
    if (e) present.push_back(std::move(e));
  }
  if (present.empty()) return Error();
  return Error(std::make_shared<JoinedError>(std::move(present)));
}

// A second registration of the same pair replaces the table entry, while errors handed out earlier
// keep their own values.
Error RegisterWithGRPCCode(std::string_view codespace, uint32_t code, uint32_t grpc_code, std::string_view desc) {
  std::string id = ErrorID(codespace, code);
  auto& used = UsedCodes();
  if (auto it = used.find(id); it != used.end()) {
    const char* env = std::getenv("HALVORO_SDK_SUPPRESS_DUPLICATE_ERROR_CODE_LOG");
    if (env == nullptr || std::string_view(env) != "true") {
      const std::string note =
          "error with code " + id + " is already registered: " + it->second.Message() + ". Overwriting with current error...\n";
      if (std::fwrite(note.data(), 1, note.size(), stderr) != note.size()) {
        throw Panic(New("failed to write duplicate error code note to standard error"));
      }
    }
  }
  Error err(std::make_shared<RegisteredError>(std::string(codespace), code, grpc_code, std::string(desc)));
  used[id] = err;
  return err;
}

Error Register(std::string_view codespace, uint32_t code, std::string_view desc) {
  return RegisterWithGRPCCode(codespace, code, kGrpcUnknown, desc);
}

// A null error stays null, so a result can be wrapped unchecked. The stack is captured only when
// the chain has none, so later wraps keep the first one.
Error Wrap(const Error& err, std::string desc) {
  if (!err) return Error();
  Error parent = err;
  if (FindStack(err) == nullptr) parent = Error(std::make_shared<StackCarrier>(err, CaptureStack(0)));
  return Error(std::make_shared<WrappedError>(std::move(desc), std::move(parent)));
}

Error Error::Wrap(std::string desc) const { return errors::Wrap(*this, std::move(desc)); }

bool Is(const Error& err, const Error& target) {
  if (!err || !target) return err == target;
  Error cur = err;
  while (cur) {
    if (cur == target) return true;
    if (cur->IsTarget(cur, target).value_or(false)) return true;
    if (const auto* list = cur->Unpack()) {
      // For a joined error the search splits: one matching member is enough, and with none the
      // answer is final.
      for (const Error& e : *list) {
        if (Is(e, target)) return true;
      }
      return false;
    }
    if (!cur->HasCause()) return false;
    cur = cur->Cause();
  }
  return false;
}

bool IsOf(const Error& received, std::initializer_list<Error> targets) {
  // A null error matches nothing here, even a null target, whereas Is treats two nulls as equal.
  if (!received) return false;
  for (const Error& t : targets) {
    if (Is(received, t)) return true;
  }
  return false;
}

// Codespace and code come from separate walks, each taking the nearest value that has one. Without
// any, the result is the undefined codespace and code 1, the pair errInternal is registered under.
ACIInfoResult ACIInfo(const Error& err, bool debug) {
  if (!err) return {};
  ACIInfoResult r;
  r.codespace = std::string(kUndefinedCodespace);
  for (Error cur = err; cur;) {
    if (auto cs = cur->Codespace()) {
      r.codespace = *cs;
      break;
    }
    if (!cur->HasCause()) break;
    cur = cur->Cause();
  }
  r.code = 1;
  for (Error cur = err; cur;) {
    if (auto c = cur->ACICode()) {
      r.code = *c;
      break;
    }
    if (!cur->HasCause()) break;
    cur = cur->Cause();
  }
  r.log = debug ? Format(err, true) : err.Message();
  return r;
}

GrpcStatus GRPCStatusOf(const Error& err) {
  if (!err) return GrpcStatus{0, ""};
  // Asks the outermost value only; a WrappedError does its own walk over its causes.
  if (auto st = err->OwnGRPCStatus(err)) return *st;
  return GrpcStatus{kGrpcUnknown, err.Message()};
}

std::string Format(const Error& err, bool plus) {
  if (!err) return "<nil>";
  return err->Format(plus);
}

void AssertNil(const Error& err) {
  if (!err) return;
  throw Panic(WithCause("logic error - this should never happen. " + err.Message(), err));
}

// Codes must differ within the codespace, or a later registration would replace the earlier one in
// the table.
const Error errInternal = Register(kUndefinedCodespace, 1, "internal");
const Error ErrStopIterating = Register(kUndefinedCodespace, 2, "stop iterating");
const Error ErrPanic = Register(kUndefinedCodespace, 111222, "panic");

}  // namespace framework::errors
