// The built-in network's upkeep of contact.net, as WWIV's network1 and
// network3 keep it, so that WWIV's tools sharing NetDir see the contacts.
// Each change replaces the file whole through a batch behind kelpcont.chk:
// a stop at any point leaves the old file or the new one.
#pragma once

#include "run/run.h"

namespace kelp {

// After routing (network1's part): each record's bytes waiting set to the
// size of s<node>.net (0 without one), and the records of nodes that
// BBSDATA.NET lacks dropped. Without a route table nothing changes.
void UpdateContactsAfterRouting(Run& run);

// With the route table (network3's part): a record, all zeros but the
// node, for each CALLOUT.NET node that has none, after the records there
// are, in ascending order of nodes.
void AddCalloutContacts(Run& run);

}  // namespace kelp
