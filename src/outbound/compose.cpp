// Composition of outbound message texts. The head is built in a string the
// caller keeps, since the bundle composes one per new message.
#include "outbound/compose.h"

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
  for (size_t i = from; i < from + count; ++i) out += i < s.size() && i < width ? s[i] : ' ';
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

}  // namespace

void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head) {
  head.clear();
  AppendTrimmed(head, r.title);
  if (head.empty() || head.back() != '\0') head += '\0';
  AppendSenderLine(head, run, r);
  head += "\r\n";
  AppendDateLine(head, r);
  head += "\r\n";
}

}  // namespace kelp
