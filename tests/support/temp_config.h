#pragma once

#include <string>

namespace lumox::test {

// Points XDG_CONFIG_HOME at a fresh temporary directory for the lifetime of the
// object, so the failure record and other settings never leak between tests.
class TempConfigHome {
public:
    TempConfigHome();
    ~TempConfigHome();
    const std::string& path() const { return path_; }
    // The file that holds the failure record value.
    std::string failureRecordFile() const { return path_ + "/Lumox/webcam/erd"; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace lumox::test
