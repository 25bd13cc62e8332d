#pragma once

namespace lumox {

// How the video decoder hands pictures on: OnFrameTiming just before each packet
// is decoded, OnFrameDecoded after each attempt (clearOnly after an error).
class FrameSink {
public:
    virtual void OnFrameTiming(float packetStamp) = 0;
    virtual void OnFrameDecoded(bool clearOnly, float packetStamp) = 0;
    virtual ~FrameSink() = default;
};

}  // namespace lumox
