// The built-in network's network-data step (the part of WWIV's network2
// that keeps a node's files): the updates U passed on in LO.NET, now
// NetDir's local.net, replace their files whole; whatever else is there
// waits in kelpheld.net for the sysop.
//
// Order of writes: each update's file is written under a temporary name
// and renamed into place (a replacement done twice leaves the same file);
// the packets held land as one batch behind kelpdata.chk; then local.net
// is deleted, then the checkpoint. A run that finds the checkpoint with
// its batch landed only deletes local.net; otherwise it applies the file
// again from its first packet.
#pragma once

#include "run/run.h"

namespace kelp {

// Applies NetDir's local.net, if there is one, and deletes it. Main type 1
// minors 1 (bbslist.net), 2 (connect.net), 3 (subs.lst), 4 and 6
// (wwivnews.net), 7 (categ.net), 8 (networks.lst), 16 (binkp.net) and 9 (a
// named file), and type 9 (subs.lst); method 1's 146-byte head is dropped.
// A named file whose name is not 1 to 8 letters and digits, one that may
// not overwrite a file there, a method other than 0 and 1, and every other
// packet are held, each with a log line. True when bbslist.net or
// connect.net was replaced.
bool ApplyNetworkData(Run& run);

}  // namespace kelp
