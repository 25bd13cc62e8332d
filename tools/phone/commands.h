#pragma once

// Commands read from standard input, one per line, turned into messages for
// the connected engines (see README.md).

#include <optional>
#include <string>
#include <vector>

#include "messages.h"

namespace lumox::phone {

struct Command {
    enum class Kind { kSend, kRename, kClose, kQuit } kind = Kind::kSend;
    Bytes message;     // kSend, kRename (the new PhoneInfo is built by the caller)
    std::string name;  // kRename
};

// nullopt with `error` set for a line that is not a command.
std::optional<Command> parseCommand(const std::string& line, bool hevc, const std::vector<VideoFormat>& formats,
                                    std::string& error);

}  // namespace lumox::phone
