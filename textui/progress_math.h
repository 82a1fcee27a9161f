#pragma once
// The numbers and the title of a progress bar, apart from drawing them.
#include <string>
#include <string_view>

#include "textui/textutil.h"

namespace textui {

// 100 at or above max, 0 at or below min, else the truncated share in between.
int ProgressPercent(int value, int min, int max);

// The title template with every "{{percent}}", "{{value}}", "{{min}}" and "{{max}}" replaced.
std::string ProgressTitle(std::string_view tmpl, int percent, int value, int min, int max);

// A title placed on a bar whose first `filled` cells are filled: the part over the filled
// cells starts at column shift, the part over the empty cells right after it.
struct ProgressTitleSplit {
    int shift = 0;
    std::string overFilled;
    std::string overEmpty;
    bool operator==(const ProgressTitleSplit&) const = default;
};
ProgressTitleSplit SplitProgressTitle(std::string_view title, int width, Align align, int filled);

}  // namespace textui
