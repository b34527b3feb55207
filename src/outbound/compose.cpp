// Composition of outbound message texts.
#include "outbound/compose.h"

#include "control/numbers.h"

namespace kelp {
namespace {

std::string TrimBlanks(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

}  // namespace

std::string ComposeDateLine(const MessageRecord& r) {
  std::string date = FitField(r.dateText, 16);
  return date.substr(0, 10) + " " + FitField(r.timeText, 5) + "    " + date.substr(12, 4);
}

std::string ComposeSenderLine(const Run& run, const MessageRecord& r) {
  std::string line = TrimBlanks(r.authorName) + " #" + PlainDecimal(r.authorUser) + " @";
  if (r.originSystem == run.host.localSystem) return line + PlainDecimal(run.host.netNode);
  return line + PlainDecimal(r.originSystem) + " Halcyon Thru Gateway #2 @" + PlainDecimal(run.host.netNode);
}

std::string ComposeHead(const Run& run, const MessageRecord& r) {
  std::string head = TrimBlanks(r.title);
  if (head.empty() || head.back() != '\0') head += '\0';
  head += ComposeSenderLine(run, r);
  head += "\r\n";
  head += ComposeDateLine(r);
  head += "\r\n";
  return head;
}

}  // namespace kelp
