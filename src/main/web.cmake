# kivora-web: the packed page over HTTP on loopback, for browsers.

# kivora_web_executable(<name> <asset table library>)
function(kivora_web_executable name assets)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/src/main/web.cpp)
  kivora_target(${name})
  target_link_libraries(${name} PRIVATE kivora_assets kivora_net Threads::Threads ${assets})
endfunction()

kivora_web_executable(kivora-web kivora_page_assets)
