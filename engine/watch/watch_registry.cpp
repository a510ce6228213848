#include "engine/watch/watch_registry.h"

#include <sys/inotify.h>

#include <algorithm>
#include <atomic>
#include <functional>

namespace ombrix {
namespace {

// Read by visitedInProcess; the registry's owner serialises the writes, a test reads from
// another thread.
std::atomic<uint64_t> visitedRegistrations{0};

}  // namespace

void WatchRegistry::add(int wd, std::string_view name, Watcher watcher) {
    const uint64_t order = nextOrder_++;
    Watch& watch = watches_[wd];
    auto bucket = watch.names.find(name);
    if (bucket == watch.names.end()) {
        bucket = watch.names.emplace(std::string(name), Bucket{}).first;
    }
    bucket->second.emplace(order, watcher);
    ++watch.registrations;
    held_[watcher].push_back({wd, std::string(name), order});
}

std::vector<int> WatchRegistry::remove(Watcher watcher) {
    std::vector<int> released;
    const auto held = held_.find(watcher);
    if (held == held_.end()) return released;
    for (const Held& h : held->second) {
        const auto watch = watches_.find(h.wd);
        if (watch == watches_.end()) continue;
        const auto bucket = watch->second.names.find(h.name);
        if (bucket != watch->second.names.end() && bucket->second.erase(h.order) &&
            bucket->second.empty()) {
            watch->second.names.erase(bucket);
        }
        if (--watch->second.registrations == 0) {
            watches_.erase(watch);
            released.push_back(h.wd);
        }
    }
    held_.erase(held);
    return released;
}

void WatchRegistry::drop(int wd) {
    const auto watch = watches_.find(wd);
    if (watch == watches_.end()) return;
    for (const auto& [name, bucket] : watch->second.names) {
        for (const auto& [order, watcher] : bucket) {
            const auto held = held_.find(watcher);
            if (held == held_.end()) continue;
            std::erase_if(held->second, [&](const Held& h) { return h.wd == wd; });
            if (held->second.empty()) held_.erase(held);
        }
    }
    watches_.erase(watch);
}

std::vector<WatchRegistry::Target> WatchRegistry::concerned(int wd, uint32_t mask,
                                                            std::string_view name) {
    // Events were lost, whichever they were: every watcher must look at its file again.
    if (mask & IN_Q_OVERFLOW) return everyWatcher();
    const auto watch = watches_.find(wd);
    if (watch == watches_.end()) return {};
    const auto& names = watch->second.names;
    std::vector<Candidate> candidates;
    if (mask & (IN_IGNORED | IN_MOVE_SELF | IN_DELETE_SELF)) {
        // The watched file or folder itself went, or its watch did: every name in a folder
        // that went may lead elsewhere now. A file's watchers are told of its own move or
        // deletion, but nothing of a dropped watch (its link count or its path tells them more).
        for (const auto& [entryName, bucket] : names) {
            if (!entryName.empty() || !(mask & IN_IGNORED)) {
                collect(bucket, !entryName.empty(), candidates);
            }
        }
    } else {
        // A file's watch reports nothing but the file; a folder's reports a name in it.
        if (const auto file = names.find(std::string_view()); file != names.end()) {
            collect(file->second, false, candidates);
        }
        if (!name.empty()) {
            if (const auto entry = names.find(name); entry != names.end()) {
                collect(entry->second, true, candidates);
            }
        }
    }
    visitedRegistrations.fetch_add(candidates.size(), std::memory_order_relaxed);
    return firstOfEach(std::move(candidates));
}

void WatchRegistry::collect(const Bucket& bucket, bool entry, std::vector<Candidate>& out) const {
    for (const auto& [order, watcher] : bucket) out.push_back({order, watcher, entry});
}

std::vector<WatchRegistry::Target> WatchRegistry::everyWatcher() const {
    std::vector<Candidate> candidates;
    candidates.reserve(held_.size());
    for (const auto& [watcher, held] : held_) {
        candidates.push_back({held.front().order, watcher, false});
    }
    visitedRegistrations.fetch_add(candidates.size(), std::memory_order_relaxed);
    return firstOfEach(std::move(candidates));
}

// Each watcher once, as its first registration among the candidates has it, in the order the
// watchers registered.
std::vector<WatchRegistry::Target> WatchRegistry::firstOfEach(std::vector<Candidate> candidates) {
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.watcher != b.watcher) return std::less<>{}(a.watcher, b.watcher);
        return a.order < b.order;
    });
    const auto sameWatcher = [](const Candidate& a, const Candidate& b) {
        return a.watcher == b.watcher;
    };
    candidates.erase(std::unique(candidates.begin(), candidates.end(), sameWatcher),
                     candidates.end());
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
    std::vector<Target> targets;
    targets.reserve(candidates.size());
    for (const Candidate& c : candidates) targets.push_back({c.watcher, c.entry});
    return targets;
}

uint64_t WatchRegistry::visitedInProcess() {
    return visitedRegistrations.load(std::memory_order_relaxed);
}

}  // namespace ombrix
