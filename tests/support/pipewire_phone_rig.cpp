/*
 * Builds the whole picture path in the constructor, each stage waiting for the one before: daemon,
 * virtual camera, phone, engine, then the first pictures. A stage that fails sets problem_ and
 * returns, leaving the later pointers null, so vcam() and host() may be used only when problem()
 * is empty. Members are destroyed in reverse, the engine first and the daemon last.
 */
#include "pipewire_phone_rig.h"

#include <chrono>

namespace lumox::test {
namespace {

using namespace std::chrono_literals;

constexpr int kStreaming = 3;
constexpr int kFramesFirst = 3;
constexpr int kFrameWaitMs = 5000;

}  // namespace

PipeWirePhoneRig::PipeWirePhoneRig(const std::string& size, int format,
                                   const std::vector<std::string>& phoneArguments, const std::string& sessionBus)
    : daemon_(sessionBus) {
    if (!daemon_.problem().empty()) {
        problem_ = daemon_.problem();
        return;
    }
    vcam_ = std::make_unique<VcamProcess>(std::vector<std::string>{"--pipewire", "on", "--open", size, "--format",
                                                                   std::to_string(format), "--no-audio-lines"});
    if (!vcam_->ready()) {
        problem_ = "lumox-vcam did not start";
        return;
    }
    // Port 0 lets the system choose free ports. The real numbers are known only after
    // waitListening, which is why the engine gets its device later. The caller's arguments come
    // last.
    std::vector<std::string> arguments{
        "--bind",      "127.0.0.1", "--control-port", "0",
        "--info-port", "0",         "--id",           "3c000000112233445566778899aabbcc",
        "--formats",   size + "@30"};
    arguments.insert(arguments.end(), phoneArguments.begin(), phoneArguments.end());
    phone_ = std::make_unique<PhoneProcess>(arguments);
    if (!phone_->waitListening()) {
        problem_ = "lumox-phone is not listening";
        return;
    }
    host_ = std::make_unique<EngineHost>();
    if (!host_->loaded()) {
        problem_ = "engine library not loaded";
        return;
    }
    host_->addAdbDevice("CAM1", phone_->infoPort(), phone_->controlPort());
    host_->start(1);
    if (host_->open() != 0) {
        problem_ = "EOpen failed";
        return;
    }
    // "640x480" becomes "encoding 640 480", matched as the start of a line.
    const std::string encoding =
        "encoding " + size.substr(0, size.find('x')) + " " + size.substr(size.find('x') + 1);
    if (!phone_->waitForLine(encoding, 30s) ||
        !host_->waitUntil([](const auto& s) { return s.sawState(0, kStreaming); }, 20s)) {
        problem_ = "the phone did not stream";
        return;
    }
    // The engine writes decoded pictures (not the placeholder) by now.
    vcam_->skipSeen();
    // Each frame has its own time limit, so this loop can take up to 3 × 5 s.
    for (int i = 0; i < kFramesFirst; ++i)
        if (vcam_->waitFor("frame index=0", kFrameWaitMs).empty()) {
            problem_ = "the engine wrote no frames";
            return;
        }
}

}  // namespace lumox::test
