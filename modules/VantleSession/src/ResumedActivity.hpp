#pragma once

#include <string_view>

namespace vantle {

// Whether an activity dump shows `package` as the handheld's top resumed activity. Since Android 10
// the dump says so on a line holding `marker` ("topResumedActivity" or "topResumedActivity="); a
// dump without any such line (Android 9 and older) says it on its supervisor's "ResumedActivity:"
// line instead. Both are substring tests, case-sensitive.
bool namesTopResumedActivity(std::string_view dump, std::string_view package, std::string_view marker);

}  // namespace vantle
