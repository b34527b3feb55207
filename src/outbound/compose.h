// Packet composition for the outbound scan: the head of a message's text
// (title, sender line, date line) and the packet header.
#pragma once

#include <string>

#include "run/run.h"
#include "formats/message_record.h"
#include "formats/net_header.h"

namespace kelp {

// Title with exactly one NUL, sender line CR LF, date line CR LF.
std::string ComposeHead(const Run& run, const MessageRecord& r);
// The same into `head` (its room is kept from message to message).
void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head);

// The date line from dateText and timeText columns (24 characters).
std::string ComposeDateLine(const MessageRecord& r);

// The sender line: local form, or the through-gateway form for messages
// written on another system.
std::string ComposeSenderLine(const Run& run, const MessageRecord& r);

}  // namespace kelp
