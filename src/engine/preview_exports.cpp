// The seven preview exports: stdcall on Windows, where the .def file gives them
// their decorated names; plain C names on Linux. Nothing thrown inside leaves
// them: an exception is recorded and the export fails with E_FAIL (or
// E_OUTOFMEMORY when memory ran out).
#include <new>

#include "engine.h"
#include "diagnostics/failure_record.h"
#include "engine/process_preview.h"
#include "platform/d3d9.h"

namespace {

void recordPreviewFailure() noexcept {
    try {
        lumox::RecordFailure(lumox::failure::kPreviewExportThrew);
    } catch (...) {}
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

lumox::PreviewApi& preview() { return lumox::processPreview().api; }

}  // namespace

lumox::ProcessPreview& lumox::processPreview() {
    // Never destroyed: a presenter the host did not Destroy is not torn down
    // while the library unloads, and an instance still running at process
    // exit keeps a live frame.
    static ProcessPreview* state = new ProcessPreview;
    return *state;
}

extern "C" {

ENGINE_API int32_t PREVIEW_CALL SetSize(uint32_t width, uint32_t height) {
    return guardPreview([&] { return preview().setSize(width, height); });
}

ENGINE_API int32_t PREVIEW_CALL SetAlpha(int32_t alpha) {
    return guardPreview([&] { return preview().setAlpha(alpha); });
}

ENGINE_API int32_t PREVIEW_CALL SetNumDesiredSamples(uint32_t count) {
    return guardPreview([&] { return preview().setNumDesiredSamples(count); });
}

ENGINE_API int32_t PREVIEW_CALL SetAdapter(LumoxPoint screenPoint) {
    return guardPreview([&] { return preview().setAdapter(screenPoint.x, screenPoint.y); });
}

ENGINE_API int32_t PREVIEW_CALL GetBackBufferNoRef(void** surface) {
    const int32_t result = guardPreview([&] { return preview().getBackBufferNoRef(surface); });
    // A failed call hands out no surface.
    if (result < 0 && surface) *surface = nullptr;
    return result;
}

ENGINE_API int32_t PREVIEW_CALL Render(void) {
    return guardPreview([] { return preview().render(); });
}

ENGINE_API void PREVIEW_CALL Destroy(void) {
    guardPreview([] {
        preview().destroy();
        return int32_t(0);
    });
}

}  // extern "C"
