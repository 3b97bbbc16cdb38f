#pragma once
// What the desktop entry point does differently on each platform (gtk/, windows/).

#include <string_view>

namespace kivora {

// The text of `kivora --help`.
extern const std::string_view desktop_usage;

// Whether the window can be driven by WebDriver (--automation).
extern const bool automation_supported;

// Lets --help and start-up failures reach the console the program was started from, if any.
void connect_standard_streams();

}  // namespace kivora
