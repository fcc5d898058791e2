// What a person types in answer to a prompt: a passphrase, a yes/no
// confirmation, a free line. On a terminal the prompts are shown and a
// passphrase is read with echo off; otherwise (a pipe, a file fed by a
// script) nothing is shown and answers are read line by line from the
// caller's buffered reader, which every prompt of a command shares so that
// successive prompts take successive lines.
//
// A passphrase read from the terminal goes around the reader, straight from
// the terminal's descriptor, and is taken as typed (not trimmed). The
// terminal's settings are restored on every way out, and on SIGINT or
// SIGTERM during the read before the signal goes on to its previous
// disposition. Called from one command's thread; the functions keep no state
// between calls.
#ifndef FRAMEWORK_CLIENT_INPUT_INPUT_H_
#define FRAMEWORK_CLIENT_INPUT_INPUT_H_

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "framework/errors/result.h"

namespace framework::client::input {

// Counted in bytes of the entered text.
inline constexpr size_t kMinPassLength = 8;

// The terminal side of the prompts: standard input (descriptor 0) and
// standard error by default.
struct Console {
  int fd = 0;
  std::ostream* err = nullptr;     // null: standard error
  std::optional<bool> terminal;    // unset: whether `fd` is a terminal
};

// Whether standard input is a terminal.
bool inputIsTty();

// One line of `buf` (through the next line feed) with surrounding spaces,
// tabs, carriage returns and line feeds removed. A last line without a line
// feed still counts; end of input before any character fails with "EOF".
errors::Result<std::string> readLineFromBuf(std::istream& buf);

// On a terminal: the prompt on the console's error stream (nothing for an
// empty one), then a line with echo off, one trailing carriage return
// dropped, a line feed written after it. Otherwise a line of `buf`. A text
// under 8 bytes fails with "password must be at least 8 characters".
errors::Result<std::string> GetPassword(std::string_view prompt, std::istream& buf, const Console& console = {});

// "%s [y/N]: " to `out` on a terminal; yes exactly when the trimmed answer
// begins with y or Y. An empty answer declines.
errors::Result<bool> GetConfirmation(std::string_view prompt, std::istream& buf, std::ostream& out,
                                     const Console& console = {});

// "> %s\n" on the console's error stream when on a terminal and the prompt
// is not empty; then a trimmed line of `buf`.
errors::Result<std::string> GetString(std::string_view prompt, std::istream& buf, const Console& console = {});

}  // namespace framework::client::input

#endif  // FRAMEWORK_CLIENT_INPUT_INPUT_H_
