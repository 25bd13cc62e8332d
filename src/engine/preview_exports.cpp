// The seven preview exports: stdcall on Windows, where the .def file gives them
// their decorated names; plain C names on Linux. Nothing thrown inside leaves
// them: an exception is recorded and the export fails with E_FAIL (or
// E_OUTOFMEMORY when memory ran out).
#include <new>

#include "engine.h"
#include "diagnostics/failure_record.h"
#include "output/preview/preview_api.h"
#include "platform/d3d9.h"

namespace {

// Where a preview export met an exception ("s").
constexpr std::int32_t kPreviewExportFailurePoint = 920;

void recordPreviewFailure() noexcept {
    try {
        lumox::RecordFailure("s", kPreviewExportFailurePoint);
    } catch (...) {
    }
}

template <typename Body>
int32_t guardPreview(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        recordPreviewFailure();
        return lumox::platform::d3d9::kOutOfMemory;
    } catch (...) {
        recordPreviewFailure();
        return lumox::platform::d3d9::kFail;
    }
}

}  // namespace

extern "C" {

ENGINE_API int32_t PREVIEW_CALL SetSize(uint32_t width, uint32_t height) {
    return guardPreview([&] { return lumox::preview::setSize(width, height); });
}

ENGINE_API int32_t PREVIEW_CALL SetAlpha(int32_t alpha) {
    return guardPreview([&] { return lumox::preview::setAlpha(alpha); });
}

ENGINE_API int32_t PREVIEW_CALL SetNumDesiredSamples(uint32_t count) {
    return guardPreview([&] { return lumox::preview::setNumDesiredSamples(count); });
}

ENGINE_API int32_t PREVIEW_CALL SetAdapter(LumoxPoint screenPoint) {
    return guardPreview([&] { return lumox::preview::setAdapter(screenPoint.x, screenPoint.y); });
}

ENGINE_API int32_t PREVIEW_CALL GetBackBufferNoRef(void** surface) {
    const int32_t result = guardPreview([&] { return lumox::preview::getBackBufferNoRef(surface); });
    // A failed call hands out no surface.
    if (result < 0 && surface) *surface = nullptr;
    return result;
}

ENGINE_API int32_t PREVIEW_CALL Render(void) {
    return guardPreview([] { return lumox::preview::render(); });
}

ENGINE_API void PREVIEW_CALL Destroy(void) {
    guardPreview([] {
        lumox::preview::destroy();
        return int32_t(0);
    });
}

}  // extern "C"
