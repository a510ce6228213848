// WatchRegistry: which watchers asked for the events of each inotify watch descriptor, keyed by
// the descriptor and by the name in the folder it watches, so that finding whom an event concerns
// costs what that event concerns: a name nobody registered costs one look-up, however many
// watchers there are.
//
// Not thread-safe: its owner (the watchers' shared hub) guards it with its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/watch/file_watcher.h"

namespace ombrix {

class WatchRegistry {
  public:
    using Watcher = FileWatcher::Impl*;

    // Whom one event concerns, and whether as a change of an entry of its path (a name in a
    // folder) rather than of its file.
    struct Target {
        Watcher watcher;
        bool entry;
    };

    // Registers `watcher` for the events of watch descriptor `wd`: those of the file it watches
    // when `name` is empty, else those of `name` in the folder it watches. A watcher may register
    // one descriptor for several names, or one name twice.
    void add(int wd, std::string_view name, Watcher watcher);
    // Forgets every registration of `watcher`; returns the descriptors that no registration is
    // left on, for the caller to release.
    std::vector<int> remove(Watcher watcher);
    // Forgets every registration on `wd`, which the kernel dropped.
    void drop(int wd);
    bool contains(Watcher watcher) const { return held_.contains(watcher); }

    // The watchers that an event (descriptor, mask, the name it carries or none) concerns, each
    // once and in the order they first registered:
    // - a lost-events report (IN_Q_OVERFLOW): every watcher, as a change of its file;
    // - a dropped watch (IN_IGNORED): the entries registered on it;
    // - a watched folder moved or deleted itself: every registration on it;
    // - otherwise: the file registrations on `wd`, and the entries of `name` in it.
    std::vector<Target> concerned(int wd, uint32_t mask, std::string_view name);

    // How many registrations `concerned` has looked at in this process so far: the work that
    // routing events costs.
    static uint64_t visitedInProcess();

  private:
    // One registration, as its watcher holds it: enough to find it again in `watches_`.
    struct Held {
        int wd;
        std::string name;
        uint64_t order;  // when it was made; earlier ones are told first
    };
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const {
            return std::hash<std::string_view>{}(name);
        }
    };
    // The watchers of one name, by the order they registered it in.
    using Bucket = std::map<uint64_t, Watcher>;
    // One watch descriptor: its watchers by name (the empty name: of the watched file itself).
    struct Watch {
        std::unordered_map<std::string, Bucket, NameHash, std::equal_to<>> names;
        size_t registrations = 0;
    };
    struct Candidate {
        uint64_t order;
        Watcher watcher;
        bool entry;
    };

    void collect(const Bucket& bucket, bool entry, std::vector<Candidate>& out) const;
    std::vector<Target> everyWatcher() const;
    static std::vector<Target> firstOfEach(std::vector<Candidate> candidates);

    std::unordered_map<int, Watch> watches_;
    std::unordered_map<Watcher, std::vector<Held>> held_;  // in the order made
    uint64_t nextOrder_ = 0;
};

}  // namespace ombrix
