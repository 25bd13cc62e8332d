#pragma once

// The command line and the commands lumox-host reads on standard input.
const char* hostUsage();
