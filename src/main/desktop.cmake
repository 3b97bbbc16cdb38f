# kivora: the desktop application, one window over the packed page.

# The window icon, compiled in from icons/icon.ico.
set(icon_file ${PROJECT_SOURCE_DIR}/icons/icon.ico)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon_file})
file(READ ${icon_file} icon_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," icon_bytes "${icon_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/application_icon.cpp CONTENT
"// Generated from icons/icon.ico. Do not edit.
#include <string_view>
namespace kivora {
namespace {
constexpr char icon[] = {${icon_bytes}};
}  // namespace
std::string_view application_icon() { return {icon, sizeof icon}; }
}  // namespace kivora
")
add_library(kivora_application_icon STATIC ${CMAKE_CURRENT_BINARY_DIR}/application_icon.cpp)
kivora_target(kivora_application_icon)

if(NOT TARGET kivora_core OR NOT TARGET kivora_shell_platform)
  message(STATUS "kivora: the desktop executable needs kivora_core and a platform shell")
  return()
endif()

# kivora_desktop_executable(<name> <asset table library>): the application over one packed page.
function(kivora_desktop_executable name assets)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main/main.cpp
                         ${PROJECT_SOURCE_DIR}/src/main/page_commands.cpp)
  kivora_target(${name})
  target_link_libraries(${name} PRIVATE kivora_core kivora_shell_platform kivora_application_icon
                                        ${assets})
endfunction()

kivora_desktop_executable(kivora kivora_page_assets)
