// Named kernel objects on Windows: a paging-file section, a mutex and a
// manual-reset event.
#include "platform/kernel.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace lumox::platform {
namespace {

// After a failed create: the name is held by an object whose security denies
// this account.
void markRefused(bool* refused) {
    if (refused) *refused = GetLastError() == ERROR_ACCESS_DENIED;
}

// Owns a mapping handle and the view made from it. Pointers obtained from data() become invalid
// when the object is destroyed.
class Win32Section final : public SharedSection {
public:
    Win32Section(HANDLE mapping, std::uint8_t* view, std::size_t size)
        : mapping_(mapping), view_(view), size_(size) {}
    // An open view keeps the section alive just as a handle does, so both have to be released
    // before Windows can discard it.
    ~Win32Section() override {
        UnmapViewOfFile(view_);
        CloseHandle(mapping_);
    }
    std::uint8_t* data() override { return view_; }
    std::size_t size() const override { return size_; }

private:
    HANDLE mapping_;
    std::uint8_t* view_;
    std::size_t size_;
};

std::unique_ptr<SharedSection> openOrCreateSection(const std::string& name, std::size_t size, bool* refused) {
    if (refused) *refused = false;
    SECURITY_ATTRIBUTES attributes{};  // all zeros, as the driver contract has it
    const std::wstring wide = toWide(name.c_str());
    HANDLE mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, DWORD(size), wide.c_str());
    if (!mapping) {
        markRefused(refused);
        return nullptr;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (!view) {
        markRefused(refused);
        CloseHandle(mapping);
        return nullptr;
    }
    return std::make_unique<Win32Section>(mapping, static_cast<std::uint8_t*>(view), size);
}

// A mutex belongs to the thread that locked it: that same thread has to call unlock, once for each
// successful lock.
class Win32Mutex final : public NamedMutex {
public:
    explicit Win32Mutex(HANDLE handle) : handle_(handle) {}
    ~Win32Mutex() override { CloseHandle(handle_); }
    WaitResult lock(unsigned timeoutMs) override {
        switch (WaitForSingleObject(handle_, timeoutMs)) {
        case WAIT_OBJECT_0:
        // Abandoned means that the previous owner's thread ended without unlocking. The caller
        // does own the mutex now, so it must unlock as usual, but the data it guards may have been
        // left half updated.
        case WAIT_ABANDONED: return WaitResult::kSignalled;
        case WAIT_TIMEOUT: return WaitResult::kTimeout;
        default: return WaitResult::kFailed;
        }
    }
    void unlock() override { ReleaseMutex(handle_); }

private:
    HANDLE handle_;
};

// A manual-reset event: once set, it releases every waiter and stays set until reset is called. A
// successful wait does not clear it.
class Win32Event final : public NamedEvent {
public:
    explicit Win32Event(HANDLE handle) : handle_(handle) {}
    ~Win32Event() override { CloseHandle(handle_); }
    void set() override { SetEvent(handle_); }
    void reset() override { ResetEvent(handle_); }
    // A time-out of 0 only tests the state and returns at once.
    WaitResult wait(unsigned timeoutMs) override {
        switch (WaitForSingleObject(handle_, timeoutMs)) {
        case WAIT_OBJECT_0: return WaitResult::kSignalled;
        case WAIT_TIMEOUT: return WaitResult::kTimeout;
        default: return WaitResult::kFailed;
        }
    }

private:
    HANDLE handle_;
};

}  // namespace

std::unique_ptr<SharedSection> SharedSection::open(const std::string& name, std::size_t size, bool* refused) {
    return openOrCreateSection(name, size, refused);
}

std::unique_ptr<SharedSection> SharedSection::create(const std::string& name, std::size_t size) {
    return openOrCreateSection(name, size, nullptr);
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool* refused) {
    if (refused) *refused = false;
    const std::wstring wide = toWide(name.c_str());
    HANDLE handle = CreateMutexW(nullptr, FALSE, wide.c_str());
    if (!handle) {
        markRefused(refused);
        return nullptr;
    }
    return std::make_unique<Win32Mutex>(handle);
}

std::unique_ptr<NamedEvent> NamedEvent::create(const std::string& name, bool anyAccount, bool* refused) {
    if (refused) *refused = false;
    // The driver opens the event from another account, so it carries a null
    // DACL; when the descriptor cannot be set up the event gets default
    // security.
    SECURITY_DESCRIPTOR descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, TRUE};
    SECURITY_ATTRIBUTES* used = nullptr;
    if (anyAccount && InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE))
        used = &attributes;
    const std::wstring wide = toWide(name.c_str());
    HANDLE handle = CreateEventW(used, TRUE, FALSE, wide.c_str());
    if (!handle) {
        markRefused(refused);
        return nullptr;
    }
    return std::make_unique<Win32Event>(handle);
}

// Windows removes a named object when its last handle closes, so there is nothing to delete by
// name.
void removeKernelObject(const std::string&) {}

void removeAbandonedKernelObjects() {}

}  // namespace lumox::platform
