/*
 * The three base subcommands here print nothing and return 0, which is kToolOk.
 */
#include "tool/tool.h"
namespace kelp::tool {
int BaseCheck(const Output&, const BaseOptions&) { return 0; }
int BasePending(const Output&, const BaseOptions&) { return 0; }
int BaseDump(const Output&, const BaseOptions&) { return 0; }
}
