# kivora-invoke: runs one native command from the command line, as the window's page would, or a
# session of them over the window's command queue (--serve).
add_executable(kivora-invoke ${CMAKE_CURRENT_SOURCE_DIR}/invoke_main.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/invoke_serve.cpp
                             ${CMAKE_CURRENT_SOURCE_DIR}/page_commands.cpp)
target_link_libraries(kivora-invoke PRIVATE kivora_core kivora_shell)
kivora_target(kivora-invoke)
