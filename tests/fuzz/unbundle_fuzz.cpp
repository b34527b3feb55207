// Command U on any LOCAL.NET: the run ends normally, and every byte of the
// inbound file ends up where it belongs: imported, passed on to LO.NET
// (handed back as local.net), or, past the last whole packet, in LOCAL.BAD.
//
// Input: byte 0 holds flags (bit 0: WWIVLink mode; bit 1: a list text
// follows; bits 2-3: the first packet's text grows by 0, 12000, 20000 or
// 40000 bytes, past the sizes where texts are split or stepped over). With
// bit 1, byte 1 is a length n and the next n bytes become N23.NET, the
// subscriber list of the hosted area. The rest is LOCAL.NET.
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

// The packets may be stepped over when their text is this long; below it
// they must be handled.
constexpr size_t kSurelyHandled = 30000;

// Long texts without long inputs: `pad` bytes appended to the text of the
// first packet, its textLength raised to match, when that packet is whole.
void GrowFirstText(std::string& local, size_t pad) {
  if (pad == 0 || local.size() < 24) return;
  auto byte = [&local](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(local[i])); };
  const uint32_t textLength = byte(18) | byte(19) << 8 | byte(20) << 16 | byte(21) << 24;
  const uint64_t end = 24 + 2 * uint64_t{byte(12) | byte(13) << 8} + textLength;
  if (end > local.size() || textLength + uint64_t{pad} > UINT32_MAX) return;
  local.insert(static_cast<size_t>(end), pad, 'x');
  const uint32_t grown = textLength + static_cast<uint32_t>(pad);
  for (int i = 0; i < 4; ++i) local[18 + static_cast<size_t>(i)] = static_cast<char>(grown >> (8 * i));
}

bool IsMessage(uint16_t mainType) { return mainType == kEmail || mainType == kPost || mainType == kPrePost; }

struct Walked {
  test::ParsedPacket packet;
  std::string bytes;  // the packet as it stands in LOCAL.NET
};

// The input's packets, found by the independent reader, and where it stopped.
std::vector<Walked> WalkInput(const std::string& local, size_t* end, bool* clean) {
  std::vector<test::ParsedPacket> packets = test::ParsePackets(local, clean);
  std::vector<Walked> out;
  size_t at = 0;
  for (auto& p : packets) {
    size_t n = 24 + 2 * p.list.size() + p.text.size();
    out.push_back({std::move(p), local.substr(at, n)});
    at += n;
  }
  *end = at;
  return out;
}

// LO.NET holds the passed-on packets unchanged and in order: all those
// that must be handled, and perhaps some long ones.
void CheckPassedOn(const std::vector<Walked>& in, const std::string& lo) {
  bool clean = false;
  test::ParsePackets(lo, &clean);
  Check(clean, "the handed-back packet file does not walk cleanly");
  size_t at = 0;
  for (const Walked& w : in) {
    if (IsMessage(w.packet.mainType)) continue;
    if (lo.compare(at, w.bytes.size(), w.bytes) == 0) {
      at += w.bytes.size();
    } else {
      Check(w.packet.text.size() > kSurelyHandled, "a passed-on packet is missing or changed in LO.NET");
    }
  }
  Check(at == lo.size(), "LO.NET holds bytes that were not passed on");
}

// P1.NET holds posts whose texts are those of pre-posts, in order.
void CheckRedistributed(const std::vector<Walked>& in, const std::string& p1) {
  bool clean = false;
  std::vector<test::ParsedPacket> out = test::ParsePackets(p1, &clean);
  Check(clean, "P1.NET does not walk cleanly");
  size_t next = 0;
  for (const test::ParsedPacket& o : out) {
    Check(o.mainType == kPost, "a packet in P1.NET is not a post");
    Check(!o.list.empty(), "a redistributed post has no node list");
    while (next < in.size() && !(in[next].packet.mainType == kPrePost && in[next].packet.text == o.text &&
                                 in[next].packet.minorType == o.minorType))
      ++next;
    Check(next < in.size(), "P1.NET holds a post that came from no pre-post");
    ++next;
  }
}

bool EndsWithNoCase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != suffix[i]) return false;
  }
  return true;
}

// Every message base that the import wrote: whole records, every body in
// its .bin, one record per imported message.
size_t CountImported(const MemoryDos& dos) {
  size_t records = 0;
  for (const std::string& f : dos.Files()) {
    bool inBases = f.rfind("/r/c/TARN/MSGS/", 0) == 0 || f.rfind("/r/cwd/", 0) == 0;
    if (!inBases || !EndsWithNoCase(f, ".DAT")) continue;
    std::string dat = dos.GetFile(f).value_or("");
    std::string stem = f.substr(0, f.size() - 4);
    size_t slash = stem.rfind('/');
    std::string bin = FileNoCase(dos, stem.substr(0, slash), stem.substr(slash + 1) + ".bin").value_or("");
    Check(dat.size() % kMessageRecordSize == 0, "a message base ends in a partial record", f);
    for (const test::ParsedRecord& r : test::ParseBase(dat, bin))
      Check(r.bodyInside, "an imported body lies outside its .bin", f);
    records += dat.size() / kMessageRecordSize;
  }
  return records;
}

}  // namespace
}  // namespace kelp::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelp;
  using namespace kelp::fuzz;
  if (size == 0 || size > kMaxInput) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const bool link = in[0] & 1;
  const bool hasList = in[0] & 2;
  const size_t pads[] = {0, 12000, 20000, 40000};
  const size_t pad = pads[(in[0] >> 2) & 3];
  in.remove_prefix(1);
  std::string list;
  if (hasList && !in.empty()) {
    size_t n = std::min<size_t>(static_cast<uint8_t>(in[0]), in.size() - 1);
    list = std::string(in.substr(1, n));
    in.remove_prefix(1 + n);
  }
  std::string local(in);
  GrowFirstText(local, pad);
  const std::string net = NetDirOf(link);

  MemoryDos dos;
  InstallFuzzTarn(dos);
  dos.SetFile(net + "/LOCAL.NET", local);
  if (hasList) dos.SetFile(net + "/N23.NET", list);

  test::RunResult r = test::RunIn(dos, link ? "U C:\\TARN /LINK" : "U C:\\TARN");
  ShowRun(dos);
  Check(r.status == 0, "a damaged LOCAL.NET failed the run", r.console);

  size_t end = 0;
  bool clean = false;
  std::vector<Walked> walked = WalkInput(local, &end, &clean);

  std::optional<std::string> bad = FileNoCase(dos, net, "LOCAL.BAD");
  if (clean) {
    Check(!bad, "LOCAL.BAD written for a file that ends at a packet boundary");
  } else {
    Check(bad.has_value(), "a damaged tail was not kept in LOCAL.BAD", r.console);
    Check(*bad == local.substr(end), "LOCAL.BAD is not the tail after the last whole packet", r.console);
    std::string line = "Damaged packet at byte " + std::to_string(end + 1) + " of LOCAL.NET";
    Check(r.console.find(line) != std::string::npos, "the damaged tail was not reported", r.console);
  }

  // After the hand-off LO.NET is local.net; LOCAL.NET itself is gone.
  CheckPassedOn(walked, FileNoCase(dos, net, "local.net").value_or(""));
  Check(!FileNoCase(dos, net, "LO.NET"), "LO.NET left behind after the hand-off");
  CheckRedistributed(walked, FileNoCase(dos, net, "P1.NET").value_or(""));

  size_t mustImport = 0, mayImport = 0;
  for (const Walked& w : walked) {
    if (!IsMessage(w.packet.mainType)) continue;
    ++mayImport;
    if (w.packet.text.size() <= kSurelyHandled) ++mustImport;
  }
  size_t imported = CountImported(dos);
  Check(imported >= mustImport && imported <= mayImport, "messages imported do not match the messages received",
        std::to_string(imported) + " imported, " + std::to_string(mustImport) + ".." + std::to_string(mayImport) +
            " expected");
  return 0;
}
