#pragma once

#include <istream>
#include <string>

class HostSession;

// Commands of optional host features (the preview); false if not one of them.
bool extraCommand(HostSession& session, const std::string& command, std::istream& arguments);
