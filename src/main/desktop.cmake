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

if(WIN32)
  # Icon group 32512, version block and manifest, compiled into the executable.
  set(KIVORA_ICON_FILE ${icon_file})
  set(KIVORA_MANIFEST_FILE ${CMAKE_CURRENT_SOURCE_DIR}/windows/kivora.manifest)
  configure_file(windows/kivora.rc.in ${CMAKE_CURRENT_BINARY_DIR}/kivora.rc @ONLY)
  set(KIVORA_RESOURCES ${CMAKE_CURRENT_BINARY_DIR}/kivora.rc CACHE INTERNAL "")
  set_property(SOURCE ${KIVORA_RESOURCES} APPEND PROPERTY OBJECT_DEPENDS
               ${icon_file} ${KIVORA_MANIFEST_FILE})
endif()

# kivora_desktop_executable(<name> <asset table library>): the application over one packed page.
function(kivora_desktop_executable name assets)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main/main.cpp
                         ${PROJECT_SOURCE_DIR}/src/main/page_commands.cpp)
  kivora_target(${name})
  target_link_libraries(${name} PRIVATE kivora_core kivora_shell_platform kivora_application_icon
                                        ${assets})
  if(WIN32)
    # A program of the GUI subsystem: no console window.
    set_target_properties(${name} PROPERTIES WIN32_EXECUTABLE ON)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/main/windows/desktop_platform.cpp
                                   ${KIVORA_RESOURCES})
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src/main/gtk/desktop_platform.cpp)
  endif()
endfunction()

kivora_desktop_executable(kivora kivora_page_assets)

if(WIN32)
  # Kivora-Setup.msi: the application and its WebView2 loader for Program Files.
  find_program(WIXL wixl REQUIRED)
  configure_file(windows/installer.wxs.in ${CMAKE_BINARY_DIR}/installer.wxs @ONLY)
  configure_file(${icon_file} ${CMAKE_BINARY_DIR}/kivora.ico COPYONLY)
  set(KIVORA_INSTALLER ${CMAKE_BINARY_DIR}/Kivora-Setup.msi CACHE INTERNAL "")
  add_custom_command(
    OUTPUT ${KIVORA_INSTALLER}
    COMMAND ${WIXL} --arch x64 --output ${KIVORA_INSTALLER} installer.wxs
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS kivora ${CMAKE_BINARY_DIR}/installer.wxs ${KIVORA_WEBVIEW2_LOADER}
            ${CMAKE_BINARY_DIR}/kivora.ico
    COMMENT "Packing Kivora-Setup.msi"
    VERBATIM)
  add_custom_target(kivora_installer ALL DEPENDS ${KIVORA_INSTALLER})
endif()
