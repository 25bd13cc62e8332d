#pragma once

namespace lumox {

// How the video decoder hands pictures on: OnFrameTiming just before each packet
// is decoded, OnFrameDecoded after each attempt (clearOnly after an error).
// Just before OnFrameDecoded, OnPacketsWaiting says whether more packets are
// queued behind this one (a sink may then hand the picture on instead of
// writing it at once); by default it is ignored.
class FrameSink {
public:
    virtual void OnFrameTiming(float packetStamp) = 0;
    virtual void OnPacketsWaiting(bool) {}
    virtual void OnFrameDecoded(bool clearOnly, float packetStamp) = 0;
    virtual ~FrameSink() = default;
};

}  // namespace lumox
