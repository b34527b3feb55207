// Composition of outbound message texts. The head is built in a string the
// caller keeps, since the bundle composes one per new message: written
// through a cursor into room sized from the record's fields, as piece by
// piece appends cost more than the rest of a packet's composing.
#include "outbound/compose.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace kelp {
namespace {

// The longest a number of the head takes (20 digits, no sign: the head's
// numbers are written as their magnitude).
constexpr size_t kNumberRoom = 20;
constexpr std::string_view kGateway = " Halcyon Thru Gateway #2 @";
constexpr std::string_view kNoTitle = "(no title)";
// The sender and date lines, but for the author's name: " #", three
// numbers, " @", the gateway text, CR LF; the 24 columns of the date line
// and CR LF.
constexpr size_t kSenderAndDateRoom = 2 + 3 * kNumberRoom + 2 + kGateway.size() + 2 + 24 + 2;

std::string_view Trimmed(std::string_view s) {
  // The record's texts come blank-padded to their fields' widths: the
  // blanks are passed eight at a time, as a byte at a time they were a
  // good part of composing a head.
  constexpr uint64_t kEightBlanks = 0x2020202020202020u;
  size_t n = s.size();
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + n - 8, 8);
    if (w != kEightBlanks) break;
    n -= 8;
  }
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

// Writes into `out` past its present end, into room taken up front; Done()
// cuts `out` to what was written.
class HeadCursor {
 public:
  HeadCursor(std::string& out, size_t room) : out_(out), at_(out.size()) { out.resize(at_ + room); }
  void Put(std::string_view s) {
    if (!s.empty()) std::memcpy(out_.data() + at_, s.data(), s.size());
    at_ += s.size();
  }
  void Put(char c) { out_[at_++] = c; }
  void Blanks(size_t n) {
    std::memset(out_.data() + at_, ' ', n);
    at_ += n;
  }
  void Number(int64_t v) {
    const uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char* p = out_.data() + at_;
    at_ += static_cast<size_t>(std::to_chars(p, p + kNumberRoom, u).ptr - p);
  }
  // Columns [from, from + count) of the text cut or blank-padded to `width`.
  void Columns(std::string_view s, size_t width, size_t from, size_t count) {
    const size_t have = std::min(s.size(), width);
    const size_t taken = from < have ? std::min(count, have - from) : 0;
    Put(s.substr(from < have ? from : 0, taken));
    Blanks(count - taken);
  }
  size_t Size() const { return at_; }
  char Back() const { return out_[at_ - 1]; }
  void Done() { out_.resize(at_); }

 private:
  std::string& out_;
  size_t at_;
};

void PutSenderAndDate(HeadCursor& c, const Run& run, const MessageRecord& r) {
  c.Put(Trimmed(r.authorName));
  c.Put(" #");
  c.Number(r.authorUser);
  c.Put(" @");
  if (r.originSystem != run.host.localSystem) {
    c.Number(r.originSystem);
    c.Put(kGateway);
  }
  c.Number(run.host.netNode);
  c.Put("\r\n");
  c.Columns(r.dateText, 16, 0, 10);
  c.Put(' ');
  c.Columns(r.timeText, 5, 0, 5);
  c.Put("    ");
  c.Columns(r.dateText, 16, 12, 4);
  c.Put("\r\n");
}

size_t LegacyRoom(const MessageRecord& r) { return r.title.size() + 1 + r.authorName.size() + kSenderAndDateRoom; }

void PutLegacyHead(HeadCursor& c, const Run& run, const MessageRecord& r) {
  const size_t start = c.Size();
  c.Put(Trimmed(r.title));
  if (c.Size() == start || c.Back() != '\0') c.Put('\0');
  PutSenderAndDate(c, run, r);
}

// An empty title would make WWIV read the sender line as the title.
void PutFieldTitle(HeadCursor& c, const std::string& title) {
  std::string_view t = Trimmed(title);
  t = t.substr(0, t.find('\0'));
  if (t.empty()) {
    c.Put(kNoTitle);
    return;
  }
  for (char ch : t) c.Put(ch == '\r' || ch == '\n' ? ' ' : ch);
}

std::string_view AddresseeName(const MessageRecord& r) {
  const std::string_view name = r.addresseeName;
  return Trimmed(name.substr(0, name.find('\0')));
}

}  // namespace

void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head) {
  head.clear();
  HeadCursor c(head, LegacyRoom(r));
  PutLegacyHead(c, run, r);
  c.Done();
}

void ComposeNewPostHeadInto(const Run& run, const std::string& tag, const MessageRecord& r, std::string& head) {
  head.clear();
  HeadCursor c(head, tag.size() + 1 + std::max(r.title.size(), kNoTitle.size()) + 1 + r.authorName.size() +
                         kSenderAndDateRoom);
  c.Put(tag);
  c.Put('\0');
  PutFieldTitle(c, r.title);
  c.Put('\0');
  PutSenderAndDate(c, run, r);
  c.Done();
}

std::string AddresseeNameText(const MessageRecord& r) { return std::string(AddresseeName(r)); }

void ComposeByNameHeadInto(const Run& run, const MessageRecord& r, std::string& head) {
  head.clear();
  HeadCursor c(head, r.addresseeName.size() + 1 + LegacyRoom(r));
  c.Put(AddresseeName(r));
  c.Put('\0');
  PutLegacyHead(c, run, r);
  c.Done();
}

}  // namespace kelp
