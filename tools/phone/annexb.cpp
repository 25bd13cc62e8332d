#include "annexb.h"

namespace lumox::phone {

namespace {

struct Nal {
    std::size_t codeStart;  // first byte of the start code (a leading zero included)
    std::size_t payload;    // first byte after the start code
    std::size_t end;        // one past the last byte
};

std::vector<Nal> findNals(const std::uint8_t* d, std::size_t size) {
    std::vector<Nal> nals;
    std::size_t i = 0;
    while (i + 3 <= size) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            std::size_t codeStart = (i > 0 && d[i - 1] == 0) ? i - 1 : i;
            if (!nals.empty()) nals.back().end = codeStart;
            nals.push_back({codeStart, i + 3, size});
            i += 3;
        } else {
            ++i;
        }
    }
    // Trailing zero bytes before a start code belong to the code, not the NAL.
    for (Nal& n : nals)
        while (n.end > n.payload && d[n.end - 1] == 0) --n.end;
    return nals;
}

// Whether this NAL begins a new access unit once the current one holds a
// picture's slice, and whether it is itself a slice.
struct NalRole {
    bool startsUnit;
    bool isSlice;
};

NalRole roleH264(const std::uint8_t* p, std::size_t n) {
    unsigned type = p[0] & 0x1F;
    if (type >= 1 && type <= 5) {
        bool firstSlice = n >= 2 && (p[1] & 0x80);  // first_mb_in_slice == 0
        return {firstSlice, true};
    }
    bool prefix = type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18);
    return {prefix, false};
}

NalRole roleHevc(const std::uint8_t* p, std::size_t n) {
    if (n < 2) return {false, false};
    unsigned type = (p[0] >> 1) & 0x3F;
    if (type <= 31) {
        bool firstSlice = n >= 3 && (p[2] & 0x80);  // first_slice_segment_in_pic_flag
        return {firstSlice, true};
    }
    bool prefix =
        (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    return {prefix, false};
}

}  // namespace

std::vector<Span> splitAccessUnits(const std::uint8_t* data, std::size_t size, VideoCodec codec) {
    std::vector<Span> units;
    bool open = false;      // a unit is being collected
    bool hasSlice = false;  // ... and it already holds a slice
    std::size_t unitStart = 0, unitEnd = 0;
    for (const Nal& nal : findNals(data, size)) {
        std::size_t n = nal.end - nal.payload;
        if (n == 0) continue;
        const std::uint8_t* p = data + nal.payload;
        NalRole role = codec == VideoCodec::kHevc ? roleHevc(p, n) : roleH264(p, n);
        if (open && hasSlice && role.startsUnit) {
            units.push_back({unitStart, unitEnd - unitStart});
            open = false;
        }
        if (!open) {
            open = true;
            hasSlice = false;
            unitStart = nal.codeStart;
        }
        hasSlice = hasSlice || role.isSlice;
        unitEnd = nal.end;
    }
    if (open && hasSlice) units.push_back({unitStart, unitEnd - unitStart});
    return units;
}

}  // namespace lumox::phone
