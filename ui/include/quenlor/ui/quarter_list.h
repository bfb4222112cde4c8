#pragma once
// The list of stored quarters as the export sees it: the entries of the last
// reading and the chosen quarter, which only the list holds.
#include <optional>
#include <string>
#include <vector>

namespace quenlor::ui {

class QuarterList {
public:
    // A reading of the quarter view's rows; no rows while the view is closed.
    void read(std::vector<std::string> entries) { entries_ = std::move(entries); }
    // Picking an entry chooses its quarter; the choice outlives later readings.
    void choose(const std::string& quarter) { chosen_ = quarter; }

    const std::vector<std::string>& entries() const { return entries_; }
    const std::optional<std::string>& chosen() const { return chosen_; }
    // Position of the chosen quarter among the entries, -1 when it is not listed.
    int shownIndex() const;
    // The chosen quarter while the entries hold it, else "".
    std::string text() const;

private:
    std::vector<std::string> entries_;
    std::optional<std::string> chosen_;
};

}  // namespace quenlor::ui
