#pragma once

#include "output/preview/preview_api.h"
#include "output/preview_frame.h"

namespace lumox {

// The preview of the process, made by the export layer on first use (by
// EInitialize or a preview export) and never destroyed:
// the picture hand-off that the active instance's frame writer fills, and the
// preview of the seven preview exports, which reads it. Instances get the frame
// at construction; the host destroys them (EUninitialize) before unloading.
struct ProcessPreview {
    PreviewFrame frame;
    PreviewApi api{frame};
};

// Defined by the preview exports; std::bad_alloc when the frame cannot be had.
ProcessPreview& processPreview();

}  // namespace lumox
