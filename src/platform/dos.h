// The platform seam: every file, console, keyboard, clock, environment and
// child-program service that KELP uses, shaped like the DOS services the
// program was designed for, in four parts by concern: files and
// directories (dos_files.h), the console (dos_console.h), the clock
// (dos_clock.h), the process and its child programs (dos_programs.h).
// Code that needs one part may take it alone; a command takes the whole
// Dos. PosixDos is the real host; MemoryDos is an in-memory DOS for tests;
// FaultyDos wraps either and fails on request.
#pragma once

#include "platform/dos_clock.h"
#include "platform/dos_console.h"
#include "platform/dos_files.h"
#include "platform/dos_programs.h"

namespace kelp {

class Dos : public DosFiles, public DosConsole, public DosClock, public DosPrograms {
 public:
  ~Dos() override = default;
};

}  // namespace kelp
