/*
 * Looks the chosen quarter up in the latest entries; while it is missing, the index is -1 and the
 * text empty.
 */
#include "quenlor/ui/quarter_list.h"

#include <algorithm>

namespace quenlor::ui {

int QuarterList::shownIndex() const {
    if (!chosen_) return -1;
    auto it = std::find(entries_.begin(), entries_.end(), *chosen_);
    return it == entries_.end() ? -1 : static_cast<int>(it - entries_.begin());
}

std::string QuarterList::text() const { return shownIndex() < 0 ? std::string() : *chosen_; }

}  // namespace quenlor::ui
