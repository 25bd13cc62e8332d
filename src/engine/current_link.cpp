#include "engine/current_link.h"

#include <algorithm>

#include "connection/link.h"

namespace lumox {

bool CurrentLink::adopt(Link& link) {
    MutexLock lock(stateMutex_);
    if (std::find(retired_.begin(), retired_.end(), &link) != retired_.end()) return false;
    current_ = &link;
    return true;
}

bool CurrentLink::accepts(const Link& link) const {
    MutexLock lock(stateMutex_);
    return std::find(retired_.begin(), retired_.end(), &link) == retired_.end();
}

bool CurrentLink::isCurrent(const Link& link) const {
    MutexLock lock(stateMutex_);
    return current_ == &link;
}

bool CurrentLink::empty() const {
    MutexLock lock(stateMutex_);
    return current_ == nullptr;
}

void CurrentLink::clear() {
    {
        MutexLock lock(stateMutex_);
        current_ = nullptr;
    }
    waitForSenders();
}

void CurrentLink::retire(std::initializer_list<const Link*> links) {
    {
        MutexLock lock(stateMutex_);
        for (const Link* link : links) {
            if (link == nullptr) continue;
            retired_.push_back(link);
            if (current_ == link) current_ = nullptr;
        }
    }
    waitForSenders();
}

void CurrentLink::forget(std::initializer_list<const Link*> links) {
    MutexLock lock(stateMutex_);
    for (const Link* link : links) {
        if (link == nullptr) continue;
        const auto found = std::find(retired_.begin(), retired_.end(), link);
        if (found != retired_.end()) retired_.erase(found);
    }
}

bool CurrentLink::send(const void* bytes, std::size_t length) {
    MutexLock sending(sendMutex_);
    Link* link = nullptr;
    {
        MutexLock lock(stateMutex_);
        link = current_;
    }
    return link != nullptr && link->Send(bytes, length);
}

bool CurrentLink::closeIf(const Link* expected) {
    // Under the send mutex, as a send: a link being retired is no longer
    // current by then, and retiring waits until this is over.
    MutexLock sending(sendMutex_);
    Link* link = nullptr;
    {
        MutexLock lock(stateMutex_);
        link = current_;
    }
    if (link == nullptr || link != expected) return false;
    link->Close();
    return true;
}

void CurrentLink::waitForSenders() {
    // A sender reads the current link while it holds the send mutex, so once
    // the mutex has been free, every later sender sees the new value.
    MutexLock barrier(sendMutex_);
}

}  // namespace lumox
