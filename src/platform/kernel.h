#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumox::platform {

// Named kernel objects shared with the virtual camera driver: a section of
// shared memory, a mutex and a manual-reset event. Names are the Windows
// object names ("Global\\...", "Local\\...").
//
// `refused`, where given, is set when the name is held by an object this
// account must not use: on Linux one of another user or open to group or
// others, on Windows one whose security denies this account (access denied).

enum class WaitResult {
    kSignalled,  // the mutex is now owned / the event is set
    kTimeout,
    kFailed,
};

class SharedSection {
public:
    // The engine's side: opens the named section and maps `size` bytes of it
    // for reading and writing; null when it cannot be had. On Windows the
    // section is created when absent (CreateFileMappingW on the paging file);
    // on Linux only a section the driver made, at least `size` bytes long, is
    // opened.
    static std::unique_ptr<SharedSection> open(const std::string& name, std::size_t size, bool* refused = nullptr);
    // The driver's side: creates (or opens) the section with `size` bytes,
    // zero-filled when new, accessible to the owner only.
    static std::unique_ptr<SharedSection> create(const std::string& name, std::size_t size);

    virtual ~SharedSection() = default;
    virtual std::uint8_t* data() = 0;
    virtual std::size_t size() const = 0;
};

class NamedMutex {
public:
    // Creates or opens the mutex, not owned; null on failure. Recursive for
    // its owning thread, as Windows mutexes are. A mutex whose owner died is
    // taken over by the next waiter.
    static std::unique_ptr<NamedMutex> create(const std::string& name, bool* refused = nullptr);

    virtual ~NamedMutex() = default;
    virtual WaitResult lock(unsigned timeoutMs) = 0;
    virtual void unlock() = 0;
};

class NamedEvent {
public:
    // Creates or opens a manual-reset event, not signalled when new. With
    // `anyAccount` the event may be opened by every account (Windows: a
    // security descriptor with a null DACL and an inheritable handle); on
    // Linux it is always owner-only.
    static std::unique_ptr<NamedEvent> create(const std::string& name, bool anyAccount, bool* refused = nullptr);

    virtual ~NamedEvent() = default;
    virtual void set() = 0;
    virtual void reset() = 0;
    virtual WaitResult wait(unsigned timeoutMs) = 0;
};

// Removes an object's name so that the next create makes a fresh one (Linux:
// unlinks the shared-memory object, whoever still uses it). On Windows objects
// end with their last handle, and this does nothing.
void removeKernelObject(const std::string& name);

// Linux: every object's name goes when its last user lets go of it, and an
// object of the device directory's scope whose users all died (a crash, a
// kill) is removed here, at the next start. On Windows the system ends
// objects with their last handle, and this does nothing.
void removeAbandonedKernelObjects();

}  // namespace lumox::platform
