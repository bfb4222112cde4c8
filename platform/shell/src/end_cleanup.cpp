/*
 * Keeps one process-wide list of paths, which RemovedAtEnd objects join when built and leave when
 * destroyed, so that removeListedFiles() deletes just what is still in use. Moving an object hands
 * over its entries without touching the list.
 */
#include "quenlor/shell/end_cleanup.h"

#include <unistd.h>

#include <algorithm>

namespace quenlor {
namespace {

std::vector<std::string>& listed() {
    static std::vector<std::string> paths;
    return paths;
}

}  // namespace

RemovedAtEnd::RemovedAtEnd(std::vector<std::string> paths) : paths_(std::move(paths)) {
    listed().insert(listed().end(), paths_.begin(), paths_.end());
}

RemovedAtEnd::~RemovedAtEnd() { unlist(); }

RemovedAtEnd::RemovedAtEnd(RemovedAtEnd&& other) noexcept : paths_(std::move(other.paths_)) { other.paths_.clear(); }

RemovedAtEnd& RemovedAtEnd::operator=(RemovedAtEnd&& other) noexcept {
    if (this != &other) {
        unlist();
        paths_ = std::move(other.paths_);
        other.paths_.clear();
    }
    return *this;
}

void RemovedAtEnd::unlist() noexcept {
    auto& all = listed();
    for (const auto& p : paths_) {
        auto it = std::find(all.begin(), all.end(), p);
        // Takes out one entry per path, so a path listed by two objects stays until both are gone.
        if (it != all.end()) all.erase(it);
    }
    paths_.clear();
}

void removeListedFiles() noexcept {
    for (const auto& p : listed()) ::unlink(p.c_str());
    listed().clear();
}

}  // namespace quenlor
