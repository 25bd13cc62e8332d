#pragma once

#include <istream>
#include <string>

class HostSession;

// Commands of optional host features (the preview); false if not one of
// them. A bad one sets error (what was wrong and the command's form).
bool extraCommand(HostSession& session, const std::string& command, std::istream& arguments, std::string& error);
