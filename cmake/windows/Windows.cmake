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

# Windows 10 and later, with the UTF-16 ("W") forms of the API.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX)
