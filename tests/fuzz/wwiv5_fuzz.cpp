// Command U in the WWIV 5 mode on any KELPTAGS.NET, subscriber list and
// LOCAL.NET: the run either refuses the tag file at start-up, having
// changed nothing, or ends normally with every output a clean packet file
// and every imported body inside its base.
//
// Input: three parts split at the separator: KELPTAGS.NET, NHOSTED.NET
// (the list of the area of subtype 23, tagged HOSTED when the tag file
// leaves it so), LOCAL.NET. A part the input does not reach is no file.
#include <cstdint>
#include <string>
#include <vector>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "fuzz/fuzz_input.h"
#include "support/in_process.h"
#include "support/packets.h"

namespace kelp::fuzz {
namespace {

void CheckWalksCleanly(const MemoryDos& dos, const char* name) {
  const std::optional<std::string> bytes = FileNoCase(dos, "/r/c/NET", name);
  if (!bytes) return;
  bool clean = false;
  test::ParsePackets(*bytes, &clean);
  Check(clean, "an output packet file does not walk cleanly", name);
}

bool KeptAside(uint16_t type) {
  switch (type) {
    case 1: case 2: case 3: case 5: case 7: case 9: case 15: case 16: case 17:
    case 18: case 19: case 20: case 26: case 27: case 65535: return false;
    default: return true;
  }
}

}  // namespace
}  // namespace kelp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  using namespace kelp::fuzz;
  if (size > kMaxInput) return 0;
  std::vector<std::optional<std::string>> parts = SplitParts(std::string_view(reinterpret_cast<const char*>(data), size), 3);
  MemoryDos dos;
  InstallFuzzTarn(dos);
  dos.SetEnv("KELP_WWIV5", "1");
  SetIfPresent(dos, "/r/c/NET/KELPTAGS.NET", parts[0]);
  SetIfPresent(dos, "/r/c/NET/NHOSTED.NET", parts[1]);
  const std::string local = parts[2].value_or("");
  dos.SetFile("/r/c/NET/LOCAL.NET", local);

  test::RunResult r = test::RunIn(dos, "U C:\\TARN");
  ShowRun(dos);
  if (r.status == 1) {
    Check(r.console.find(" of KELPTAGS.NET\n") != std::string::npos, "the run failed for another reason than its tags",
          r.console);
    Check(dos.GetFile("/r/c/NET/LOCAL.NET") == local, "a refused start-up changed LOCAL.NET");
    return 0;
  }
  Check(r.status == 0, "the run failed", r.console);
  for (const char* name : {"P1.NET", "local.net", "KELPDEAD.NET"}) CheckWalksCleanly(dos, name);

  // KELPDEAD.NET holds the packets no one here reads, unchanged and in order.
  bool clean = false;
  std::string expected;
  size_t at = 0;
  for (const test::ParsedPacket& p : test::ParsePackets(local, &clean)) {
    const size_t n = 24 + 2 * p.list.size() + p.text.size();
    if (KeptAside(p.mainType)) expected += local.substr(at, n);
    at += n;
  }
  Check(FileNoCase(dos, "/r/c/NET", "KELPDEAD.NET").value_or("") == expected, "KELPDEAD.NET is not the unread packets");

  for (const std::string& f : dos.Files()) {
    if (f.size() < 4 || (f.compare(f.size() - 4, 4, ".dat") != 0 && f.compare(f.size() - 4, 4, ".DAT") != 0)) continue;
    if (f.rfind("/r/c/TARN/MSGS/", 0) != 0 && f.rfind("/r/cwd/", 0) != 0) continue;
    const std::string stem = f.substr(0, f.size() - 4);
    const size_t slash = stem.rfind('/');
    const std::string bin = FileNoCase(dos, stem.substr(0, slash), stem.substr(slash + 1) + ".bin").value_or("");
    const std::string dat = dos.GetFile(f).value_or("");
    Check(dat.size() % kMessageRecordSize == 0, "a message base ends in a partial record", f);
    for (const test::ParsedRecord& rec : test::ParseBase(dat, bin)) Check(rec.bodyInside, "a body lies outside its .bin", f);
  }
  return 0;
}
