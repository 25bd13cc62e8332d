// The seven preview exports: stdcall on Windows, where the .def file gives them
// their decorated names; plain C names on Linux.
#include "engine.h"
#include "output/preview/preview_api.h"

extern "C" {

ENGINE_API int32_t PREVIEW_CALL SetSize(uint32_t width, uint32_t height) {
    return lumox::preview::setSize(width, height);
}

ENGINE_API int32_t PREVIEW_CALL SetAlpha(int32_t alpha) { return lumox::preview::setAlpha(alpha); }

ENGINE_API int32_t PREVIEW_CALL SetNumDesiredSamples(uint32_t count) {
    return lumox::preview::setNumDesiredSamples(count);
}

ENGINE_API int32_t PREVIEW_CALL SetAdapter(LumoxPoint screenPoint) {
    return lumox::preview::setAdapter(screenPoint.x, screenPoint.y);
}

ENGINE_API int32_t PREVIEW_CALL GetBackBufferNoRef(void** surface) {
    return lumox::preview::getBackBufferNoRef(surface);
}

ENGINE_API int32_t PREVIEW_CALL Render(void) { return lumox::preview::render(); }

ENGINE_API void PREVIEW_CALL Destroy(void) { lumox::preview::destroy(); }

}  // extern "C"
