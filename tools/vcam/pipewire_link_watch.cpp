/*
 * Registry events reach a heap-held State through two free functions. An announced link whose
 * output node matches the watched one puts its id in a set, and a removal that empties the set
 * fires the callback. The set has no lock, so the events must arrive on one thread.
 */
#include "pipewire_link_watch.h"

#include <cstdlib>
#include <set>
#include <string_view>

#include "pipewire_headers.h"

namespace lumox::vcam {

struct PipeWireLinkWatch::State {
    std::function<std::uint32_t()> nodeId;
    std::function<void()> lastGone;
    pw_registry* registry = nullptr;
    spa_hook listener{};
    std::set<std::uint32_t> links;  // ids of the links out of the node

    // The hook lives inside this State, so it is unlinked before the proxy goes; registry is null
    // if start() failed.
    ~State() {
        if (registry) {
            spa_hook_remove(&listener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
    }

    void added(std::uint32_t id, const char* type, const spa_dict* props) {
        if (!type || std::string_view(type) != PW_TYPE_INTERFACE_Link || !props) return;
        const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
        if (!output) return;
        char* end = nullptr;
        const unsigned long node = std::strtoul(output, &end, 10);
        // The whole text must be a number: "42" passes, "42x" and "" do not. nodeId() is asked for
        // each link, so an id assigned after start() still matches.
        if (end == output || *end != '\0' || node != nodeId()) return;
        links.insert(id);
    }

    void removed(std::uint32_t id) {
        // Removals carry just an id, of any object type. With links {51, 52}, removing 60 or 51 is
        // silent; removing 52 next calls lastGone, which can fire again after a new link.
        if (links.erase(id) && links.empty()) lastGone();
    }
};

namespace {

void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t, const spa_dict* props) {
    static_cast<PipeWireLinkWatch::State*>(data)->added(id, type, props);
}

void onGlobalRemove(void* data, std::uint32_t id) { static_cast<PipeWireLinkWatch::State*>(data)->removed(id); }

pw_registry_events makeEvents() {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = onGlobal;
    events.global_remove = onGlobalRemove;
    return events;
}

// Static because the hook keeps a pointer to this table.
const pw_registry_events kRegistryEvents = makeEvents();

}  // namespace

PipeWireLinkWatch::PipeWireLinkWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

PipeWireLinkWatch::~PipeWireLinkWatch() = default;

std::unique_ptr<PipeWireLinkWatch> PipeWireLinkWatch::start(pw_core* core, std::function<std::uint32_t()> nodeId,
                                                            std::function<void()> lastGone) {
    auto state = std::make_unique<State>();
    state->nodeId = std::move(nodeId);
    state->lastGone = std::move(lastGone);
    state->registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    if (!state->registry) return nullptr;
    // The raw pointer stays valid because moving the unique_ptr leaves State at its address.
    pw_registry_add_listener(state->registry, &state->listener, &kRegistryEvents, state.get());
    return std::unique_ptr<PipeWireLinkWatch>(new PipeWireLinkWatch(std::move(state)));
}

}  // namespace lumox::vcam
