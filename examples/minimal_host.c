/* The smallest host of the engine: one instance, the status, phone-list and
 * passcode-hash callbacks, open, wait for Enter, close. Built with the
 * library (build/release/bin/minimal_host) so this sample keeps compiling;
 * the README shows it. */
#include <stdint.h>
#include <stdio.h>

#include "engine.h"

static void onStatus(int32_t index, int32_t status) {
    /* The open's result first (0, or a negative error), then the phone's
     * state: 0 idle, 1 failed or lost, 2 connecting, 3 streaming, 4 passcode. */
    printf("instance %d: status %d\n", (int)index, (int)status);
}

static void onPhone(int32_t index, int32_t position, const char* idText, const char* label,
                    int32_t isCurrent) {
    /* Once per listed phone, about every second; idText goes to ESelectPhone. */
    printf("instance %d: phone %d id %s%s %s\n", (int)index, (int)position, idText,
           isCurrent ? " (current)" : "", label);
}

static uint64_t onPasscodeHash(int32_t index, const uint8_t* phoneId, const char* name) {
    /* The hash ESetPasscode returned for this phone, kept by the host; 0 for none. */
    (void)index;
    (void)phoneId;
    (void)name;
    return 0;
}

int main(void) {
    EInitialize(1, onStatus); /* create one instance */
    SetCallback(0, NULL, NULL, onPhone, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
    SetIdleCallback(0, onPasscodeHash);
    EOpen(); /* open instance 0: devices, discovery, control thread */
    /* ... ESelectPhone(0, idText), ESetVideoFormat(0, 4), ButtonEvent(...) ... */
    printf("streaming from the first phone found; press Enter to stop\n");
    (void)getchar();
    EUninitialize(0);
    return 0;
}
