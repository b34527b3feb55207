// Packet composition for the outbound scan: the head of a message's text
// (title, sender line, date line).
#pragma once

#include <string>

#include "run/run.h"
#include "formats/message_record.h"
#include "formats/net_header.h"

namespace kelp {

// Into `head` (its room is kept from message to message): the title with
// exactly one NUL, the sender line (local form, or the through-gateway form
// for messages written on another system) CR LF, and the date line from the
// dateText and timeText columns (24 characters) CR LF.
void ComposeHeadInto(const Run& run, const MessageRecord& r, std::string& head);

}  // namespace kelp
