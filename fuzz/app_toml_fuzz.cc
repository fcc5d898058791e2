// app.toml as an operator, a script or a broken disk may leave it: any
// bytes through toml++ (the settings reader), GetConfig and ValidateBasic.
// A file that decodes renders and reads back to the same record.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/cli/settings.h"
#include "framework/server/config/config.h"
#include "fuzz/fuzz_check.h"

namespace sc = framework::server::config;

namespace {

// The reader reads files: one directory of this process holds the input,
// removed when the run ends.
struct InputDir {
  InputDir() {
    path = std::filesystem::temp_directory_path() / ("qv_app_toml_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~InputDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const std::filesystem::path& Dir() {
  static const InputDir dir;
  return dir.path;
}

framework::errors::Result<sc::Config> Read(std::string_view text) {
  std::ofstream(Dir() / "app.toml", std::ios::binary | std::ios::trunc) << text;
  framework::cli::Settings reader;
  reader.SetConfigName("app");
  reader.AddConfigPath(Dir().string());
  if (auto err = reader.ReadInConfig()) return framework::errors::Fail(err);
  return sc::GetConfig(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto c = Read(fuzz::AsView(data, size));
  if (!c) return 0;
  (void)c->ValidateBasic();
  const std::string rendered = sc::RenderConfigFile(*c);
  auto back = Read(rendered);
  if (!back) std::fprintf(stderr, "%s\n%s\n", back.error().Message().c_str(), rendered.c_str());
  FUZZ_CHECK(back.has_value());
  // An absent range map renders as "{}", which reads back as an empty one.
  sc::Config want = *c;
  if (!want.GRPC.HistoricalGRPCAddressBlockRange) want.GRPC.HistoricalGRPCAddressBlockRange.emplace();
  FUZZ_CHECK(*back == want);
  return 0;
}
