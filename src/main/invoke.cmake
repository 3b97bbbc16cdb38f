# kivora-invoke: runs one native command from the command line, as the window's page would.
add_executable(kivora-invoke ${CMAKE_CURRENT_SOURCE_DIR}/invoke_main.cpp)
target_link_libraries(kivora-invoke PRIVATE kivora_core)
kivora_target(kivora-invoke)
