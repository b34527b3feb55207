// The POSIX host's console: standard output gathered for a second at most,
// standard error, the keyboard of a terminal on standard input, and the
// progress line.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/host.h"

namespace kelp::posix {
namespace {

// Console bytes are gathered and written in one go once this many wait,
constexpr size_t kFlushAt = 8192;
// or once the oldest of them has waited this long (checked at each Print).
constexpr int64_t kConsoleMaxAgeNanos = 1000LL * 1000 * 1000;

// Writes all the bytes to standard error, or as many as it takes: with
// nowhere to report to, the run goes on.
void WriteToStandardError(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::write(2, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

// termios flags for a raw, unechoed read of single bytes.
termios RawMode(const termios& from, cc_t minBytes) {
  termios raw = from;
  raw.c_lflag &= static_cast<tcflag_t>(~static_cast<tcflag_t>(ICANON | ECHO));
  raw.c_cc[VMIN] = minBytes;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Standard input is a terminal that this process may read: a background
// job touching its controlling terminal would be stopped by it. (A terminal
// that is not the controlling one has no foreground group to check.)
bool ForegroundTerminal() {
  if (::isatty(0) != 1) return false;
  pid_t group = ::tcgetpgrp(0);
  return group < 0 || group == ::getpgrp();
}

// The terminal on standard input in raw mode, reads never waiting, for the
// life of the object: its own settings come back on every way out.
class RawTerminal {
 public:
  RawTerminal() : saved_(::tcgetattr(0, &old_) == 0) {
    if (!saved_) return;
    termios raw = RawMode(old_, 0);
    ready_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (saved_) ::tcsetattr(0, TCSANOW, &old_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool ready() const { return ready_; }

  // Takes one byte if one is waiting: 1 when it took one, 0 when none was
  // there (or the terminal has hung up), -1 on another failure.
  static int ReadByte() {
    unsigned char c = 0;
    ssize_t r;
    do {
      r = ::read(0, &c, 1);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<int>(r);
  }

 private:
  termios old_{};
  bool saved_ = false;
  bool ready_ = false;
};

}  // namespace

Console::Console() : terminal_(::isatty(1) == 1) {}

void Console::Add(std::string_view text) {
  const bool waiting = !bytes_.empty();
  bytes_.append(text);
  if (bytes_.size() >= kFlushAt || (terminal_ && text.find('\n') != std::string_view::npos)) {
    Write();
  } else if (!waiting) {
    since_ = CoarseMonotonicNanos();
  } else if (CoarseMonotonicNanos() - since_ >= kConsoleMaxAgeNanos) {
    Write();
  }
}

void Console::WriteIfOld() {
  if (!bytes_.empty() && CoarseMonotonicNanos() - since_ >= kConsoleMaxAgeNanos) Write();
}

void Console::Write() {
  if (bytes_.empty()) return;
  size_t done = 0;
  while (!closed_ && done < bytes_.size()) {
    ssize_t r = ::write(1, bytes_.data() + done, bytes_.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EPIPE) closed_ = true;
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  bytes_.clear();
}

}  // namespace kelp::posix

namespace kelp {

using namespace posix;

void PosixDos::Print(std::string_view text) { impl_->console.Add(text); }

void PosixDos::Flush() { impl_->console.Write(); }

void PosixDos::PrintError(std::string_view line) {
  Flush();
  std::string out(line);
  out += '\n';
  WriteToStandardError(out);
}

void PosixDos::ClearScreen() {
  if (::isatty(1) == 1) Print("\x1b[H\x1b[2J");
}

bool PosixDos::TakeKey() {
  if (!ForegroundTerminal()) return false;
  Flush();
  RawTerminal raw;
  return raw.ready() && RawTerminal::ReadByte() == 1;
}

bool PosixDos::WaitKey(int milliseconds) {
  if (!ForegroundTerminal()) return false;
  Flush();
  RawTerminal raw;
  if (!raw.ready()) return false;
  const int64_t deadline = MonotonicNanos() + int64_t{std::max(milliseconds, 0)} * 1000000LL;
  for (;;) {
    const int64_t left = deadline - MonotonicNanos();
    if (left <= 0) return false;
    pollfd in{0, POLLIN, 0};
    // Rounded up, so that a wait that ends has reached the deadline.
    const int r = ::poll(&in, 1, static_cast<int>((left + 999999) / 1000000));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;  // interrupted, or the deadline (seen above)
    // A key ends the wait (the terminal is raw: a byte is a key); so does
    // a terminal that has hung up, from which no key can come.
    return (in.revents & POLLIN) && RawTerminal::ReadByte() == 1;
  }
}

bool PosixDos::InputIsTerminal() { return ::isatty(0) == 1; }

bool PosixDos::OutputIsTerminal() { return ::isatty(1) == 1; }

void PosixDos::ShowProgress(std::string_view text) {
  if (::isatty(2) != 1) return;
  // Back to the line's start, the text, then the rest of the old line erased.
  WriteToStandardError("\r" + std::string(text) + "\x1b[K");
}

}  // namespace kelp
