// Command B on any message bases and list files of two areas: the run ends
// with 0 or the fatal report (1), and P0.NET always walks cleanly to its end
// (appends are all or nothing). After a normal end the bases keep their
// sizes and bodies, the newest record of each carries the sent bit, and
// network1 ran exactly when something was sent.
//
// Input: byte 0 holds flags (bit 0: WWIVLink mode; bit 1: GENERAL.BIN, when
// present, grows by 40000 bytes, room for bodies past the packet limit).
// The rest, cut at the
// separator: EMAIL.DAT, EMAIL.BIN, GENERAL.DAT, GENERAL.BIN, then the
// subscriber list N10.NET and the host list NN10.NET of area 10; a file
// the input does not reach is missing.
#include <string>

#include "formats/message_record.h"
#include "formats/net_header.h"
#include "fuzz/fuzz_input.h"
#include "support/in_process.h"
#include "support/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  using namespace kelp::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool link = in[0] & 1;
  in.remove_prefix(1);
  auto parts = SplitParts(in, 6);
  if ((data[0] & 2) && parts[3]) parts[3]->append(40000, 'b');
  const std::string net = NetDirOf(link);
  const std::string msgs = "/r/c/TARN/MSGS";
  const char* bases[] = {"EMAIL", "GENERAL"};

  MemoryDos dos;
  InstallFuzzTarn(dos);
  for (size_t b = 0; b < 2; ++b) {
    SetIfPresent(dos, msgs + "/" + bases[b] + ".DAT", parts[2 * b]);
    SetIfPresent(dos, msgs + "/" + bases[b] + ".BIN", parts[2 * b + 1]);
  }
  SetIfPresent(dos, net + "/N10.NET", parts[4]);
  SetIfPresent(dos, net + "/NN10.NET", parts[5]);

  test::RunResult r = test::RunIn(dos, link ? "B C:\\TARN /LINK" : "B C:\\TARN");
  ShowRun(dos);
  Check(r.status == 0 || r.status == 1, "exit status is neither 0 nor 1", r.console);
  Check(dos.OpenFileCount() == 0, "files left open after the run", r.console);

  std::optional<std::string> p0 = FileNoCase(dos, net, "P0.NET");
  bool clean = false;
  std::vector<test::ParsedPacket> packets = test::ParsePackets(p0.value_or(""), &clean);
  Check(clean, "P0.NET does not walk cleanly to its end", r.console);
  if (r.status != 0) return 0;

  const int16_t node = link ? 77 : 1234;
  size_t records = 0;
  for (size_t b = 0; b < 2; ++b) {
    std::string dat = FileNoCase(dos, msgs, std::string(bases[b]) + ".DAT").value_or("");
    std::string bin = FileNoCase(dos, msgs, std::string(bases[b]) + ".BIN").value_or("");
    Check(dat.size() == parts[2 * b].value_or("").size(), "bundling changed the size of a .dat", bases[b]);
    Check(bin == parts[2 * b + 1].value_or(""), "bundling changed a .bin", bases[b]);
    std::vector<test::ParsedRecord> recs = test::ParseBase(dat, bin);
    records += recs.size();
    const uint16_t bit = link ? kSentWwivLink : kSentWwivNet;
    if (!recs.empty()) Check(recs.back().rec.sentFlags & bit, "the newest record is not marked as handled", bases[b]);
  }
  Check(packets.size() <= records, "more packets than messages");
  for (const test::ParsedPacket& p : packets) {
    Check(p.fromSystem == node, "a packet not from our node");
    Check(p.mainType == 0 || p.mainType == kEmail || p.mainType == kPost || p.mainType == kPrePost,
          "a packet of a main type that bundling does not make");
    Check(p.minorType == 0 || p.minorType == 10, "a packet of an area we did not bundle");
  }
  bool ranNetwork1 = false;
  for (const auto& argv : dos.ProgramsRun()) ranNetwork1 |= !argv.empty() && argv[0] == "network1";
  Check(ranNetwork1 == !packets.empty(), "network1 ran without packets, or packets were left without it", r.console);
  return 0;
}
