#pragma once

#include <string>

// The failure record the engine keeps on Linux: the value "erd" of its
// settings key, a file under $XDG_CONFIG_HOME/Lumox/webcam/ (default
// ~/.config) whose first line is the value's type.
std::string failureRecordPath();

// Reads the record. True with the text ("we:s:81"), or with an empty text
// when there is none; false with the reason when the file cannot be read or
// is not a string value.
bool readFailureRecord(std::string& record, std::string& error);
