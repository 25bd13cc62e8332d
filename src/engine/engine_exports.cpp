// The fourteen engine exports: thin shims that check the instance index, look
// the instance up and hand the work to it. None takes a lock of its own except
// EOpen, which holds the instance's state reports over the open, and nothing
// thrown inside leaves one (guardExport).
#include <cstring>
#include <mutex>
#include <optional>

#include "engine.h"
#include "connection/phone_registry.h"
#include "engine/engine_context.h"
#include "engine/export_guard.h"
#include "engine/engine_instance.h"
#include "engine/instance_table.h"
#include "engine/passcode_hash.h"
#include "engine/process_preview.h"
#include "platform/allocator_tuning.h"
#include "platform/kernel.h"

using lumox::Engine;
using lumox::EngineContext;
using lumox::guardExport;
using lumox::InstanceTable;

namespace {

// The process's one context, created on first use and destroyed at exit, as
// the process-wide objects it holds always were; EUninitialize destroys the
// instances in its slots before that.
EngineContext& context() {
    static EngineContext processContext;
    return processContext;
}

InstanceTable& instances() { return context().table; }

// The open result of an instance whose open met an exception: the code of an
// instance that could not get memory or a thread.
constexpr int32_t kOpenOutOfResources = -7;

Engine* instanceAt(std::uint32_t index) { return instances().get(index); }

// Opens one instance; an exception is an open failure and stops the instance,
// as a failed open does, so that it can still be destroyed.
int32_t openInstance(Engine& engine) {
    try {
        return engine.Open();
    } catch (...) {
        lumox::recordExportFailure();
    }
    guardExport([&] { engine.Stop(); });
    return kOpenOutOfResources;
}

}  // namespace

extern "C" {

ENGINE_API void ENGINE_CALL EInitialize(int32_t count, StatusCallback callback) {
    lumox::platform::keepLargeBlocksReturnable();
    context().statusCallback.store(callback);
    // Kernel objects that hosts and drivers which died (a crash, a kill) left
    // behind go before this start makes its own.
    guardExport([] { lumox::platform::removeAbandonedKernelObjects(); });
    // Without the preview's frame (memory) the instances feed no preview.
    lumox::PreviewFrame* preview = nullptr;
    guardExport([&] { preview = &lumox::processPreview().frame; });
    // An instance that cannot be made leaves its slot empty.
    for (int32_t i = 0; i < count && i < int32_t(InstanceTable::kSlots); ++i)
        guardExport([&] { instances().create(std::uint32_t(i), count, preview); });
}

ENGINE_API int32_t ENGINE_CALL EOpen(void) {
    auto& table = instances();
    const int32_t n = table.takeNextToOpen();
    if (n < 0) return -1;
    Engine& engine = *table.get(std::uint32_t(n));
    // The open result reaches the host before any state of the instance's
    // threads (which start inside the open) does: its place in the order of
    // the instance's reports is taken first.
    const lumox::PhoneStates::Ticket ticket = engine.reserveStateReport();
    const int32_t result = openInstance(engine);
    guardExport([&] { engine.completeStateReport(ticket, result); });
    return n;
}

ENGINE_API void ENGINE_CALL EUninitialize(uint32_t index) {
    guardExport([&] { instances().destroy(index); });
}

ENGINE_API void ENGINE_CALL SetCallback(uint32_t index, PhoneNotice16Callback notice16, VideoSizeCallback videoSize,
                                        PhoneListCallback phoneList, PhoneNotice19Callback notice19,
                                        PhoneNotice20Callback notice20, PhoneNotice21Callback notice21,
                                        PhoneNotice22Callback notice22, PhoneNotice25Callback notice25,
                                        PhoneNotice24Callback notice24, FormatMenuCallback formatMenu) {
    if (Engine* engine = instanceAt(index))
        guardExport([&] {
            engine->setCallbacks(notice16, videoSize, phoneList, notice19, notice20, notice21, notice22, notice25,
                                 notice24, formatMenu);
        });
}

ENGINE_API void ENGINE_CALL SetIdleCallback(uint32_t index, PasscodeHashCallback callback) {
    if (Engine* engine = instanceAt(index)) guardExport([&] { engine->setPasscodeHashCallback(callback); });
}

ENGINE_API void ENGINE_CALL ButtonEvent(uint32_t index, int32_t code, int32_t value) {
    if (Engine* engine = instanceAt(index)) guardExport([&] { engine->buttonEvent(code, value); });
}

ENGINE_API void ENGINE_CALL EFocus(uint32_t index, float x, float y, uint8_t flag) {
    if (Engine* engine = instanceAt(index)) guardExport([&] { engine->focus(x, y, flag); });
}

ENGINE_API void ENGINE_CALL EFocusDistance(uint32_t index, int32_t mode, float distance) {
    if (Engine* engine = instanceAt(index)) guardExport([&] { engine->focusDistance(mode, distance); });
}

ENGINE_API void ENGINE_CALL ESetVideoFormat(uint32_t index, int32_t format) {
    if (Engine* engine = instanceAt(index)) guardExport([&] { engine->setVideoFormat(format); });
}

ENGINE_API void ENGINE_CALL ESetActiveIdx(uint32_t index) {
    guardExport([&] {
        auto& table = instances();
        for (int32_t i = 0; i < table.openedCount(); ++i) {
            Engine* engine = table.get(std::uint32_t(i));
            if (!engine) break;
            engine->setActive(false);
        }
        if (Engine* engine = instanceAt(index)) engine->setActive(true);
    });
}

ENGINE_API void ENGINE_CALL ESetBlank(uint8_t blank) {
    for (uint32_t i = 0; i < InstanceTable::kSlots; ++i)
        if (Engine* engine = instanceAt(i)) guardExport([&] { engine->setBlank(blank != 0); });
}

ENGINE_API void ENGINE_CALL ESelectPhone(uint32_t index, const char* idText) {
    Engine* engine = instanceAt(index);
    if (!engine || !idText) return;
    guardExport([&] {
        const std::optional<lumox::PhoneId> match = context().registry.findSelectable(idText);
        if (match) engine->PushCommand(lumox::Command::selectPhone(*match));
    });
}

ENGINE_API void ENGINE_CALL ERefresh(void) {
    if (Engine* engine = instanceAt(0)) guardExport([&] { engine->RefreshDiscovery(); });
}

ENGINE_API uint64_t ENGINE_CALL ESetPasscode(const uint8_t* phoneId, const char* passcode) {
    Engine* engine = instanceAt(0);
    if (!engine) return 0;
    // The hash is plain arithmetic; what follows takes memory and calls the
    // host, so it runs in the guard like every other export's body.
    const uint64_t hash = lumox::PasscodeHash(passcode);
    guardExport([&] {
        if (phoneId) {
            const lumox::PhoneId id = lumox::PhoneId::fromBytes(phoneId);
            engine->OnPasscodeEntered(id);
            context().registry.resetState(id, lumox::PhoneState::kIdle);
        }
        engine->OnPhonesChanged();
    });
    return hash;
}

}  // extern "C"
