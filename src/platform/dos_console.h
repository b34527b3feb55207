// The console of the platform seam: standard output and error, the
// keyboard and the one line of progress.
#pragma once

#include <string_view>

namespace kelp {

// A run may have no one watching it (a scheduler, a BBS event), so the
// console never holds it up and never holds its lines back.
class DosConsole {
 public:
  virtual ~DosConsole() = default;

  // Writes the bytes unchanged to standard output. They may be gathered
  // first, but whatever standard output is (a terminal, a file, a pipe) they
  // reach it at a Print that finds the oldest of them a second old, before
  // every change to a file and every child program, at Flush and at the end
  // of the run; on a terminal each line as it ends. A console that takes no
  // more bytes (a closed pipe) loses them; the run goes on.
  virtual void Print(std::string_view text) = 0;
  virtual void Flush() = 0;
  // Writes `line` and a line end to standard error, after what standard
  // output holds.
  virtual void PrintError(std::string_view line) = 0;
  // Clears the screen, only when standard output is a terminal.
  virtual void ClearScreen() = 0;
  // Takes one waiting keystroke, if any: true when one was waiting. Never
  // blocks; only a terminal on standard input ever has keys waiting.
  virtual bool TakeKey() = 0;
  // Waits until a key is pressed (and takes it: true) or `milliseconds`
  // have passed on this host's clock, whichever comes first. Without a
  // terminal on standard input it returns false at once.
  virtual bool WaitKey(int milliseconds) = 0;
  virtual bool InputIsTerminal() = 0;
  virtual bool OutputIsTerminal() = 0;

  // Shows `text` as the one line of progress on standard error, replacing
  // the previous one ("" clears it); nothing when standard error is not a
  // terminal, so logs and pipes never get it.
  virtual void ShowProgress(std::string_view text) = 0;
};

// Prints a text and ends the console line (LF on the console; files get CR LF).
inline void PrintLine(DosConsole& console, std::string_view text = {}) {
  console.Print(text);
  console.Print("\n");
}

}  // namespace kelp
