#include "extra_commands.h"

bool extraCommand(HostSession&, const std::string&, std::istream&) { return false; }
