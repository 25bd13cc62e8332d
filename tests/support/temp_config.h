#pragma once

#include <string>

namespace lumox::test {

// A new directory "<prefix>-XXXXXX" in $TMPDIR (default /tmp), made with
// mkdtemp; empty when it cannot be made.
std::string makeTemporaryDirectory(const std::string& prefix);

// Points XDG_CONFIG_HOME at a fresh temporary directory for the lifetime of the
// object, so the failure record and other settings never leak between tests.
// The directory and everything in it are removed at the end.
class TempConfigHome {
public:
    TempConfigHome();
    ~TempConfigHome();
    TempConfigHome(const TempConfigHome&) = delete;
    TempConfigHome& operator=(const TempConfigHome&) = delete;
    const std::string& path() const { return path_; }
    // The file that holds the failure record value.
    std::string failureRecordFile() const { return path_ + "/Lumox/webcam/erd"; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};

}  // namespace lumox::test
