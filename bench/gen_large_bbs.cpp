// Writes a large TARN BBS for the benchmarks (drive C: is <dir>/c, as in the
// test fixture): areas on both networks with their list files, an inbound
// LOCAL.NET of posts, e-mail, pre-posts and network data, message bases of
// old (already sent) and new local records, a user file and a full-size
// BBSDATA.IND with its index. Every byte follows from the seed.
// Presets: --night, one night's mail of a BBS (500 packets, about 1 MB of
// LOCAL.NET, a few hundred new records); --prepost-each and --post-each,
// 65,536 areas with one packet each (a pre-post of every subtype to an area
// hosted here, or a post to each of the 65,535 post areas), for the runs
// that open, create and read a file per area; --tags-each, 65,536 areas
// each with its own tag in KELPTAGS.NET (65,535 tagged areas), every tenth
// hosted here with a list named by its tag, and an empty LOCAL.NET, for
// the start-up of the WWIV 5 mode.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "run/node_index.h"
#include "formats/node_index_record.h"
#include "formats/bytes.h"
#include "formats/message_record.h"
#include "formats/net_header.h"
#include "formats/user_record.h"
#include "support/packets.h"
#include "support/tarn_fixture.h"

namespace {

constexpr int16_t kOurNode = 1234;     // WWIVnet node of the fixture's NETHOST.CFG
constexpr int16_t kOurLinkNode = 77;   // its WWIVLink node
constexpr int16_t kLocalSystem = 1;    // its LocalSystem
constexpr int kHighestNode = 4000;     // other nodes are drawn from 1..kHighestNode
constexpr int kUsers = 100;            // userfile.dat records
constexpr int kMailUsers = 50;         // e-mail goes to users 1..kMailUsers
constexpr size_t kStatsRecordSize = 76;
constexpr int kHostedSubscribers = 50;  // subscribers of a hosted area
constexpr int kEachHostedSubscribers = 5;  // the same, when every area is hosted
constexpr int kMostAreas = 65536;      // subtypes 0 to 65535, one area each
constexpr size_t kNodeListEntries = 65535;
constexpr size_t kShortestBody = 200;
constexpr size_t kLongestBody = 8192;
constexpr size_t kTextPoolBytes = size_t{4} << 20;
constexpr size_t kFlushBytes = size_t{8} << 20;
constexpr uint32_t kFirstPacketDate = 1798059600;  // 2026-12-23 21:00 UTC

struct Options {
  std::string dir;
  uint64_t seed = 1;
  int64_t packets = 100000;
  int64_t oldRecords = 1000000;
  int64_t newRecords = 100000;
  int areas = 200;
  bool oneBigArea = false;
  // Not 0: LOCAL.NET is one packet of this main type (kPost, kPrePost) per
  // area, to its subtype, with a short text; for kPrePost every area is
  // hosted, the first base too (it carries subtype 0).
  uint16_t eachArea = 0;
  // Not 0: LOCAL.NET is one post of this many MB of body to the second
  // area; with hiddenLines, a new post (type 26, by the area's default tag)
  // whose body is nothing but WWIV's hidden lines.
  int64_t hugePostMb = 0;
  bool hiddenLines = false;
  bool tagsEach = false;
  bool noTags = false;  // with tagsEach: lists named by subtype, no KELPTAGS.NET
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "gen_large_bbs: %s\n", what.c_str());
  std::exit(1);
}

// Appends through one large buffer, so that even a file of hundreds of
// megabytes takes a few hundred writes.
class FileWriter {
 public:
  explicit FileWriter(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) Fail("cannot create " + path);
    buffer_.reserve(kFlushBytes + kLongestBody);
  }
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() { Close(); }

  void Write(std::string_view bytes) {
    buffer_.append(bytes);
    size_ += static_cast<int64_t>(bytes.size());
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  int64_t Size() const { return size_; }

  void Close() {
    if (!file_) return;
    Flush();
    if (std::fclose(file_) != 0) Fail("cannot write " + path_);
    file_ = nullptr;
  }

 private:
  void Flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      Fail("cannot write " + path_);
    buffer_.clear();
  }

  std::string path_;
  std::FILE* file_;
  std::string buffer_;
  int64_t size_ = 0;
};

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  FileWriter out(path);
  out.Write(bytes);
  out.Close();
}

// The engine's output is fixed by the standard; the std distributions are
// not, so the draws are made here to keep a seed's BBS the same everywhere.
uint64_t Below(std::mt19937_64& rng, uint64_t n) { return n == 0 ? 0 : rng() % n; }
int64_t Between(std::mt19937_64& rng, int64_t lo, int64_t hi) {
  return lo + static_cast<int64_t>(Below(rng, static_cast<uint64_t>(hi - lo + 1)));
}
double Unit(std::mt19937_64& rng) { return static_cast<double>(rng() >> 11) * 0x1.0p-53; }
bool Chance(std::mt19937_64& rng, double p) { return Unit(rng) < p; }

// Most messages are short: body lengths are spread evenly on a log scale.
size_t BodyLength(std::mt19937_64& rng) {
  const double lo = std::log(static_cast<double>(kShortestBody));
  const double hi = std::log(static_cast<double>(kLongestBody));
  return static_cast<size_t>(std::exp(lo + (hi - lo) * Unit(rng)));
}

int16_t OtherNode(std::mt19937_64& rng) {
  for (;;) {
    const auto n = static_cast<int16_t>(Between(rng, 1, kHighestNode));
    if (n != kOurNode) return n;
  }
}

// A few megabytes of word text in CR LF lines; bodies are slices of it.
std::string MakeTextPool(std::mt19937_64& rng) {
  static const char* const kWords[] = {
      "the",    "modem",  "call",    "board",   "message", "sysop",  "node",    "net",
      "area",   "file",   "upload",  "door",    "game",    "night",  "baud",    "line",
      "reply",  "post",   "thanks",  "for",     "and",     "with",   "about",   "new",
      "old",    "hub",    "route",   "packet",  "mail",    "user",   "bbs",     "week",
      "today",  "again",  "please",  "anyone",  "know",    "how",    "setup",   "config",
      "disk",   "drive",  "backup",  "tonight", "weekend", "meet",   "local",   "group",
      "echo",   "subs",   "list",    "update",  "version", "help",   "question", "answer",
      "works",  "fine",   "broken",  "fixed",   "soon",    "later",  "maybe",   "sure"};
  constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
  std::string pool;
  pool.reserve(kTextPoolBytes + 128);
  size_t column = 0;
  while (pool.size() < kTextPoolBytes) {
    const std::string_view w = kWords[Below(rng, kWordCount)];
    if (column + w.size() + 1 > 72) {
      pool += "\r\n";
      column = 0;
    } else if (column > 0) {
      pool += ' ';
      ++column;
    }
    pool += w;
    column += w.size();
  }
  return pool;
}

std::string_view Slice(std::mt19937_64& rng, const std::string& pool, size_t length) {
  // Longer than the pool never happens for the lengths drawn here, but keep
  // the slice inside it whatever the caller asks.
  length = std::min(length, pool.size());
  return std::string_view(pool).substr(Below(rng, pool.size() - length + 1), length);
}

std::string UserName(int user) {
  static const char* const kFirst[] = {"ALICE", "BOB", "CAROL", "DAVE", "ERIN", "FRANK", "GRACE",
                                       "HANK",  "IVY", "JACK",  "KIM",  "LEO",  "MAY",   "NED"};
  static const char* const kLast[] = {"SMITH", "JONES", "BROWN", "LEE", "KING", "WOOD", "HALL"};
  constexpr int kFirstCount = sizeof kFirst / sizeof kFirst[0];
  constexpr int kLastCount = sizeof kLast / sizeof kLast[0];
  if (user == 1) return "SYSOP";
  return std::string(kFirst[user % kFirstCount]) + " " + kLast[(user / kFirstCount) % kLastCount];
}

// A 24-column date line of the packet text.
std::string DateLine(std::mt19937_64& rng) {
  static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char line[32];
  std::snprintf(line, sizeof line, "%s %s %02d %02d:%02d:%02d %d", kDays[Below(rng, 7)],
                kMonths[Below(rng, 12)], static_cast<int>(Between(rng, 1, 28)),
                static_cast<int>(Below(rng, 24)), static_cast<int>(Below(rng, 60)),
                static_cast<int>(Below(rng, 60)), static_cast<int>(Between(rng, 1990, 2026)));
  return line;
}

std::string NodeListText(const std::vector<int16_t>& nodes) {
  std::string text;
  for (int16_t n : nodes) text += std::to_string(n) + "\r\n";
  return text + "0\r\n";
}

std::vector<int16_t> DistinctNodes(std::mt19937_64& rng, size_t count) {
  std::vector<int16_t> nodes;
  while (nodes.size() < count) {
    const int16_t n = OtherNode(rng);
    if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
  }
  return nodes;
}

struct AreaPlan {
  std::string name;             // DATABASE.CFG file name, also the base's file name
  int32_t netSubtype = 0;       // 0 for the e-mail area
  int32_t linkSubtype = 0;
  std::vector<int16_t> subscribers;  // N<subtype>.NET, none when empty
  std::vector<int16_t> hosts;        // NN<subtype>.NET, none when empty
  bool hosted = false;          // we host it: 50 subscribers, gets pre-posts
  int64_t oldRecords = 0;
  int64_t newRecords = 0;
};

// Area 1 is e-mail; area a >= 2 carries WWIVnet subtype a - 1 and WWIVLink
// subtype 1000 + a - 1. Every tenth area is hosted here; every seventh
// (from the third) is taken from a host; one in fifty has no list at all;
// the rest go to a handful of subscribers.
std::vector<AreaPlan> PlanAreas(std::mt19937_64& rng, int areas, uint16_t eachArea, bool tagsEach) {
  std::vector<AreaPlan> plan(static_cast<size_t>(areas) + 1);
  plan[1].name = "EMAIL";
  if (eachArea == kelp::kPrePost) {
    plan[1].hosted = true;
    plan[1].subscribers = DistinctNodes(rng, kEachHostedSubscribers);
  }
  for (int a = 2; a <= areas; ++a) {
    AreaPlan& p = plan[static_cast<size_t>(a)];
    char name[16];
    // Base file names have eight characters at most.
    std::snprintf(name, sizeof name, a < 10000 ? "AREA%04d" : "A%07d", a);
    p.name = name;
    p.netSubtype = a - 1;
    p.linkSubtype = 1000 + a - 1;
    if (eachArea == kelp::kPrePost) {
      p.hosted = true;
      p.subscribers = DistinctNodes(rng, kEachHostedSubscribers);
    } else if (eachArea == kelp::kPost) {
      // Posts read no list files: none are written.
    } else if (tagsEach) {
      if (a % 10 == 0) p.subscribers = DistinctNodes(rng, kEachHostedSubscribers);
    } else if (a % 10 == 0 || (areas < 10 && a == 2)) {
      p.hosted = true;
      p.subscribers = DistinctNodes(rng, kHostedSubscribers);
    } else if (a % 7 == 3) {
      p.hosts = DistinctNodes(rng, static_cast<size_t>(Between(rng, 1, 2)));
    } else if (a % 50 != 25) {
      p.subscribers = DistinctNodes(rng, static_cast<size_t>(Between(rng, 3, 6)));
    }
  }
  return plan;
}

void WriteConfiguration(const Options& o, const std::vector<AreaPlan>& areas) {
  kelp::test::TarnSetup setup;
  setup.bases.clear();
  for (size_t a = 1; a < areas.size(); ++a)
    setup.bases.push_back({areas[a].name, areas[a].netSubtype, areas[a].linkSubtype});
  setup.host = {3, kLocalSystem, kOurNode, "C:\\NET", kOurLinkNode, "C:\\LINK"};
  kelp::test::InstallTarnOnDisk(o.dir, setup);
}

// The tag of an area of a --tags-each BBS: "T" and its subtype; with
// --no-tags the subtype, the tag an area has when KELPTAGS.NET names none.
std::string TagOf(const Options& o, const AreaPlan& p) {
  return (o.noTags ? "" : "T") + std::to_string(p.netSubtype);
}

void WriteListFiles(const Options& o, const std::vector<AreaPlan>& areas) {
  if (o.tagsEach) {
    std::string tags = "; one tag an area\r\n";
    for (size_t a = 2; a < areas.size(); ++a) {
      const AreaPlan& p = areas[a];
      tags += std::to_string(p.netSubtype) + " " + TagOf(o, p) + "\r\n";
      if (!p.subscribers.empty())
        WriteWholeFile(o.dir + "/c/NET/N" + TagOf(o, p) + ".NET", NodeListText(p.subscribers));
    }
    if (!o.noTags) WriteWholeFile(o.dir + "/c/NET/KELPTAGS.NET", tags);
    return;
  }
  for (size_t a = 1; a < areas.size(); ++a) {
    const AreaPlan& p = areas[a];
    const struct {
      const char* dir;
      int32_t subtype;
    } nets[] = {{"/c/NET/", p.netSubtype}, {"/c/LINK/", p.linkSubtype}};
    // The one-packet-per-area BBSes are run on WWIVnet only: their tens of
    // thousands of list files are not doubled for the other network.
    for (const auto& n : o.eachArea != 0 ? std::span(nets, 1) : std::span(nets)) {
      const std::string base = o.dir + n.dir;
      if (!p.subscribers.empty())
        WriteWholeFile(base + "N" + std::to_string(n.subtype) + ".NET", NodeListText(p.subscribers));
      if (!p.hosts.empty())
        WriteWholeFile(base + "NN" + std::to_string(n.subtype) + ".NET", NodeListText(p.hosts));
    }
  }
}

// BBSDATA.IND of 65,535 entries: about one in ten empty, the others drawn
// towards the low node numbers so that most appear many times; and the
// index BBSDATA.IDX that the network programs would have left with it.
void WriteNodeFiles(const Options& o, std::mt19937_64& rng) {
  std::string list;
  list.reserve(kNodeListEntries * 2);
  std::vector<kelp::NodeIndexEntry> entries;
  for (size_t i = 0; i < kNodeListEntries; ++i) {
    int16_t node = 0;
    if (i == 0) {
      node = kOurNode;
    } else if (!Chance(rng, 0.1)) {
      node = static_cast<int16_t>(std::min(Between(rng, 1, kHighestNode), Between(rng, 1, kHighestNode)));
    }
    uint8_t b[2];
    kelp::PutI16(b, node);
    list.append(reinterpret_cast<const char*>(b), 2);
    if (node != 0) entries.push_back({node, static_cast<int32_t>(i + 1)});
  }
  entries = kelp::OrderLikeExchangeSort(std::move(entries));
  std::string index(entries.size() * kelp::kNodeIndexEntrySize, '\0');
  for (size_t r = 0; r < entries.size(); ++r)
    kelp::EncodeNodeIndexEntry(entries[r], reinterpret_cast<uint8_t*>(index.data()) + r * kelp::kNodeIndexEntrySize);
  for (const char* dir : {"/c/NET/", "/c/LINK/"}) {
    WriteWholeFile(o.dir + dir + "BBSDATA.IND", list);
    WriteWholeFile(o.dir + dir + "BBSDATA.IDX", index);
  }
}

void WriteDataFiles(const Options& o) {
  std::string users(static_cast<size_t>(kUsers) * kelp::kUserRecordSize, ' ');
  for (int u = 1; u <= kUsers; ++u)
    users.replace(static_cast<size_t>(kelp::UserNameStart(u)), kelp::kUserNameLength,
                  kelp::FitField(UserName(u), kelp::kUserNameLength));
  WriteWholeFile(o.dir + "/c/TARN/DATA/USERFILE.DAT", users);
  WriteWholeFile(o.dir + "/c/TARN/DATA/STATTARN.DAT", std::string(kStatsRecordSize, '\0'));
}

struct PacketCounts {
  int64_t posts = 0, deadmail = 0, email = 0, gateway = 0, prePosts = 0, data = 0, overLong = 0;
  int64_t bytes = 0;
};

// One packet of LOCAL.NET. Mix: 70 % posts (2 % of them to subtypes no area
// carries), 20 % e-mail to users of our node (5 % to the gateway user 2,
// most with a gateway address), 10 % pre-posts of hosted areas, and one in
// two thousand a network data file; one text in a thousand is over 30,000
// bytes.
std::string MakePacket(std::mt19937_64& rng, const std::vector<AreaPlan>& areas,
                       const std::vector<size_t>& hosted, const std::string& pool, int64_t i,
                       PacketCounts& counts) {
  kelp::NetHeader h;
  h.toSystem = kOurNode;
  h.fromSystem = OtherNode(rng);
  h.fromUser = static_cast<int16_t>(Between(rng, 1, 300));
  h.date = kFirstPacketDate + static_cast<uint32_t>(i * 7);

  const uint64_t roll = Below(rng, 1000000);
  if (roll < 500) {
    static const uint16_t kDataTypes[] = {kelp::kSubsFile, kelp::kBbsListFile, kelp::kConnectFile};
    h.mainType = kDataTypes[Below(rng, 3)];
    h.minorType = static_cast<uint16_t>(Between(rng, 1, 20));
    h.toUser = 0;
    std::string text;
    const int64_t lines = Between(rng, 20, 200);
    for (int64_t l = 0; l < lines; ++l)
      text += std::to_string(OtherNode(rng)) + " " + std::string(Slice(rng, pool, 30)) + "\r\n";
    ++counts.data;
    return kelp::test::Packet(h, {}, text);
  }

  const bool overLong = Chance(rng, 0.001);
  const size_t bodyLength = overLong ? static_cast<size_t>(Between(rng, 30001, 40000)) : BodyLength(rng);
  std::string prefix;
  if (roll < 700000) {
    h.mainType = kelp::kPost;
    h.toSystem = 0;
    if (Chance(rng, 0.02)) {
      h.minorType = static_cast<uint16_t>(Between(rng, 30000, 59999));
      ++counts.deadmail;
    } else {
      h.minorType = static_cast<uint16_t>(areas[static_cast<size_t>(Between(rng, 2, static_cast<int64_t>(areas.size()) - 1))].netSubtype);
    }
    ++counts.posts;
  } else if (roll < 900000) {
    h.mainType = kelp::kEmail;
    h.minorType = 0;
    h.toUser = static_cast<int16_t>(Between(rng, 1, kMailUsers));
    if (Chance(rng, 0.05)) {
      h.toUser = 2;
      if (Chance(rng, 0.8)) {
        prefix = "***" + std::to_string(Between(rng, 1, 500)) + "@" + std::to_string(Between(rng, 1, 999)) +
                 " please pass this on\r\n";
        ++counts.gateway;
      }
    }
    ++counts.email;
  } else {
    h.mainType = kelp::kPrePost;
    const AreaPlan& area = areas[hosted[Below(rng, hosted.size())]];
    h.minorType = static_cast<uint16_t>(area.netSubtype);
    // Pre-posts come to the host mostly from its subscribers.
    if (Chance(rng, 0.7)) h.fromSystem = area.subscribers[Below(rng, area.subscribers.size())];
    h.toUser = 0;
    ++counts.prePosts;
  }
  if (overLong) ++counts.overLong;

  const std::string title = "Re: " + std::string(Slice(rng, pool, static_cast<size_t>(Between(rng, 8, 40))));
  const std::string sender = UserName(h.fromUser) + " #" + std::to_string(h.fromUser) + " @" +
                             std::to_string(h.fromSystem);
  std::string body = prefix;
  body += Slice(rng, pool, bodyLength > prefix.size() ? bodyLength - prefix.size() : 0);
  return kelp::test::Packet(h, {}, kelp::test::MessageText(title, sender, DateLine(rng), body));
}

// The packet of area `a` when every area gets one: a post or a pre-post
// to its subtype, with a short text.
std::string MakeEachAreaPacket(std::mt19937_64& rng, const AreaPlan& area, uint16_t mainType,
                               const std::string& pool, int64_t i, PacketCounts& counts) {
  kelp::NetHeader h;
  h.mainType = mainType;
  h.minorType = static_cast<uint16_t>(area.netSubtype);
  h.toSystem = mainType == kelp::kPost ? 0 : kOurNode;
  h.fromSystem = OtherNode(rng);
  if (mainType == kelp::kPrePost && Chance(rng, 0.7))
    h.fromSystem = area.subscribers[Below(rng, area.subscribers.size())];
  h.fromUser = static_cast<int16_t>(Between(rng, 1, 300));
  h.date = kFirstPacketDate + static_cast<uint32_t>(i * 7);
  ++(mainType == kelp::kPost ? counts.posts : counts.prePosts);
  const std::string title = "Re: " + std::string(Slice(rng, pool, static_cast<size_t>(Between(rng, 8, 40))));
  const std::string sender = UserName(h.fromUser) + " #" + std::to_string(h.fromUser) + " @" +
                             std::to_string(h.fromSystem);
  const std::string body(
      Slice(rng, pool, static_cast<size_t>(Between(rng, kShortestBody, 2 * kShortestBody))));
  return kelp::test::Packet(h, {}, kelp::test::MessageText(title, sender, DateLine(rng), body));
}

// The one huge post of --huge-post / --hidden-post: written as it goes,
// so that the generator needs no memory of its size.
PacketCounts WriteHugePost(const Options& o, std::mt19937_64& rng, const AreaPlan& area) {
  PacketCounts counts;
  const std::string block = o.hiddenLines ? std::string("\x04" "0\r\nx\r\n") : std::string("A line of text.\r\n");
  const int64_t blocks = (o.hugePostMb << 20) / static_cast<int64_t>(block.size());
  kelp::NetHeader h;
  h.mainType = o.hiddenLines ? kelp::kNewPost : kelp::kPost;
  h.minorType = o.hiddenLines ? 0 : static_cast<uint16_t>(area.netSubtype);
  h.fromSystem = OtherNode(rng);
  h.fromUser = 1;
  h.date = kFirstPacketDate;
  const std::string tag = o.hiddenLines ? std::to_string(area.netSubtype) + std::string(1, '\0') : std::string();
  const std::string head = tag + kelp::test::MessageText("Huge", "Ann #1 @" + std::to_string(h.fromSystem),
                                                         "Sat May  9 01:36:07 2026", "");
  h.textLength = static_cast<uint32_t>(head.size() + static_cast<size_t>(blocks) * block.size());
  FileWriter out(o.dir + "/c/NET/LOCAL.NET");
  uint8_t header[24];
  kelp::EncodeNetHeader(h, header);
  out.Write(std::string(reinterpret_cast<const char*>(header), sizeof header) + head);
  std::string chunk;
  for (int i = 0; i < 4096; ++i) chunk += block;
  for (int64_t b = 0; b < blocks; b += 4096)
    out.Write(std::string_view(chunk).substr(0, static_cast<size_t>(std::min<int64_t>(4096, blocks - b)) * block.size()));
  ++counts.posts;
  ++counts.overLong;
  counts.bytes = out.Size();
  out.Close();
  return counts;
}

PacketCounts WriteLocalNet(const Options& o, std::mt19937_64& rng, const std::vector<AreaPlan>& areas,
                           const std::string& pool) {
  if (o.hugePostMb != 0) return WriteHugePost(o, rng, areas[2]);
  if (o.eachArea != 0) {
    PacketCounts counts;
    FileWriter out(o.dir + "/c/NET/LOCAL.NET");
    // Pre-posts go to every subtype, 0 (the first base) too; posts to every
    // area but the first.
    int64_t i = 0;
    for (size_t a = o.eachArea == kelp::kPrePost ? 1 : 2; a < areas.size(); ++a, ++i)
      out.Write(MakeEachAreaPacket(rng, areas[a], o.eachArea, pool, i, counts));
    counts.bytes = out.Size();
    out.Close();
    return counts;
  }
  std::vector<size_t> hosted;
  for (size_t a = 2; a < areas.size(); ++a)
    if (areas[a].hosted) hosted.push_back(a);
  PacketCounts counts;
  FileWriter out(o.dir + "/c/NET/LOCAL.NET");
  for (int64_t i = 0; i < o.packets; ++i) out.Write(MakePacket(rng, areas, hosted, pool, i, counts));
  counts.bytes = out.Size();
  out.Close();
  return counts;
}

// Spreads `total` records over the areas: a tenth to e-mail, the rest evenly
// at random over the post areas; or all of them in area 2.
void SpreadRecords(std::mt19937_64& rng, std::vector<AreaPlan>& areas, int64_t total, bool oneBigArea,
                   int64_t AreaPlan::*field) {
  const int64_t last = static_cast<int64_t>(areas.size()) - 1;
  for (int64_t i = 0; i < total; ++i) {
    size_t a = 2;
    if (!oneBigArea) a = (last < 2 || Chance(rng, 0.1)) ? 1 : static_cast<size_t>(Between(rng, 2, last));
    ++(areas[a].*field);
  }
}

std::string EncodeRecord(const kelp::MessageRecord& r) {
  std::string b(kelp::kMessageRecordSize, '\0');
  kelp::EncodeMessageRecord(r, reinterpret_cast<uint8_t*>(b.data()));
  return b;
}

// Old records: messages the BBS has had for years, every one already sent
// on WWIVnet, with short bodies. A few hundred encoded variants are stamped
// out with their own textPos and textLen, which keeps a million records fast.
std::vector<std::string> OldRecordTemplates(std::mt19937_64& rng, const std::string& pool) {
  std::vector<std::string> templates;
  for (int k = 0; k < 256; ++k) {
    kelp::MessageRecord r;
    r.authorUser = static_cast<int32_t>(Between(rng, 1, kUsers));
    r.authorName = kelp::FitField(UserName(r.authorUser), 16);
    if (Chance(rng, 0.5)) {
      r.originSystem = kLocalSystem;
    } else {
      const int16_t from = OtherNode(rng);
      r.originSystem = static_cast<int16_t>(10000 + from);
      r.originLabel = kelp::FitField("WWIVnet @" + std::to_string(from), 16);
    }
    std::string title(Slice(rng, pool, 20));
    title += '\0';
    r.title = kelp::FitField(title, 64);
    r.dateText = "Mon Jan 07 1991 ";
    r.timeText = "14:05";
    r.sentFlags = kelp::kSentWwivNet;
    templates.push_back(EncodeRecord(r));
  }
  return templates;
}

void WriteBases(const Options& o, std::mt19937_64& rng, const std::vector<AreaPlan>& areas,
                const std::string& pool) {
  static const char* const kOldBodies[] = {"\r\nSeen it all.\r\n", "\r\nThanks!\r\n", "\r\nSame here.\r\n",
                                           "\r\nOK, will do.\r\n", "\r\nSee you Friday.\r\n"};
  const std::vector<std::string> templates = OldRecordTemplates(rng, pool);
  const std::string msgs = o.dir + "/c/TARN/MSGS/";
  for (size_t a = 1; a < areas.size(); ++a) {
    const AreaPlan& p = areas[a];
    if (p.oldRecords == 0 && p.newRecords == 0) continue;
    FileWriter dat(msgs + p.name + ".DAT");
    FileWriter bin(msgs + p.name + ".BIN");
    for (int64_t i = 0; i < p.oldRecords; ++i) {
      const std::string_view body = kOldBodies[Below(rng, 5)];
      std::string record = templates[Below(rng, templates.size())];
      auto* bytes = reinterpret_cast<uint8_t*>(record.data());
      kelp::PutI32(bytes + 173, static_cast<int32_t>(bin.Size() + 1));
      kelp::PutI32(bytes + 177, static_cast<int32_t>(body.size()));
      dat.Write(record);
      bin.Write(body);
    }
    for (int64_t i = 0; i < p.newRecords; ++i) {
      kelp::MessageRecord r;
      r.authorUser = static_cast<int32_t>(Between(rng, 1, kUsers));
      r.authorName = kelp::FitField(UserName(r.authorUser), 16);
      r.originSystem = kLocalSystem;
      if (a == 1) {
        // Most new e-mail is for WWIVnet nodes; a little stays on the BBS.
        r.destSystem = Chance(rng, 0.95) ? static_cast<int16_t>(10000 + OtherNode(rng)) : kLocalSystem;
        r.addresseeUser = static_cast<int32_t>(Between(rng, 1, 300));
      }
      r.title = kelp::FitField(Slice(rng, pool, static_cast<size_t>(Between(rng, 8, 40))), 64);
      r.dateText = "Wed Dec 23  2026";
      r.timeText = "21:07";
      const std::string_view body = Slice(rng, pool, BodyLength(rng));
      r.textPos = static_cast<int32_t>(bin.Size() + 1);
      r.textLen = static_cast<int32_t>(body.size());
      dat.Write(EncodeRecord(r));
      bin.Write(body);
    }
  }
}

bool ParseCount(const char* text, int64_t& value) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) return false;
  value = v;
  return true;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  const char* usage =
      "usage: gen_large_bbs <dir> [--night | --prepost-each | --post-each | --tags-each | --huge-post MB |\n"
      "                     --hidden-post MB]\n"
      "                     [--seed N] [--packets N]\n"
      "                     [--old-records N] [--new-records N] [--areas N] [--one-big-area]\n"
      "  --one-big-area puts every old and new record in area 2\n"
      "  --night: 500 packets, 20000 old and 300 new records (one night of a BBS)\n"
      "  --prepost-each: 65536 areas, each hosted here with a list file, one pre-post\n"
      "                  to each subtype (0 to 65535), no records\n"
      "  --post-each: 65536 areas, one post to each subtype 1 to 65535, no records\n"
      "  --tags-each: 65536 areas, 65535 of them tagged in KELPTAGS.NET, every tenth\n"
      "               hosted with a list named by its tag; empty LOCAL.NET, no records\n"
      "  --no-tags: after --tags-each, the same BBS without KELPTAGS.NET, its lists\n"
      "             named by subtype (the reference for the cost of the tags)\n"
      "  --huge-post MB: LOCAL.NET is one post of MB megabytes to area 2, no records\n"
      "  --hidden-post MB: the same as a new post (type 26) of nothing but hidden lines\n"
      "  options after a preset change it (--areas sets the areas of --*-each)\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    int64_t v = 0;
    auto next = [&]() {
      if (i + 1 >= argc || !ParseCount(argv[i + 1], v)) {
        std::fputs(usage, stderr);
        std::exit(2);
      }
      ++i;
      return v;
    };
    if (arg == "--seed") o.seed = static_cast<uint64_t>(next());
    else if (arg == "--packets") o.packets = next();
    else if (arg == "--old-records") o.oldRecords = next();
    else if (arg == "--new-records") o.newRecords = next();
    else if (arg == "--areas") o.areas = static_cast<int>(next());
    else if (arg == "--one-big-area") o.oneBigArea = true;
    else if (arg == "--huge-post" || arg == "--hidden-post") {
      o.hiddenLines = arg == "--hidden-post";
      o.hugePostMb = next();
      o.packets = 1;
      o.oldRecords = 0;
      o.newRecords = 0;
    }
    else if (arg == "--night") {
      o.packets = 500;
      o.oldRecords = 20000;
      o.newRecords = 300;
    } else if (arg == "--prepost-each" || arg == "--post-each") {
      o.eachArea = arg == "--post-each" ? kelp::kPost : kelp::kPrePost;
      o.areas = kMostAreas;
      o.oldRecords = 0;
      o.newRecords = 0;
    }
    else if (arg == "--tags-each") {
      o.tagsEach = true;
      o.areas = kMostAreas;
      o.packets = 0;
      o.oldRecords = 0;
      o.newRecords = 0;
    }
    else if (arg == "--no-tags") o.noTags = true;
    else if (o.dir.empty() && !arg.empty() && arg[0] != '-') o.dir = arg;
    else {
      std::fputs(usage, stderr);
      std::exit(2);
    }
  }
  if (o.dir.empty() || o.areas < 2 || o.areas > kMostAreas) {
    std::fputs(usage, stderr);
    if (!o.dir.empty()) std::fprintf(stderr, "  --areas must be 2 to %d\n", kMostAreas);
    std::exit(2);
  }
  if (o.eachArea != 0) o.packets = o.areas - (o.eachArea == kelp::kPost ? 1 : 0);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  const Options o = ParseOptions(argc, argv);
  std::filesystem::create_directories(o.dir);

  // Separate streams per part, so that changing one count leaves the other
  // parts of the BBS as they were.
  std::mt19937_64 areaRng(o.seed * 4 + 0), packetRng(o.seed * 4 + 1), baseRng(o.seed * 4 + 2),
      nodeRng(o.seed * 4 + 3);
  std::mt19937_64 poolRng(o.seed);
  const std::string pool = MakeTextPool(poolRng);

  std::vector<AreaPlan> areas = PlanAreas(areaRng, o.areas, o.eachArea, o.tagsEach);
  SpreadRecords(baseRng, areas, o.oldRecords, o.oneBigArea, &AreaPlan::oldRecords);
  SpreadRecords(baseRng, areas, o.newRecords, o.oneBigArea, &AreaPlan::newRecords);

  WriteConfiguration(o, areas);
  WriteListFiles(o, areas);
  WriteNodeFiles(o, nodeRng);
  WriteDataFiles(o);
  const PacketCounts c = WriteLocalNet(o, packetRng, areas, pool);
  WriteBases(o, baseRng, areas, pool);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "gen_large_bbs: LOCAL.NET %lld bytes, %lld packets (%lld posts, %lld to deadmail; %lld e-mail, "
      "%lld with gateway address; %lld pre-posts; %lld data files; %lld over 30000 bytes); "
      "records %lld old + %lld new in %d areas%s; %.2f s\n",
      static_cast<long long>(c.bytes), static_cast<long long>(o.packets), static_cast<long long>(c.posts),
      static_cast<long long>(c.deadmail), static_cast<long long>(c.email), static_cast<long long>(c.gateway),
      static_cast<long long>(c.prePosts), static_cast<long long>(c.data), static_cast<long long>(c.overLong),
      static_cast<long long>(o.oldRecords), static_cast<long long>(o.newRecords), o.areas,
      o.oneBigArea ? " (all in area 2)" : "", seconds);
  return 0;
}
