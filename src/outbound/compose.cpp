// Composition of outbound message texts. The head is built in a string the
// caller keeps, since the bundle composes one per new message.
#include "outbound/compose.h"

#include <algorithm>
#include <cstdint>

#include "formats/numbers.h"

namespace kelp {
namespace {

void AppendTrimmed(std::string& out, const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  out.append(s, 0, n);
}

// Columns [from, from + count) of the text cut or blank-padded to `width`.
void AppendColumns(std::string& out, const std::string& s, size_t width, size_t from, size_t count) {
  const size_t have = std::min(s.size(), width);
  const size_t taken = from < have ? std::min(count, have - from) : 0;
  if (taken != 0) out.append(s, from, taken);
  out.append(count - taken, ' ');
}

void AppendDateLine(std::string& out, const MessageRecord& r) {
  AppendColumns(out, r.dateText, 16, 0, 10);
  out += ' ';
  AppendColumns(out, r.timeText, 5, 0, 5);
  out += "    ";
  AppendColumns(out, r.dateText, 16, 12, 4);
}

void AppendSenderLine(std::string& out, const Run& run, const MessageRecord& r) {
  AppendTrimmed(out, r.authorName);
  out += " #";
  AppendPlainDecimal(out, r.authorUser);
  out += " @";
  if (r.originSystem != run.host.localSystem) {
    AppendPlainDecimal(out, r.originSystem);
    out += " Halcyon Thru Gateway #2 @";
  }
  AppendPlainDecimal(out, run.host.netNode);
}

void AppendSenderAndDate(std::string& out, const Run& run, const MessageRecord& r) {
  AppendSenderLine(out, run, r);
  out += "\r\n";
  AppendDateLine(out, r);
  out += "\r\n";
}

void AppendLegacyHead(std::string& out, const Run& run, const MessageRecord& r) {
  const size_t start = out.size();
  AppendTrimmed(out, r.title);
  if (out.size() == start || out.back() != '\0') out += '\0';
  AppendSenderAndDate(out, run, r);
}

// An empty title would make WWIV read the sender line as the title.
void AppendFieldTitle(std::string& out, const std::string& title) {
  std::string t;
  AppendTrimmed(t, title);
  t.resize(std::min(t.size(), t.find('\0')));
  for (char& c : t)
    if (c == '\r' || c == '\n') c = ' ';
  out += t.empty() ? "(no title)" : t;
}

}  // namespace

void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head) {
  head.clear();
  AppendLegacyHead(head, run, r);
}

void ComposeNewPostHeadInto(const Run& run, const std::string& tag, const MessageRecord& r, std::string& head) {
  head.assign(tag);
  head += '\0';
  AppendFieldTitle(head, r.title);
  head += '\0';
  AppendSenderAndDate(head, run, r);
}

std::string AddresseeNameText(const MessageRecord& r) {
  std::string name = r.addresseeName.substr(0, r.addresseeName.find('\0'));
  std::string out;
  AppendTrimmed(out, name);
  return out;
}

void ComposeByNameHeadInto(const Run& run, const MessageRecord& r, std::string& head) {
  head = AddresseeNameText(r);
  head += '\0';
  AppendLegacyHead(head, run, r);
}

}  // namespace kelp
