// ImportMessage: splitting the text into title, sender line, date line and
// body, filling the record, the gateway re-addressing.
#include "inbound/import.h"

#include <cmath>
#include <limits>

#include "formats/numbers.h"
#include "formats/message_record.h"

namespace kelp {
namespace {

constexpr int64_t kUserRecordSize = 370;
constexpr int64_t kUserNameOffset = 16;

// 1-based position of the first `c` in s, 0 when there is none.
size_t Pos(std::string_view s, char c, size_t from = 0) {
  size_t p = s.find(c, from);
  return p == std::string_view::npos ? 0 : p + 1;
}

std::string_view Mid(std::string_view s, size_t from1, size_t count = std::string_view::npos) {
  if (from1 < 1 || from1 > s.size()) return {};
  return s.substr(from1 - 1, count);
}

bool IsLetter(char c) {
  char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return u >= 'A' && u <= 'Z';
}

// BBS numbering: WWIVnet node n is n + 10000, WWIVLink node n is -n; a
// number that does not fit the 16-bit field gives 0.
int16_t OriginSystemOf(Run& run, int16_t fromSystem) {
  int32_t v = run.IsLink() ? -static_cast<int32_t>(fromSystem) : fromSystem + 10000;
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) return 0;
  return static_cast<int16_t>(v);
}

// A gateway address number, kept in single precision as the address reader
// does; above `limit` (or below the 32-bit range) it becomes 1.
int32_t GatewayNumber(std::string_view text, double limit) {
  float v = static_cast<float>(ReadNumber(text));
  if (v > limit || v < -2147483648.0f) return 1;
  return static_cast<int32_t>(RoundHalfEven(v));
}

}  // namespace

std::string AddresseeNameOf(Run& run, int16_t user, DosFile* users) {
  DosFile own;
  if (!users) users = &own;
  if (!users->is_open()) {
    *users = DosFile(run.dos, run.host.dataDir + "userfile.dat", OpenMode::kReadWrite);
    users->EnableReadAhead(64 * 1024);
  }
  std::string name(16, ' ');
  if (user < 1) return name;
  int64_t pos = (user - 1) * kUserRecordSize + kUserNameOffset + 1;
  users->ReadAt(pos, name.data(), name.size());  // bytes past the end stay blanks
  return name;
}

void ImportMessage(Run& run, const NetHeader& h, int areaIndex, const std::string& basePath,
                   std::string_view firstPiece, DosFile* users, ImportedMessage& out) {
  std::string_view s = firstPiece;

  // The record is filled in place: its texts keep their room from message
  // to message.
  MessageRecord& rec = out.rec;
  ClearMessageRecord(rec);
  size_t z = Pos(s, '\0');
  PutField(rec.title, s.substr(0, z), 64);
  s = s.substr(z);

  bool gateway = false;
  if (areaIndex == 1 && h.toSystem == run.host.netNode) {
    gateway = h.toUser == 2;
    rec.addresseeUser = h.toUser;
    rec.destSystem = run.host.localSystem;
    rec.addresseeName = AddresseeNameOf(run, h.toUser, users);
  }
  rec.authorUser = h.fromUser;
  rec.originSystem = OriginSystemOf(run, h.fromSystem);
  rec.originLabel.assign(run.IsLink() ? "WWIVLink @" : "WWIVnet @");
  AppendPlainDecimal(rec.originLabel, h.fromSystem);
  rec.originLabel.resize(16, ' ');  // cut or padded to its field
  rec.sentFlags = run.IsLink() ? kSentWwivLink : kSentWwivNet;

  run.dos.Print("--> ");
  PrintLine(run.dos, basePath);

  if (h.fromUser == -1) {
    PutField(rec.authorName, "Net Analysis", 16);
    rec.addresseeUser = 1;
    rec.destSystem = run.host.localSystem;
  }

  size_t c = Pos(s, '\r');
  size_t hash = Pos(s, '#');
  if (hash != 0) {
    PutField(rec.authorName, s.substr(0, hash - 1), 16);
  } else if (h.fromUser != -1) {
    size_t i = 1;
    while (i <= s.size() && !IsLetter(s[i - 1])) ++i;
    size_t start = i;
    while (i <= s.size() && s[i - 1] != '@') ++i;
    PutField(rec.authorName, Mid(s, start, i - start), 16);
  }

  // Past the sender line's CR and the byte after it.
  std::string_view r = s.substr(std::min(c + 1, s.size()));
  size_t d = Pos(r, '\r');
  // Without a CR there is no date line: date and time stay blank and all of
  // the rest is body.
  std::string_view dateLine = d == 0 ? std::string_view() : r.substr(0, d - 1);
  {
    char date[16];
    const std::string_view day = Mid(dateLine, 1, 10), year = Mid(dateLine, 21, 4);
    day.copy(date, day.size());
    date[day.size()] = ' ';
    year.copy(date + day.size() + 1, year.size());
    PutField(rec.dateText, std::string_view(date, day.size() + 1 + year.size()), 16);
  }
  PutField(rec.timeText, Mid(dateLine, 12, 5), 5);
  std::string_view body = r.substr(d);

  if (gateway) {
    size_t a = body.find("***");
    if (a != std::string_view::npos) {
      size_t q = body.find('@', a);
      if (q != std::string_view::npos) {
        std::string_view u = body.substr(a + 3, q - (a + 3));
        rec.addresseeUser = u.find('&') != std::string_view::npos ? 1 : GatewayNumber(u, 9999);
        std::string_view w = body.substr(q + 1, 4);
        int32_t system = w.find('&') != std::string_view::npos ? 1 : GatewayNumber(w, 29999);
        rec.destSystem = static_cast<int16_t>(system < -32768 ? 1 : system);
        rec.addresseeName.assign(16, ' ');
        ++run.totals.routed;
      }
    }
  }

  ++run.totals.imported;
  out.bodyHead = body;
}

}  // namespace kelp
