#include "platform/canvas.h"

#include <windows.h>

#include <climits>
#include <cstdint>
#include <string>

namespace lumox::platform {

struct Canvas::Impl {
    HDC dc = nullptr;              // memory context, made by prepareText or on first need
    HBITMAP bitmap = nullptr;      // the DIB section selected into it
    HGDIOBJ original = nullptr;    // what the context held before
    std::uint8_t* bits = nullptr;  // the section's pixels
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool topDown = false;
    std::int32_t stride = 0;

    // GDI does not delete a bitmap that is still selected into a context, so the original goes
    // back first. The clip region and origin are undone too, because the context is kept for the
    // next create(), whose picture may have another size.
    void releaseBitmap() {
        if (bitmap) {
            SelectClipRgn(dc, nullptr);
            SetViewportOrgEx(dc, 0, 0, nullptr);
            SelectObject(dc, original);
            DeleteObject(bitmap);
        }
        bitmap = nullptr;
        original = nullptr;
        bits = nullptr;
        width = height = stride = 0;
    }

    ~Impl() {
        releaseBitmap();
        if (dc) DeleteDC(dc);
    }
};

Canvas::Canvas() : impl_(std::make_unique<Impl>()) {}
Canvas::~Canvas() = default;

bool Canvas::create(std::int32_t width, std::int32_t height) {
    Impl& d = *impl_;
    d.releaseBitmap();
    // The old picture is already gone here, so a failed create() leaves the canvas invalid.
    // INT32_MIN is refused because its magnitude does not fit the int32 height stored below.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const std::int64_t rows = height < 0 ? -std::int64_t(height) : height;
    // DIB rows are padded to a multiple of four bytes: width 5 needs 15 bytes, and (15 + 3) & ~3
    // gives 16; width 4 needs 12 and stays at 12.
    const std::int64_t stride = (std::int64_t(width) * 3 + 3) & ~std::int64_t(3);
    // The section gets whole rows beyond the picture's for the tail padding,
    // after its last memory row: its end can fall on a page boundary, and
    // nothing may be assumed readable after it.
    const std::int64_t paddingRows = (std::int64_t(kCanvasTailPadding) + stride - 1) / stride;
    // The sums are done in 64 bits and checked before narrowing. The row limit also keeps
    // sectionRows negatable for biHeight, and the whole section may take at most 2^31 bytes.
    if (stride > INT32_MAX || rows > INT32_MAX - paddingRows ||
        (rows + paddingRows) * stride > (std::int64_t(1) << 31))
        return false;
    const std::int32_t sectionRows = std::int32_t(rows + paddingRows);

    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    if (!d.dc) d.dc = CreateCompatibleDC(screen);
    if (!d.dc) {
        ReleaseDC(nullptr, screen);
        return false;
    }
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height < 0 ? -sectionRows : sectionRows;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!bitmap || !bits) {
        if (bitmap) DeleteObject(bitmap);
        return false;
    }
    d.bitmap = bitmap;
    // Both members are set before the checks that follow, so that releaseBitmap() can undo a
    // half-finished setup.
    d.original = SelectObject(d.dc, bitmap);
    // Drawing sees only the picture. Bottom-up, the padding rows are the
    // section's top rows: the picture starts paddingRows further down.
    const int top = height < 0 ? 0 : int(paddingRows);
    // Clip regions are in device units and ignore the viewport origin, hence the explicit top.
    // SelectClipRgn copies the region, so it can be deleted straight after.
    HRGN picture = CreateRectRgn(0, top, width, top + int(rows));
    const bool clipped = d.original && d.original != HGDI_ERROR && picture &&
                         SelectClipRgn(d.dc, picture) != ERROR && SetViewportOrgEx(d.dc, 0, top, nullptr);
    if (picture) DeleteObject(picture);
    if (!clipped) {
        d.releaseBitmap();
        return false;
    }
    // In both orientations the section's memory starts with the picture: a bottom-up DIB stores
    // its lowest row first, which puts the padding, its top rows, last in memory.
    d.bits = static_cast<std::uint8_t*>(bits);
    d.width = width;
    d.height = std::int32_t(rows);
    d.topDown = height < 0;
    d.stride = std::int32_t(stride);
    return true;
}

bool Canvas::valid() const { return impl_->bits != nullptr; }
std::int32_t Canvas::width() const { return impl_->width; }
std::int32_t Canvas::height() const { return impl_->height; }
bool Canvas::topDown() const { return impl_->topDown; }
std::int32_t Canvas::stride() const { return impl_->stride; }
std::uint8_t* Canvas::pixels() { return impl_->bits; }
const std::uint8_t* Canvas::pixels() const { return impl_->bits; }

void Canvas::fillBlack() {
    Impl& d = *impl_;
    if (!valid()) return;
    // The stock black brush with the context's default black pen covers everything.
    HGDIOBJ previous = SelectObject(d.dc, GetStockObject(BLACK_BRUSH));
    Rectangle(d.dc, 0, 0, d.width, d.height);
    SelectObject(d.dc, previous);
    GdiFlush();
}

void Canvas::blit32(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                    const std::uint8_t* pixels) {
    Impl& d = *impl_;
    if (!valid() || !pixels || width <= 0 || height <= 0) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biXPelsPerMeter = 11811;
    info.bmiHeader.biYPelsPerMeter = 11811;
    // GDI clips to the bitmap selected into the context.
    SetDIBitsToDevice(d.dc, x, y, DWORD(width), DWORD(height), 0, 0, 0, UINT(height), pixels, &info, DIB_RGB_COLORS);
    GdiFlush();
}

bool Canvas::prepareText() {
    Impl& d = *impl_;
    if (d.dc) return true;
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    d.dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    if (!d.dc) return false;
    // The context's default font, realised now rather than by the first text.
    SIZE extent{};
    GetTextExtentPoint32W(d.dc, L"L", 1, &extent);
    return true;
}

bool Canvas::drawText(const CanvasRect& rect, std::string_view text, CanvasColour colour, CanvasColour background) {
    Impl& d = *impl_;
    if (!valid()) return true;
    std::wstring wide;
    if (!text.empty()) {
        // The length is passed explicitly because a string_view need not end in a null. The first
        // call only counts the UTF-16 units, the second writes them.
        const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
        if (length > 0) {
            wide.resize(std::size_t(length));
            MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), length);
        }
    }
    SetTextColor(d.dc, RGB(colour.red, colour.green, colour.blue));
    SetBkColor(d.dc, RGB(background.red, background.green, background.blue));
    SetBkMode(d.dc, OPAQUE);
    RECT area = {rect.left, rect.top, rect.right, rect.bottom};
    DrawTextW(d.dc, wide.c_str(), int(wide.size()), &area, DT_CENTER | DT_TOP | DT_SINGLELINE);
    GdiFlush();
    return true;
}

}  // namespace lumox::platform
