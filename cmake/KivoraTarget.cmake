# Warnings as errors and the shared include roots for every target of ours.
function(kivora_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
endfunction()

# kivora_test_path(<variable> <path>): a path of this machine as a test program sees it; under
# Wine the Linux root is the drive Z:.
function(kivora_test_path variable path)
  if(WIN32 AND CMAKE_CROSSCOMPILING)
    set(${variable} "Z:${path}" PARENT_SCOPE)
  else()
    set(${variable} "${path}" PARENT_SCOPE)
  endif()
endfunction()
