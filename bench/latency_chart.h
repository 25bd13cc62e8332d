#pragma once

// The end-to-end benchmark's latency histograms: counts in bins of 0.25 ms,
// drawn as bar charts (one panel per case, stacked) into an RGB picture with
// axes, tick marks and labels in a tiny built-in font, written with libpng
// (lumox-vcam's PNG writer, built into the benchmark).

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "png_file.h"

namespace lumox::bench {

constexpr double kChartBinMs = 0.25;
constexpr int kChartBins = 80;  // 0 to 20 ms
constexpr double kChartRangeMs = kChartBinMs * kChartBins;

// Counts of one case's latencies; what lies beyond the range goes to `over`.
struct LatencyHistogram {
    std::array<std::uint32_t, kChartBins> counts{};
    std::uint32_t over = 0;

    void add(double ms) {
        if (ms < 0.0) return;
        const double bin = ms / kChartBinMs;
        if (bin >= double(kChartBins))
            ++over;
        else
            ++counts[std::size_t(bin)];
    }
    std::uint32_t total() const {
        std::uint32_t sum = over;
        for (std::uint32_t c : counts) sum += c;
        return sum;
    }
};

// An RGB picture, 8 bits a channel, rows top down. Drawing clips to it.
class Canvas {
public:
    struct Colour {
        std::uint8_t r, g, b;
    };

    Canvas(int width, int height, Colour background)
        : width_(width), height_(height), rgb_(std::size_t(width) * std::size_t(height) * 3) {
        fill(0, 0, width, height, background);
    }

    void fill(int x, int y, int w, int h, Colour c) {
        const int x0 = std::max(0, x), y0 = std::max(0, y);
        const int x1 = std::min(width_, x + w), y1 = std::min(height_, y + h);
        for (int row = y0; row < y1; ++row)
            for (int col = x0; col < x1; ++col) {
                std::uint8_t* p = &rgb_[(std::size_t(row) * std::size_t(width_) + std::size_t(col)) * 3];
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
            }
    }

    // `text` in the 3x5 font, each dot `scale` pixels, its top left at x, y;
    // letters are drawn as capitals, characters without a glyph as spaces.
    void text(int x, int y, const std::string& text, int scale, Colour c) {
        for (char ch : text) {
            const std::uint8_t* rows = glyph(ch);
            for (int row = 0; row < kGlyphRows; ++row)
                for (int col = 0; col < kGlyphColumns; ++col)
                    if (rows && (rows[row] >> (kGlyphColumns - 1 - col) & 1))
                        fill(x + col * scale, y + row * scale, scale, scale, c);
            x += (kGlyphColumns + 1) * scale;
        }
    }
    static int textWidth(const std::string& text, int scale) {
        return int(text.size()) * (kGlyphColumns + 1) * scale;
    }

    bool savePng(const std::string& path) const { return vcam::savePng(path, rgb_.data(), width_, height_); }

private:
    static constexpr int kGlyphColumns = 3;
    static constexpr int kGlyphRows = 5;

    // Five rows of three dots (bit 2 the left one); null for a space.
    static const std::uint8_t* glyph(char ch) {
        static const std::uint8_t kDigits[10][kGlyphRows] = {
            {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
            {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
        static const std::uint8_t kLetters[26][kGlyphRows] = {
            {2, 5, 7, 5, 5}, {6, 5, 6, 5, 6}, {3, 4, 4, 4, 3}, {6, 5, 5, 5, 6}, {7, 4, 6, 4, 7}, {7, 4, 6, 4, 4},
            {3, 4, 5, 5, 3}, {5, 5, 7, 5, 5}, {7, 2, 2, 2, 7}, {1, 1, 1, 5, 2}, {5, 5, 6, 5, 5}, {4, 4, 4, 4, 7},
            {5, 7, 7, 5, 5}, {6, 5, 5, 5, 5}, {2, 5, 5, 5, 2}, {6, 5, 6, 4, 4}, {2, 5, 5, 6, 3}, {6, 5, 6, 5, 5},
            {3, 4, 2, 1, 6}, {7, 2, 2, 2, 2}, {5, 5, 5, 5, 7}, {5, 5, 5, 5, 2}, {5, 5, 7, 7, 5}, {5, 5, 2, 5, 5},
            {5, 5, 2, 2, 2}, {7, 1, 2, 4, 7}};
        static const struct {
            char ch;
            std::uint8_t rows[kGlyphRows];
        } kMarks[] = {{'.', {0, 0, 0, 0, 2}}, {'>', {4, 2, 1, 2, 4}}, {'-', {0, 0, 7, 0, 0}}, {'/', {1, 1, 2, 4, 4}},
                      {':', {0, 2, 0, 2, 0}}, {'%', {5, 1, 2, 4, 5}}, {'(', {1, 2, 2, 2, 1}}, {')', {4, 2, 2, 2, 4}},
                      {'=', {0, 7, 0, 7, 0}}, {',', {0, 0, 0, 2, 4}}};
        if (ch >= '0' && ch <= '9') return kDigits[ch - '0'];
        if (ch >= 'a' && ch <= 'z') return kLetters[ch - 'a'];
        if (ch >= 'A' && ch <= 'Z') return kLetters[ch - 'A'];
        for (const auto& mark : kMarks)
            if (mark.ch == ch) return mark.rows;
        return nullptr;
    }

    int width_;
    int height_;
    std::vector<std::uint8_t> rgb_;
};

// One panel of the chart: its title and its counts.
struct ChartPanel {
    std::string title;
    LatencyHistogram histogram;
};

// Draws the panels one above the other on a shared latency axis (0 to
// kChartRangeMs, a tick each millisecond, a label each 5), each with its own
// count axis (0, half and the highest bin), and writes the PNG to `path`.
inline bool writeLatencyChart(const std::string& path, const std::vector<ChartPanel>& panels) {
    constexpr int kScale = 2;     // font dots to pixels
    constexpr int kBarWidth = 7;  // pixels per bin
    constexpr int kLeft = 70;     // room for the count labels
    constexpr int kRight = 20;
    constexpr int kTitleHeight = 36;  // the title, then the counts
    constexpr int kPlotHeight = 110;
    constexpr int kAxisHeight = 26;  // ticks and latency labels under each plot
    constexpr int kFooter = 24;
    constexpr int kPanelHeight = kTitleHeight + kPlotHeight + kAxisHeight;
    constexpr int kTicksPerLabel = 5;
    const Canvas::Colour white{255, 255, 255}, black{0, 0, 0}, grey{200, 200, 200};
    const Canvas::Colour palette[] = {{31, 119, 180},  {255, 127, 14}, {44, 160, 44},   {214, 39, 40},
                                      {148, 103, 189}, {140, 86, 75},  {227, 119, 194}, {23, 190, 207}};
    const int plotWidth = kChartBins * kBarWidth;
    const int width = kLeft + plotWidth + kRight;
    const int height = int(panels.size()) * kPanelHeight + kFooter;
    Canvas canvas(width, height, white);
    const int binsPerMs = int(1.0 / kChartBinMs + 0.5);

    for (std::size_t p = 0; p < panels.size(); ++p) {
        const ChartPanel& panel = panels[p];
        const int top = int(p) * kPanelHeight;
        const int plotTop = top + kTitleHeight;
        const int base = plotTop + kPlotHeight;  // the row under the bars
        const std::uint32_t most = std::max<std::uint32_t>(
            1, *std::max_element(panel.histogram.counts.begin(), panel.histogram.counts.end()));
        canvas.text(kLeft, top + 4, std::to_string(p + 1) + ": " + panel.title, kScale, black);
        canvas.text(kLeft, top + 18,
                    "N=" + std::to_string(panel.histogram.total()) + "  >" + std::to_string(int(kChartRangeMs)) +
                        " MS: " + std::to_string(panel.histogram.over),
                    kScale, black);
        // Half-height grid line, then the bars.
        canvas.fill(kLeft, plotTop + kPlotHeight / 2, plotWidth, 1, grey);
        const Canvas::Colour colour = palette[p % (sizeof palette / sizeof palette[0])];
        for (int bin = 0; bin < kChartBins; ++bin) {
            const std::uint32_t count = panel.histogram.counts[std::size_t(bin)];
            if (count == 0) continue;
            const int bar = std::max(1, int(double(count) / double(most) * kPlotHeight + 0.5));
            canvas.fill(kLeft + bin * kBarWidth, base - bar, kBarWidth - 1, bar, colour);
        }
        // Axes and their ticks.
        canvas.fill(kLeft - 1, plotTop, 1, kPlotHeight + 1, black);
        canvas.fill(kLeft - 1, base, plotWidth + 1, 1, black);
        for (int ms = 0; ms * binsPerMs <= kChartBins; ++ms) {
            const int x = kLeft + ms * binsPerMs * kBarWidth - 1;
            const bool labelled = ms % kTicksPerLabel == 0;
            canvas.fill(x, base + 1, 1, labelled ? 6 : 3, black);
            if (labelled) {
                const std::string label = std::to_string(ms);
                canvas.text(x - Canvas::textWidth(label, kScale) / 2 + 1, base + 9, label, kScale, black);
            }
        }
        const std::uint32_t ticks[] = {0, most / 2, most};
        for (std::uint32_t value : ticks) {
            const int y = base - int(double(value) / double(most) * kPlotHeight + 0.5);
            canvas.fill(kLeft - 6, y, 5, 1, black);
            const std::string label = std::to_string(value);
            canvas.text(kLeft - 9 - Canvas::textWidth(label, kScale), y - 5, label, kScale, black);
        }
    }
    const std::string footer = "LATENCY SEND -> SLOT (MS), BINS OF 0.25 MS, FRAMES PER BIN UPWARDS";
    canvas.text(kLeft, height - kFooter + 6, footer, kScale, black);
    return canvas.savePng(path);
}

}  // namespace lumox::bench
