/*
 * Draws a one-line progress bar that Play rewrites in place, adding to the bar text kept since
 * earlier calls.
 */
#include "engine/libs/progressbar/progressbar.h"

#include <fmt/format.h>

namespace engine::libs::progressbar {

namespace {

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): the block is three bytes but
// one column.
size_t codePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

int64_t Bar::getPercent() const {
  // A bar whose total equals its start is complete.
  if (total_ == start_) return 100;
  float p = static_cast<float>(cur_ - start_) / static_cast<float>(total_ - start_) * 100.0f;
  // Truncates: 1 of 3 gives 33.
  return static_cast<int64_t>(p);
}

void Bar::NewOption(int64_t start, int64_t total) {
  cur_ = start;
  start_ = start;
  total_ = total;
  graph_ = "█";
  percent_ = getPercent();
}

void Bar::Play(int64_t cur) {
  cur_ = cur;
  int64_t last = percent_;
  percent_ = getPercent();
  // Redraws at an unchanged percentage add nothing; landing on 2, 4 and so on up to 100 gives
  // fifty blocks.
  if (percent_ != last && percent_ % 2 == 0) rate_ += graph_;
  size_t pad = codePoints(rate_) < 50 ? 50 - codePoints(rate_) : 0;
  fmt::print(out_, "\r[{}{}]{:3}% {:8}/{}", rate_, std::string(pad, ' '), percent_, cur_, total_);
  std::fflush(out_);
}

void Bar::Finish() { fmt::print(out_, "\n"); }

}  // namespace engine::libs::progressbar
