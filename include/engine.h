/* The host-facing interface of the engine library.
 *
 * A host loads the library, creates the instances with EInitialize, registers
 * its callbacks, opens the instances one by one with EOpen and hears back only
 * through the callbacks. Every callback receives the instance index (0 to 3)
 * first. All integers are 32-bit; floats are IEEE single precision. */
#ifndef LUMOX_ENGINE_H
#define LUMOX_ENGINE_H

#include <stddef.h> /* NULL, for the callbacks a host leaves out */
#include <stdint.h>

#if defined(_WIN32)
#if defined(LUMOX_EXPORTS_BY_DEF)
/* engine.dll: engine.def names every export (the preview ones decorated). */
#define ENGINE_API
#elif defined(LUMOX_BUILDING_ENGINE)
#define ENGINE_API __declspec(dllexport)
#else
#define ENGINE_API __declspec(dllimport)
#endif
#define ENGINE_CALL __cdecl
#define PREVIEW_CALL __stdcall
#else
#define ENGINE_API __attribute__((visibility("default")))
#define ENGINE_CALL
#define PREVIEW_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Host callbacks, in SetCallback order (positions 1 to 10). */
typedef void(ENGINE_CALL* PhoneNotice16Callback)(int32_t index, int32_t a, int32_t b);
typedef void(ENGINE_CALL* VideoSizeCallback)(int32_t index, int32_t width, int32_t height);
typedef void(ENGINE_CALL* PhoneListCallback)(int32_t index, int32_t position, const char* idText, const char* label,
                                             int32_t isCurrent);
typedef void(ENGINE_CALL* PhoneNotice19Callback)(int32_t index, int32_t w1, int32_t w2, int32_t w3, int32_t w4);
typedef void(ENGINE_CALL* PhoneNotice20Callback)(int32_t index, float f1, float f2, float f3, int32_t w4);
typedef void(ENGINE_CALL* PhoneNotice21Callback)(int32_t index, float f1, float f2, float f3, float f4);
typedef void(ENGINE_CALL* PhoneNotice22Callback)(int32_t index, int32_t w1, int32_t w2, int32_t w3, int32_t w4);
typedef void(ENGINE_CALL* PhoneNotice25Callback)(int32_t index, int32_t w1, float f2);
typedef void(ENGINE_CALL* PhoneNotice24Callback)(int32_t index, const char* names, int32_t value);
typedef int32_t(ENGINE_CALL* FormatMenuCallback)(int32_t index, const char* menu);

/* Given to EInitialize: the result of EOpen, and every phone state change
 * (0 idle, 1 failed or lost, 2 connecting, 3 streaming, 4 passcode requested). */
typedef void(ENGINE_CALL* StatusCallback)(int32_t index, int32_t status);

/* Given to SetIdleCallback: the passcode hash the host keeps for a phone, 0 for none. */
typedef uint64_t(ENGINE_CALL* PasscodeHashCallback)(int32_t index, const uint8_t* phoneId, const char* phoneName);

ENGINE_API void ENGINE_CALL EInitialize(int32_t count, StatusCallback callback);
ENGINE_API int32_t ENGINE_CALL EOpen(void);
ENGINE_API void ENGINE_CALL EUninitialize(uint32_t index);
ENGINE_API void ENGINE_CALL SetCallback(uint32_t index, PhoneNotice16Callback notice16, VideoSizeCallback videoSize,
                                        PhoneListCallback phoneList, PhoneNotice19Callback notice19,
                                        PhoneNotice20Callback notice20, PhoneNotice21Callback notice21,
                                        PhoneNotice22Callback notice22, PhoneNotice25Callback notice25,
                                        PhoneNotice24Callback notice24, FormatMenuCallback formatMenu);
ENGINE_API void ENGINE_CALL SetIdleCallback(uint32_t index, PasscodeHashCallback callback);
ENGINE_API void ENGINE_CALL ButtonEvent(uint32_t index, int32_t code, int32_t value);
ENGINE_API void ENGINE_CALL EFocus(uint32_t index, float x, float y, uint8_t flag);
ENGINE_API void ENGINE_CALL EFocusDistance(uint32_t index, int32_t mode, float distance);
ENGINE_API void ENGINE_CALL ESetVideoFormat(uint32_t index, int32_t format);
ENGINE_API void ENGINE_CALL ESetActiveIdx(uint32_t index);
ENGINE_API void ENGINE_CALL ESetBlank(uint8_t blank);
ENGINE_API void ENGINE_CALL ESelectPhone(uint32_t index, const char* idText);
ENGINE_API void ENGINE_CALL ERefresh(void);
ENGINE_API uint64_t ENGINE_CALL ESetPasscode(const uint8_t* phoneId, const char* passcode);

/* Preview renderer (driven from the host's user-interface thread). On Windows
 * these are stdcall and exported under their decorated names (_SetSize@8 ...). */
typedef struct LumoxPoint {
    int32_t x;
    int32_t y;
} LumoxPoint;
ENGINE_API int32_t PREVIEW_CALL SetSize(uint32_t width, uint32_t height);
ENGINE_API int32_t PREVIEW_CALL SetAlpha(int32_t alpha);
ENGINE_API int32_t PREVIEW_CALL SetNumDesiredSamples(uint32_t count);
ENGINE_API int32_t PREVIEW_CALL SetAdapter(LumoxPoint screenPoint);
ENGINE_API int32_t PREVIEW_CALL GetBackBufferNoRef(void** surface);
ENGINE_API int32_t PREVIEW_CALL Render(void);
ENGINE_API void PREVIEW_CALL Destroy(void);

#ifdef __cplusplus
}
#endif

#endif
