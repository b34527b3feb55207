// ImportMessage: splitting the text into title, sender line, date line and
// body, filling the record, the gateway re-addressing.
#include "inbound/import.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/bytes.h"
#include "formats/numbers.h"
#include "formats/message_record.h"
#include "formats/node_list.h"
#include "formats/user_record.h"
#include "platform/dos_path.h"

namespace kelp {
namespace {

std::string_view Mid(std::string_view s, size_t from1, size_t count = std::string_view::npos) {
  if (from1 < 1 || from1 > s.size()) return {};
  return s.substr(from1 - 1, count);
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
  std::string name(kUserNameLength, ' ');
  if (user < 1) return name;
  users->ReadAt(UserNameStart(user) + 1, name.data(), name.size());  // bytes past the end stay blanks
  return name;
}

bool UserOnFile(int16_t user, DosFile& users) {
  return user >= 1 && users.Size() >= UserNameEnd(user);
}

std::vector<std::string> UserNames(Run& run, DosFile& users) {
  std::vector<std::string> names;
  for (int16_t k = 1; k < std::numeric_limits<int16_t>::max(); ++k) {
    const std::string n = AddresseeNameOf(run, k, &users);
    if (!UserOnFile(k, users)) break;  // past the file
    names.push_back(TakeText(reinterpret_cast<const uint8_t*>(n.data()), n.size()));
  }
  return names;
}

std::optional<int16_t> UserNamed(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (EqualsIgnoreAsciiCase(names[i], name)) return static_cast<int16_t>(i + 1);
  return std::nullopt;
}

int64_t FirstPieceLength(int64_t length) {
  constexpr int64_t kOnePieceMax = 12000;
  return length > kOnePieceMax ? length / 2 : length;
}

size_t TitleEnd(const TextPiece& first) {
  const size_t nul = first.find('\0', 0);
  return nul == TextPiece::npos ? 0 : nul + 1;
}

LeadingField LeadingFieldOf(const TextPiece& text) {
  const size_t nul = text.find('\0', 0);
  if (nul == TextPiece::npos) return {text.size(), text.size()};
  return {nul, nul + 1};
}

namespace {

constexpr size_t npos = TextPiece::npos;
constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// A piece read from its file is scanned this many bytes at a time.
constexpr size_t kStretch = size_t{64} << 10;
// Its longest copy (a gateway address's number text is no longer).
constexpr size_t kLongestCopy = size_t{1} << 20;

// The text of a number between `from` and `to`, as the number reader sees
// it: the blanks, tabs and line feeds it skips left out, and cut at the
// first byte that no number holds, so that a long run of blanks costs no
// memory.
std::string NumberText(const TextPiece& t, size_t from, size_t to) {
  std::string out;
  while (from < to && out.size() < kLongestCopy) {
    const std::string_view s = t.substr(from, std::min(to - from, kStretch));
    if (s.empty()) break;
    for (char c : s) {
      if (c == ' ' || c == '\t' || c == '\n') continue;
      if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e' || c == 'D' ||
            c == 'd'))
        return out;
      out += c;
    }
    from += s.size();
  }
  return out;
}

}  // namespace

std::string_view FilePiece::Stretch(size_t from, size_t n) const {
  if (from >= n_) return {};
  n = std::min(n, n_ - from);
  buf_.resize(n);
  if (file_.ReadAt(pos_ + static_cast<int64_t>(from), buf_.data(), n) != n)
    throw DosError(DosCode::kInputPastEndOfFile, "import read", "LOCAL.NET");
  return buf_;
}

template <class Hit>
size_t FilePiece::Scan(size_t from, size_t overlap, Hit hit) const {
  for (size_t at = from; at < n_;) {
    const std::string_view s = Stretch(at, kStretch);
    const size_t p = hit(s);
    if (p != npos) return at + p;
    if (at + s.size() >= n_) break;
    at += s.size() - overlap;
  }
  return npos;
}

size_t FilePiece::find(char c, size_t from) const {
  return Scan(from, 0, [c](std::string_view s) { return s.find(c); });
}

size_t FilePiece::find_first_of(std::string_view set, size_t from) const {
  return Scan(from, 0, [set](std::string_view s) { return s.find_first_of(set); });
}

size_t FilePiece::find(std::string_view needle, size_t from) const {
  if (needle.empty()) return from <= n_ ? from : npos;
  return Scan(from, needle.size() - 1, [needle](std::string_view s) { return s.find(needle); });
}

std::string_view FilePiece::substr(size_t from, size_t n) const { return Stretch(from, std::min(n, kLongestCopy)); }

namespace {

// E-mail to a user of this node: addressed to that user of userfile.dat;
// user 2 is the gateway, whose addressee the body names.
void AddressToUser(Run& run, const NetHeader& h, DosFile* users, ImportedMessage& out) {
  MessageRecord& rec = out.rec;
  rec.addresseeUser = h.toUser;
  rec.destSystem = run.host.localSystem;
  DosFile own;
  DosFile& file = users ? *users : own;
  rec.addresseeName = AddresseeNameOf(run, h.toUser, &file);
  out.toUnknownUser = !UserOnFile(h.toUser, file);
}

void TakeOrigin(Run& run, const NetHeader& h, MessageRecord& rec) {
  rec.authorUser = h.fromUser;
  rec.originSystem = OriginSystemOf(run, h.fromSystem);
  rec.originLabel.assign(run.IsLink() ? "WWIVLink @" : "WWIVnet @");
  // Today's network numbers nodes up to 65535: node 40000 is not "@25536".
  if (run.wwiv5)
    rec.originLabel += NodeText(h.fromSystem, NodeSpelling::kUnsigned);
  else
    AppendPlainDecimal(rec.originLabel, h.fromSystem);
  rec.originLabel.resize(16, ' ');  // cut or padded to its field
  rec.sentFlags = run.IsLink() ? kSentWwivLink : kSentWwivNet;
}

// The author's name from the sender line at `s`: up to its '#', else from
// its first letter up to the '@'; the network's analysis has a name of its
// own.
void TakeAuthor(Run& run, const NetHeader& h, const TextPiece& t, size_t s, MessageRecord& rec) {
  if (h.fromUser == -1) {
    PutField(rec.authorName, "Net Analysis", 16);
    rec.addresseeUser = 1;
    rec.destSystem = run.host.localSystem;
  }
  const size_t hash = t.find('#', s);
  if (hash != npos) {
    PutField(rec.authorName, t.substr(s, std::min<size_t>(hash - s, 16)), 16);
  } else if (h.fromUser != -1) {
    const size_t start = t.find_first_of(kLetters, s);
    if (start == npos) {
      PutField(rec.authorName, {}, 16);
    } else {
      const size_t at = t.find('@', start);
      PutField(rec.authorName, t.substr(start, std::min<size_t>((at == npos ? t.size() : at) - start, 16)), 16);
    }
  }
}

// The date and time from the date line after the sender line at `s`,
// whose CR is at `cr`; returns where the body starts.
size_t TakeDate(const TextPiece& t, size_t s, size_t cr, MessageRecord& rec) {
  const size_t n = t.size();
  // R starts past the sender line's CR and the byte after it (at S's
  // second byte when there is no CR).
  const size_t r = s + std::min((cr == npos ? 0 : cr - s + 1) + 1, n - s);
  const size_t dateEnd = t.find('\r', r);
  // Without a CR there is no date line: date and time stay blank and all of
  // the rest is body.
  std::string dateLine(dateEnd == npos ? std::string_view() : t.substr(r, std::min<size_t>(dateEnd - r, 24)));
  char date[16];
  const std::string_view day = Mid(dateLine, 1, 10), year = Mid(dateLine, 21, 4);
  day.copy(date, day.size());
  date[day.size()] = ' ';
  year.copy(date + day.size() + 1, year.size());
  PutField(rec.dateText, std::string_view(date, day.size() + 1 + year.size()), 16);
  PutField(rec.timeText, Mid(dateLine, 12, 5), 5);
  return dateEnd == npos ? r : dateEnd + 1;
}

// Mail to the gateway names its addressee in the body: "***user@system"
// ('&' for either: 1).
void ReAddressThroughGateway(Run& run, const TextPiece& t, size_t body, ImportedMessage& out) {
  MessageRecord& rec = out.rec;
  const size_t a = t.find("***", body);
  if (a == npos) return;
  const size_t q = t.find('@', a);
  if (q == npos) return;
  const bool ampersand = t.find('&', a + 3) < q;
  rec.addresseeUser = ampersand ? 1 : GatewayNumber(NumberText(t, a + 3, q), 9999);
  const std::string w(t.substr(q + 1, 4));
  int32_t system = w.find('&') != std::string::npos ? 1 : GatewayNumber(w, 29999);
  rec.destSystem = static_cast<int16_t>(system < -32768 ? 1 : system);
  rec.addresseeName.assign(16, ' ');
  out.toUnknownUser = false;  // it is for the gateway's addressee now
  ++run.totals.routed;
}

}  // namespace

void ImportMessage(Run& run, const NetHeader& h, const ImportInto& into, const TextPiece& t, ImportedMessage& out) {
  // The record is filled in place: its texts keep their room from message
  // to message.
  MessageRecord& rec = out.rec;
  ClearMessageRecord(rec);
  // The title runs up to and with the first NUL; S, the rest, starts after it.
  const size_t s = TitleEnd(t);
  PutField(rec.title, t.substr(0, std::min(s, kTitleBytes)), kTitleBytes);

  out.toUnknownUser = false;
  const bool toUs = into.area == 1 && h.toSystem == run.host.netNode;
  if (toUs) AddressToUser(run, h, into.users, out);
  TakeOrigin(run, h, rec);

  // One Print for the whole line where it fits the buffer: a packet's
  // console words cost more in the console's layers than in their bytes.
  char line[128];
  const std::string_view arrow = "--> ";
  if (arrow.size() + into.basePath.size() + 1 <= sizeof line) {
    std::memcpy(line, arrow.data(), arrow.size());
    std::memcpy(line + arrow.size(), into.basePath.data(), into.basePath.size());
    line[arrow.size() + into.basePath.size()] = '\n';
    run.dos.Print(std::string_view(line, arrow.size() + into.basePath.size() + 1));
  } else {
    run.dos.Print(arrow);
    PrintLine(run.dos, into.basePath);
  }

  const size_t cr = t.find('\r', s);
  TakeAuthor(run, h, t, s, rec);
  const size_t body = TakeDate(t, s, cr, rec);
  if (toUs && h.toUser == 2) ReAddressThroughGateway(run, t, body, out);

  ++run.totals.imported;
  out.bodyOffset = body;
}

namespace {
// Hidden lines left out of one body at most; any after them stay in it, so
// that a body of nothing but hidden lines costs bounded memory.
constexpr int kMaxHiddenLines = 4096;
}  // namespace

std::vector<std::pair<int64_t, int64_t>> BodyStretchesKept(bool wwiv5, const TextPiece& t, int64_t pos, int64_t n) {
  if (!wwiv5 || n == 0) return {{pos, n}};
  std::vector<std::pair<int64_t, int64_t>> kept;
  const auto keep = [&](size_t from, size_t to) {
    if (to > from) kept.emplace_back(pos + static_cast<int64_t>(from), static_cast<int64_t>(to - from));
  };
  // Found by one scan for the next hidden line, not line by line: a body
  // read from the file would cost a read of its own for every line.
  const std::string_view mark("\x04" "0", 2);
  size_t from = 0;  // the start of the bytes not yet kept or left out
  size_t hidden = t.substr(0, 2) == mark ? 0 : TextPiece::npos;
  for (int left = 0; left < kMaxHiddenLines; ++left) {
    if (hidden == TextPiece::npos) {
      const size_t lf = t.find(std::string_view("\n\x04" "0", 3), from);
      if (lf == TextPiece::npos) break;
      hidden = lf + 1;
    }
    keep(from, hidden);
    const size_t lf = t.find('\n', hidden);
    if (lf == TextPiece::npos) return kept;
    from = lf + 1;
    hidden = t.substr(from, 2) == mark ? from : TextPiece::npos;
  }
  keep(from, static_cast<size_t>(n));
  return kept;
}

}  // namespace kelp
