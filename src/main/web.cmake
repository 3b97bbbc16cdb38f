# kivora-web: the packed page over HTTP on loopback, for browsers.

# Global: test folders build their own variant of the executable.
pkg_check_modules(KIVORA_WEB_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)

# kivora_web_executable(<name> <asset table library>)
function(kivora_web_executable name assets)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main/web.cpp)
  kivora_target(${name})
  target_link_libraries(${name} PRIVATE kivora_assets PkgConfig::KIVORA_WEB_HTTPLIB Threads::Threads ${assets})
endfunction()

kivora_web_executable(kivora-web kivora_page_assets)
