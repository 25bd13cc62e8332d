/*
 * Pairs tags and numbers with their meanings as compile-time constants, so that a stored record
 * can be traced back to one kind of failure. Failing code hands a point to RecordFailure, which
 * uses its tag and number, or first extends the tag with details and passes both itself. kAll
 * repeats the points as an array, and eachNumberOnce compares its entries in pairs through
 * sameFamily during compilation. A new point therefore needs two edits, its constant and its entry
 * in kAll; without the second the check does not see it.
 */
#pragma once

// Every failure point the engine records, with what it means: the record is
// "we:<tag>:<number>" (failure_record.h). A tag that ends in '.' or is
// followed by details ("so.12.3", "s.C0E2D0") is the point's tag with the
// numbers of that failure after it. Each (tag, number) has one meaning; the
// check at the end of this file keeps it so, and a tree test keeps bare
// numbers out of the calls that record.

#include <cstddef>
#include <cstdint>

namespace lumox {

// An aggregate filled in the order tag, number, meaning. Its pointers refer to string literals
// here, which live as long as the program, so the copies in kAll share the texts and nothing has
// to own them.
struct FailurePoint {
    const char* tag;
    // Unique only together with the part of the tag before the dot: 109 means a TCP socket under
    // "so" and the adb watcher under "mc".
    std::int32_t number;
    // RecordFailure does not store this, so rewording it leaves records as they are, while a
    // changed tag or number makes an older record point elsewhere or nowhere.
    const char* meaning;
};

namespace failure {

// Instances, exports and the control thread ("qc").
inline constexpr FailurePoint kAddressWatch{"qc", 75,
                                            "arming the IP address change notification failed (instance 0)"};
inline constexpr FailurePoint kControlThreadNotStarted{"qc", 90,
                                                       "the instance's control thread could not be started"};
inline constexpr FailurePoint kExportThrew{"qc", 91, "an export met an exception"};
inline constexpr FailurePoint kControlPassThrew{"qc", 92, "a pass of the control thread threw"};
// RecordFailure given the point itself adds no details and would store "we:qc.:247". The length
// and type get into the record only when the caller builds the tag: FailureTag("qc.") << 12 << "."
// << 3 gives "we:qc.12.3:247".
inline constexpr FailurePoint kShortMessage{"qc.", 247, "a message too short for its type's layout (length, type)"};
inline constexpr FailurePoint kHelloFlood{"qc", 248, "a connection ended for a flood of hellos"};
inline constexpr FailurePoint kStreamNotStarted{"qc", 249,
                                                "a phone did not start to stream in time after the request"};
inline constexpr FailurePoint kUnsupportedOutputFormat{"qc", 812, "the camera asks for a pixel format not written"};
inline constexpr FailurePoint kMessageHandlingThrew{"qc", 813, "handling a received message met an exception"};

// Memory ("ob").
inline constexpr FailurePoint kDecodedFrameAllocation{"ob", 16, "a frame of the decoded-frame pair"};
inline constexpr FailurePoint kOutputSlotsMissing{"ob", 181,
                                                  "the in-process frame slots or the audio block at open"};

// Discovery ("mc").
inline constexpr FailurePoint kAdbPipe{"mc", 89, "the pipe for adb's output could not be made"};
// AdbBridge::RunAdb appends the system's error to the tag, so error 2 is stored as "we:mc.2:106".
// The dot keeps the detail out of the family, so 106 stays taken in "mc" whatever the error is.
inline constexpr FailurePoint kAdbStart{"mc.", 106, "adb could not be started (the system's error)"};
inline constexpr FailurePoint kAdbWatcherNotStarted{"mc", 107, "the adb watcher thread could not be started"};
inline constexpr FailurePoint kUsbmuxWatcherNotStarted{"mc", 108, "the usbmuxd watcher thread could not be started"};
// Used for the watcher's set-up, for its passes and for the closing kill-server command, so the
// record does not tell which of them threw. A throw during set-up ends the watching; one in a pass
// does not.
inline constexpr FailurePoint kAdbWatcherThrew{"mc", 109, "the adb watcher's work threw"};
inline constexpr FailurePoint kUsbmuxWatcherThrew{"mc", 110, "a pass of the usbmuxd watcher threw"};
inline constexpr FailurePoint kUsbmuxEventDropped{"mc", 111, "a usbmuxd device event could not be kept"};
inline constexpr FailurePoint kBeaconBindIpv4{"mc", 119, "the IPv4 beacon socket could not be bound"};
inline constexpr FailurePoint kBeaconBindIpv6{"mc", 181, "the IPv6 beacon socket could not be bound"};
inline constexpr FailurePoint kBonjourShortName{"mc", 489, "a Bonjour service name shorter than 32 characters"};
inline constexpr FailurePoint kDiscoveryNotStarted{"mc", 490, "the network discovery thread could not be started"};
inline constexpr FailurePoint kDiscoveryThrew{"mc", 491, "network discovery's work threw"};
inline constexpr FailurePoint kDnsCompletionThrew{"mc", 492, "a system DNS-SD completion's work threw"};
inline constexpr FailurePoint kDnsapiShortName{"mc", 564,
                                               "a system DNS-SD instance name shorter than 32 characters"};
inline constexpr FailurePoint kDnsapiBrowseStatus{"mc", 682, "the system DNS-SD browse reported a failure"};
// The letters behind the dot make no family of their own: sameFamily stops at the dot and sees
// "mc". 700 is therefore taken for "mc" and "mc." as well, though kDriverLost can have it under
// "s".
inline constexpr FailurePoint kDnsapiResolve{"mc.gle", 700, "a system DNS-SD resolve did not start (the error)"};

// Links ("so": TCP, "ub": usbmuxd).
inline constexpr FailurePoint kSocketCreate{"so", 104, "the TCP socket could not be made"};
inline constexpr FailurePoint kSocketConfigure{"so", 109, "the TCP socket could not be configured"};
inline constexpr FailurePoint kLinkReceiveBuffer{"so", 122, "a TCP link's receive buffer could not be allocated"};
inline constexpr FailurePoint kLinkThreadNotStarted{"so", 123,
                                                    "a TCP link's connection thread could not be started"};
inline constexpr FailurePoint kLinkThreadThrew{"so", 124, "a TCP link's connection thread's work threw"};
// Together with kSendTooMuch this covers the counts that are no progress for a send: with 10 bytes
// left, 1 to 10 is progress, 0 belongs here and 11 belongs to the next point.
inline constexpr FailurePoint kSendZero{"so", 159, "send returned 0 bytes"};
inline constexpr FailurePoint kSendTooMuch{"so", 165, "send reported more bytes than were left"};
inline constexpr FailurePoint kLinkTooLong{"so.", 211, "a message longer than the receive buffer (and counters)"};
inline constexpr FailurePoint kLinkWait{"so.", 219, "waiting for incoming data failed (the socket error)"};
inline constexpr FailurePoint kLinkUnframable{"so.", 239, "a header shorter than itself (length, type)"};
inline constexpr FailurePoint kUsbmuxTooLong{"ub.", 303, "a usbmuxd link header over 4,000,000 bytes"};
inline constexpr FailurePoint kUsbmuxThreadNotStarted{"ub", 304, "a usbmuxd link's receive thread could not start"};
inline constexpr FailurePoint kUsbmuxReceiveBuffer{"ub", 305, "a usbmuxd link's receive buffer could not be had"};
inline constexpr FailurePoint kUsbmuxThreadThrew{"ub", 308, "a usbmuxd link's receive thread's work threw"};

// Decoding ("sd").
inline constexpr FailurePoint kNoHardwareConfig{"sd", 34, "hardware decoding asked for, but the codec offers none"};
inline constexpr FailurePoint kRingAllocation{"sd", 41, "the decoder's packet ring or its entry queue"};
inline constexpr FailurePoint kCodecContextAllocation{"sd", 42, "the decoder's codec context"};
inline constexpr FailurePoint kPacketAllocation{"sd", 43, "the decoder's packet or its buffer"};
inline constexpr FailurePoint kSpareFrameAllocation{"sd", 44, "the decoder's spare frame"};
inline constexpr FailurePoint kDecoderThreadNotStarted{"sd", 45, "the decoding thread could not be started"};
inline constexpr FailurePoint kOpusDecoderNotMade{"sd", 46, "the instance's Opus decoder could not be made"};
inline constexpr FailurePoint kDecodeThrew{"sd", 47, "decoding a packet threw; the packet is dropped"};
inline constexpr FailurePoint kVideoDecoderAllocation{"sd", 48, "the video decoder's own objects could not be had"};
inline constexpr FailurePoint kPayloadTooLarge{"sd.L", 153, "a video payload larger than the free input bytes"};
// The results of handing over a packet have a number each because they share the tag "sd"; with a
// single number the record could not tell a decoder that would block from one that rejects the
// packet.
inline constexpr FailurePoint kSendPacketAgain{"sd", 202, "handing a packet to the decoder: would block"};
inline constexpr FailurePoint kSendPacketEnd{"sd", 204, "handing a packet to the decoder: end of stream"};
inline constexpr FailurePoint kSendPacketInvalid{"sd", 206, "handing a packet to the decoder: invalid argument"};
inline constexpr FailurePoint kSendPacketMemory{"sd", 208, "handing a packet to the decoder: out of memory"};
inline constexpr FailurePoint kSendPacketOther{"sd", 212, "handing a packet to the decoder: another error"};
inline constexpr FailurePoint kReceiveFrameEnd{"sd", 228, "taking a frame from the decoder: end of stream"};
inline constexpr FailurePoint kReceiveFrameInvalid{"sd", 230, "taking a frame from the decoder: invalid argument"};
inline constexpr FailurePoint kReceiveFrameOther{"sd", 232, "taking a frame from the decoder: another error"};

// Output ("s"; "s.C<index>E<error>D0" for a device that could not be opened).
inline constexpr FailurePoint kEnumerateDevices{"s", 81, "enumerating the capture devices failed"};
// Refused and missing are kept apart for the mutex and the event: 193 and 194 mean that an object
// was there but its owner or access was wrong, 195 and 196 that none could be had.
inline constexpr FailurePoint kMutexRefused{"s", 193, "the frame-slot mutex is another user's or open to others"};
inline constexpr FailurePoint kEventRefused{"s", 194, "the frame event is another user's or open to others"};
inline constexpr FailurePoint kMutexMissing{"s", 195, "the frame-slot mutex could not be had"};
inline constexpr FailurePoint kEventMissing{"s", 196, "the frame event could not be had"};
// Where memory has run out, pass the point itself or a FailureTag, since both reach RecordFailure
// without building a string; joining std::string pieces may have to allocate and could throw
// before anything is recorded.
inline constexpr FailurePoint kOpenNoMemory{"s", 197, "memory ran out during the output's open"};
inline constexpr FailurePoint kOutputTickThrew{"s", 198, "a tick of the output thread threw"};
inline constexpr FailurePoint kWriterThrew{"s", 199, "writing a picture on the writer's thread threw"};
// With index 0 and error 2 the tag becomes "s.C0E2D0" and the record "we:s.C0E2D0:249". sameFamily
// ignores everything behind the dot, so 249 is taken for all of "s".
inline constexpr FailurePoint kMicrophoneOpen{"s.C", 249, "the virtual microphone could not be opened"};
inline constexpr FailurePoint kMicrophoneQuery{"s", 259, "the virtual microphone could not be queried"};
inline constexpr FailurePoint kSectionRefused{"s", 277, "the section is another user's or open to others"};
inline constexpr FailurePoint kSectionMicrophoneNotReady{"s", 278, "section mode: the microphone's status is not 1"};
// Has the same tag as kMicrophoneOpen, so 285 against 249 is what tells the camera from the
// microphone in a record.
inline constexpr FailurePoint kCameraOpen{"s.C", 285, "the virtual camera could not be opened"};
inline constexpr FailurePoint kOutputThreadNotStarted{"s", 290, "the output thread could not be started"};
inline constexpr FailurePoint kCameraQuery{"s", 296, "the virtual camera could not be queried"};
inline constexpr FailurePoint kCameraProtocolTooOld{"s", 302, "the virtual camera reports a version below 2"};
inline constexpr FailurePoint kCameraNotReady{"s", 318, "the virtual camera is not ready"};
inline constexpr FailurePoint kStreamTickMutex{"s", 566, "the frame-slot mutex not had for a streaming tick"};
// Failing to get the mutex has a number for each step, 566 for the streaming tick, 606 here and
// 723 for the format change, because the tag "s" alone would not show which step went without it.
inline constexpr FailurePoint kWriteMutex{"s", 606, "the frame-slot mutex not had while writing a frame"};
inline constexpr FailurePoint kDriverLost{"s", 700, "the driver went away while the link was open"};
inline constexpr FailurePoint kReconfigureMutex{"s", 723, "the frame-slot mutex not had for a format change"};
// A slot holds kSlotDataSize, 24,883,232 bytes. At 3840 x 2160 a frame of three bytes a pixel
// takes 24,883,200 and fits, while one of four bytes a pixel takes 33,177,600 and does not.
inline constexpr FailurePoint kFormatRefused{"s", 724, "the driver asked for a size whose frame fits no slot"};
inline constexpr FailurePoint kNoFont{"s", 801, "the placeholder's text could not be drawn: no font"};
inline constexpr FailurePoint kFontNoMemory{"s", 802, "memory ran out loading the placeholder's font"};
inline constexpr FailurePoint kPreviewExportThrew{"s", 920, "a preview export met an exception"};

// Every point above, for the check below and the tests.
inline constexpr FailurePoint kAll[] = {kAddressWatch,
                                        kControlThreadNotStarted,
                                        kExportThrew,
                                        kControlPassThrew,
                                        kShortMessage,
                                        kHelloFlood,
                                        kStreamNotStarted,
                                        kUnsupportedOutputFormat,
                                        kMessageHandlingThrew,
                                        kDecodedFrameAllocation,
                                        kOutputSlotsMissing,
                                        kAdbPipe,
                                        kAdbStart,
                                        kAdbWatcherNotStarted,
                                        kUsbmuxWatcherNotStarted,
                                        kAdbWatcherThrew,
                                        kUsbmuxWatcherThrew,
                                        kUsbmuxEventDropped,
                                        kBeaconBindIpv4,
                                        kBeaconBindIpv6,
                                        kBonjourShortName,
                                        kDiscoveryNotStarted,
                                        kDiscoveryThrew,
                                        kDnsCompletionThrew,
                                        kDnsapiShortName,
                                        kDnsapiBrowseStatus,
                                        kDnsapiResolve,
                                        kSocketCreate,
                                        kSocketConfigure,
                                        kLinkReceiveBuffer,
                                        kLinkThreadNotStarted,
                                        kLinkThreadThrew,
                                        kSendZero,
                                        kSendTooMuch,
                                        kLinkTooLong,
                                        kLinkWait,
                                        kLinkUnframable,
                                        kUsbmuxTooLong,
                                        kUsbmuxThreadNotStarted,
                                        kUsbmuxReceiveBuffer,
                                        kUsbmuxThreadThrew,
                                        kNoHardwareConfig,
                                        kRingAllocation,
                                        kCodecContextAllocation,
                                        kPacketAllocation,
                                        kSpareFrameAllocation,
                                        kDecoderThreadNotStarted,
                                        kOpusDecoderNotMade,
                                        kDecodeThrew,
                                        kVideoDecoderAllocation,
                                        kPayloadTooLarge,
                                        kSendPacketAgain,
                                        kSendPacketEnd,
                                        kSendPacketInvalid,
                                        kSendPacketMemory,
                                        kSendPacketOther,
                                        kReceiveFrameEnd,
                                        kReceiveFrameInvalid,
                                        kReceiveFrameOther,
                                        kEnumerateDevices,
                                        kMutexRefused,
                                        kEventRefused,
                                        kMutexMissing,
                                        kEventMissing,
                                        kOpenNoMemory,
                                        kOutputTickThrew,
                                        kWriterThrew,
                                        kMicrophoneOpen,
                                        kMicrophoneQuery,
                                        kSectionRefused,
                                        kSectionMicrophoneNotReady,
                                        kCameraOpen,
                                        kOutputThreadNotStarted,
                                        kCameraQuery,
                                        kCameraProtocolTooOld,
                                        kCameraNotReady,
                                        kStreamTickMutex,
                                        kWriteMutex,
                                        kDriverLost,
                                        kReconfigureMutex,
                                        kFormatRefused,
                                        kNoFont,
                                        kFontNoMemory,
                                        kPreviewExportThrew};

// The tag a record starts with: the point's tag up to its details ("so." and
// "so" are one family, as are "s.C" and "s").
constexpr bool sameFamily(const char* a, const char* b) {
    // Walks both tags in step until one ends or they differ. "so." and "so" match on two letters
    // and then both end, which gives true; "s" and "sd" match on one letter, then only the first
    // ends, which gives false.
    for (;; ++a, ++b) {
        const bool endA = *a == '\0' || *a == '.';
        const bool endB = *b == '\0' || *b == '.';
        // Has to come before the comparison and the step forward: returning at the first end keeps
        // both pointers from running past their terminators. Both must end together, or a tag that
        // is merely the start of another would count as its family.
        if (endA || endB) return endA && endB;
        if (*a != *b) return false;
    }
}

// No number is used twice within a family of tags.
constexpr bool eachNumberOnce() {
    constexpr std::size_t count = sizeof kAll / sizeof kAll[0];
    // Compares each pair once and no entry with itself, as j starts behind i. kAdbWatcherThrew and
    // kSocketConfigure both have 109 but pass, as "mc" and "so" differ; a new point "so.x" with
    // 104 would clash with kSocketCreate. Listing one point twice fails too.
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t j = i + 1; j < count; ++j)
            if (kAll[i].number == kAll[j].number && sameFamily(kAll[i].tag, kAll[j].tag)) return false;
    return true;
}
// Stops the build of every source that includes this header when two points clash. Give the new
// point an unused number then, since changing the old one would alter what records already stored
// mean.
static_assert(eachNumberOnce(), "a failure number is used twice for two meanings");

}  // namespace failure
}  // namespace lumox
