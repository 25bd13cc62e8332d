#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "common/mutex.h"

namespace lumox {

class Link;

// The link an instance sends its own messages through, and the links it is
// taking down. It is the one place where the current link is set and cleared.
// A hello makes its link current unless that link is being retired; retiring
// a link clears it and waits for any send through it, so a link is never
// current, and never sent through, once its destruction has begun. Messages
// from a retired link are not wanted any more.
class CurrentLink {
public:
    // Makes `link` current; false (nothing changes) when it is being retired.
    bool adopt(Link& link);
    // False while `link` is being retired.
    bool accepts(const Link& link) const;
    bool isCurrent(const Link& link) const;
    bool empty() const;

    // Clears the current link; no send through it runs after this returns.
    void clear();
    // Marks the links (null ones are skipped) as being retired: none of them is
    // current afterwards and no send through one of them is still running.
    void retire(std::initializer_list<const Link*> links);
    // The links are destroyed; their addresses may come back as new links.
    void forget(std::initializer_list<const Link*> links);

    // Closes the current link if it is `expected` (compared, not
    // dereferenced); false when another link or none is current.
    bool closeIf(const Link* expected);

    // Sends through the current link; false when there is none or the send failed.
    bool send(const void* bytes, std::size_t length);

private:
    // Returns once no thread is inside a send that began before the call.
    void waitForSenders() EXCLUDES(sendMutex_);

    Mutex sendMutex_ ACQUIRED_BEFORE(stateMutex_);  // held for each whole send
    mutable Mutex stateMutex_;                      // never held while sending
    Link* current_ GUARDED_BY(stateMutex_) = nullptr;
    std::vector<const Link*> retired_ GUARDED_BY(stateMutex_);
};

}  // namespace lumox
