/*
 * Checks how a command line is cut into arguments, and how the result is run against an in-memory
 * DOS that records each program started and what reaches the console.
 */
#include "netprog/run_command_line.h"

#include <gtest/gtest.h>

#include "platform/memory_dos.h"

namespace kelp {
namespace {

TEST(SplitCommandLine, BlanksSeparateAndNulEndsAnArgument) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine("network3 Y"), (V{"network3", "Y"}));
  EXPECT_EQ(SplitCommandLine("  a   b  "), (V{"a", "b"}));
  EXPECT_EQ(SplitCommandLine(""), V{});
  EXPECT_EQ(SplitCommandLine("x >y |z"), (V{"x", ">y", "|z"})) << "no shell meaning";
  // The length is explicit because the text holds NULs: 10 + 2 + 8 = 20. Neither the second NUL
  // nor the blank after it adds an empty argument.
  std::string phone("/P555-1212\0\0 /C0.000", 20);
  EXPECT_EQ(SplitCommandLine("NETWORK " + phone), (V{"NETWORK", "/P555-1212", "/C0.000"}));
  // The b disappears as well, since what follows a NUL is skipped up to the next blank.
  EXPECT_EQ(SplitCommandLine(std::string("a \0b c", 6)), (V{"a", "c"})) << "an argument that is only a NUL";
}

TEST(RunCommandLine, NotFoundPrintsTheDosLine) {
  MemoryDos dos;
  dos.OnProgram([](MemoryDos&, const std::vector<std::string>& argv, const auto&) {
    return argv[0] == "network1";
  });
  RunCommandLine(dos, "network1");
  RunCommandLine(dos, "nosuch x");
  EXPECT_EQ(dos.Console(), "Bad command or file name\n");
  ASSERT_EQ(dos.ProgramsRun().size(), 2u);
  EXPECT_EQ(dos.ProgramsRun()[1], (std::vector<std::string>{"nosuch", "x"}));
}

}  // namespace
}  // namespace kelp
