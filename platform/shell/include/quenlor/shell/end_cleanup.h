#pragma once
#include <string>
#include <vector>

namespace quenlor {

// Files that live only while one step runs (the export's text files, the
// archive's temporary file). The end of the session ends the process from
// inside such a step, wherever it lets messages be handled, so it removes what
// is still listed before the process goes. Window thread only.
class RemovedAtEnd {
public:
    RemovedAtEnd() = default;
    explicit RemovedAtEnd(std::vector<std::string> paths);
    ~RemovedAtEnd();  // unlists; the files stay as they are
    RemovedAtEnd(RemovedAtEnd&& other) noexcept;
    RemovedAtEnd& operator=(RemovedAtEnd&& other) noexcept;
    RemovedAtEnd(const RemovedAtEnd&) = delete;
    RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

private:
    void unlist() noexcept;
    std::vector<std::string> paths_;
};

// Removes every listed file; called by the end of the session only.
void removeListedFiles() noexcept;

}  // namespace quenlor
