#include "framework/errors/stack.h"

#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace framework::errors {
namespace {

constexpr int kMaxFrames = 32;

std::string Demangle(const char* name) {
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || out == nullptr) return name;
  std::string s(out);
  std::free(out);
  return s;
}

// Our binaries carry their own symbols and line tables. The standard lookup
// of separate debug files ends in the debuginfod client, which initialises
// curl and OpenSSL on the symbolising thread and, where DEBUGINFOD_URLS is
// set, asks a server on the network: an error log must do neither.
int NoSeparateDebuginfo(Dwfl_Module*, void**, const char*, Dwarf_Addr, const char*, const char*, GElf_Word, char**) {
  return -1;
}

// One libdwfl session for the process, created on first use. Symbolisation
// is only needed for verbose error logs, so it is serialised.
class Symbolizer {
 public:
  Symbolizer() {
    callbacks_.find_elf = dwfl_linux_proc_find_elf;
    callbacks_.find_debuginfo = NoSeparateDebuginfo;
    callbacks_.debuginfo_path = nullptr;
    dwfl_ = dwfl_begin(&callbacks_);
    if (dwfl_ != nullptr) {
      dwfl_report_begin(dwfl_);
      dwfl_linux_proc_report(dwfl_, getpid());
      dwfl_report_end(dwfl_, nullptr, nullptr);
    }
  }

  Frame Resolve(uintptr_t pc) {
    std::lock_guard<std::mutex> lock(mu_);
    Frame f{"unknown", "", 0};
    if (dwfl_ == nullptr) return f;
    const Dwarf_Addr addr = static_cast<Dwarf_Addr>(pc);
    Dwfl_Module* mod = dwfl_addrmodule(dwfl_, addr);
    if (mod == nullptr) return f;
    if (const char* name = dwfl_module_addrname(mod, addr); name != nullptr) f.function = Demangle(name);
    if (Dwfl_Line* line = dwfl_module_getsrc(mod, addr); line != nullptr) {
      int lineno = 0;
      if (const char* src = dwfl_lineinfo(line, nullptr, &lineno, nullptr, nullptr, nullptr); src != nullptr) {
        f.file = src;
        f.line = lineno;
      }
    }
    return f;
  }

 private:
  std::mutex mu_;
  Dwfl_Callbacks callbacks_{};
  Dwfl* dwfl_ = nullptr;
};

}  // namespace

std::vector<uintptr_t> CaptureStack(int skip) {
  void* buf[kMaxFrames + 8];
  const int want = kMaxFrames + skip + 1;
  const int n = backtrace(buf, want < kMaxFrames + 8 ? want : kMaxFrames + 8);
  std::vector<uintptr_t> out;
  // Frame 0 is CaptureStack itself.
  for (int i = 1 + skip; i < n && static_cast<int>(out.size()) < kMaxFrames; ++i) {
    out.push_back(reinterpret_cast<uintptr_t>(buf[i]));
  }
  return out;
}

std::string SourceRelativePath(std::string_view file) {
  // Objects are compiled with the checkout's prefix taken off their paths;
  // the rest are recorded relative to the build folder ("../engine/x.cc",
  // or "build/../engine/x.cc" joined with it).
  const std::string normal = std::filesystem::path(file).lexically_normal().string();
  std::string_view rel = normal;
  while (rel.starts_with("../") || rel.starts_with("./")) rel.remove_prefix(rel.starts_with("./") ? 2 : 3);
  return std::string(rel);
}

Frame Symbolize(uintptr_t return_address) {
  static Symbolizer* symbolizer = new Symbolizer();  // lives for the process
  return symbolizer->Resolve(return_address - 1);
}

}  // namespace framework::errors
