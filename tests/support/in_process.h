// Runs whole kelp commands in-process on a MemoryDos.
#pragma once

#include <string>

#include "command/kelp_main.h"
#include "platform/memory_dos.h"

namespace kelp::test {

struct RunResult {
  int status = 0;
  std::string console;  // what this run printed
};

// `tail` is the command tail, passed as one argument.
inline RunResult RunIn(MemoryDos& mem, Dos& dos, const std::string& tail) {
  size_t before = mem.Console().size();
  RunResult r;
  r.status = RunKelp(tail.empty() ? std::vector<std::string>{} : std::vector<std::string>{tail}, dos);
  r.console = mem.Console().substr(before);
  return r;
}
inline RunResult RunIn(MemoryDos& mem, const std::string& tail) { return RunIn(mem, mem, tail); }

// The lines of the banner and free-memory line that start every run.
inline std::string Banner() {
  return "TARN <--> WWIVnet/WWIVLink Interface Utility\nVersion 5.31\n"
         "Copyright (c) 2026 The KELP developers\n\n412k Free\n\n";
}

}  // namespace kelp::test
