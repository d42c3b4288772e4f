#pragma once

#include <string>
#include <string_view>

namespace velm::dialogs {

// A shell glob that matches names ending in "." + `extension` in any ASCII
// letter case ("velm" -> "*.[vV][eE][lL][mM]"); GTK's file filters compare
// patterns case-sensitively.
std::string any_case_pattern(std::string_view extension);

} // namespace velm::dialogs
