#pragma once

#include <memory>
#include <mutex>

namespace ombrix {

// One T shared by every client alive at a time: `get` makes it when none is alive, and it ends
// when the last client lets it go. A `make` that gives none (a resource the system refused) is
// tried again by the next caller.
template <typename T>
class SharedInstance {
  public:
    template <typename Make>
    static std::shared_ptr<T> get(Make make) {
        Registry& registry = theRegistry();
        std::lock_guard lock(registry.mutex);
        if (std::shared_ptr<T> instance = registry.instance.lock()) return instance;
        std::shared_ptr<T> instance = make();
        registry.instance = instance;
        return instance;
    }

  private:
    struct Registry {
        std::mutex mutex;
        std::weak_ptr<T> instance;
    };
    static Registry& theRegistry() {
        // Never destroyed: a client may still let its instance go after static destructors ran.
        static auto* registry = new Registry;
        return *registry;
    }
};

}  // namespace ombrix
