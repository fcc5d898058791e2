// A console progress bar: fifty blocks at 100 %.
#ifndef ENGINE_LIBS_PROGRESSBAR_PROGRESSBAR_H_
#define ENGINE_LIBS_PROGRESSBAR_PROGRESSBAR_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace engine::libs::progressbar {

class Bar {
 public:
  // `out` defaults to standard output.
  void NewOption(int64_t start, int64_t total);
  // Redraws as "\r[<bar, 50 wide>]<pct>% <cur>/<total>" without a newline.
  void Play(int64_t cur);
  void Finish();

  void SetOutput(std::FILE* out) { out_ = out; }
  const std::string& Rate() const { return rate_; }

 private:
  int64_t getPercent() const;

  int64_t percent_ = 0;
  int64_t cur_ = 0;
  int64_t start_ = 0;
  int64_t total_ = 0;
  std::string rate_;
  std::string graph_;
  std::FILE* out_ = stdout;
};

}  // namespace engine::libs::progressbar

#endif  // ENGINE_LIBS_PROGRESSBAR_PROGRESSBAR_H_
