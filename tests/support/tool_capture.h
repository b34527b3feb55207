// What a kelptool run printed on the memory host's console and error
// stream, and its status.
#pragma once

#include <functional>
#include <string>

#include "platform/memory_dos.h"

namespace kelp::test {

struct ToolResult {
  int status = 0;
  std::string out, err;
};

// Runs `run` (a kelptool call over `mem` or a layer on it) and keeps what
// it added to the console and the error stream.
inline ToolResult CaptureTool(MemoryDos& mem, const std::function<int()>& run) {
  const size_t out = mem.Console().size(), err = mem.Errors().size();
  ToolResult r;
  r.status = run();
  r.out = mem.Console().substr(out);
  r.err = mem.Errors().substr(err);
  return r;
}

}  // namespace kelp::test
