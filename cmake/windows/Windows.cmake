# What the Windows build adds: the Wine runner for tests and the host's asset packer.
# Configured by scripts/build-windows.sh with cmake/windows/mingw-w64-x86_64.cmake.

if(CMAKE_CROSSCOMPILING)
  # Every test program (and every other Windows program the build runs) goes through Wine.
  set(KIVORA_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
endif()

enable_language(RC)

# Windows 10 and later, with the UTF-16 ("W") forms of the API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)

# The WebView2 SDK (NuGet package Microsoft.Web.WebView2, restored by scripts/build-windows.sh):
# its headers, and its loader, which ships beside the executable.
set(KIVORA_WEBVIEW2_SDK "" CACHE PATH "Folder of the restored Microsoft.Web.WebView2 package")
if(NOT EXISTS "${KIVORA_WEBVIEW2_SDK}/build/native/include/WebView2.h")
  message(FATAL_ERROR "KIVORA_WEBVIEW2_SDK must name the restored Microsoft.Web.WebView2 package")
endif()
add_library(kivora_webview2_sdk INTERFACE)
# The header includes "EventToken.h", which mingw-w64 spells in lower case.
file(WRITE ${CMAKE_BINARY_DIR}/generated/webview2-sdk/EventToken.h "#include <eventtoken.h>\n")
target_include_directories(kivora_webview2_sdk SYSTEM INTERFACE
  ${KIVORA_WEBVIEW2_SDK}/build/native/include ${CMAKE_BINARY_DIR}/generated/webview2-sdk)
set(KIVORA_WEBVIEW2_LOADER ${CMAKE_BINARY_DIR}/WebView2Loader.dll)
configure_file(${KIVORA_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll ${KIVORA_WEBVIEW2_LOADER}
               COPYONLY)
