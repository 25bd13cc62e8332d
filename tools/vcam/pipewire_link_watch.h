#pragma once

#include <cstdint>
#include <functional>
#include <memory>

struct pw_core;

namespace lumox::vcam {

// Follows the daemon's registry for the links out of one node and calls
// `lastGone` when the last of them is removed: the consumer has left for
// good (a consumer that only pauses keeps its link). Created with the loop
// locked and destroyed with the loop stopped, like the node it watches;
// `nodeId` and `lastGone` run on the loop thread.
class PipeWireLinkWatch {
public:
    static std::unique_ptr<PipeWireLinkWatch> start(pw_core* core, std::function<std::uint32_t()> nodeId,
                                                    std::function<void()> lastGone);
    ~PipeWireLinkWatch();

    PipeWireLinkWatch(const PipeWireLinkWatch&) = delete;
    PipeWireLinkWatch& operator=(const PipeWireLinkWatch&) = delete;

    struct State;

private:
    explicit PipeWireLinkWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumox::vcam
