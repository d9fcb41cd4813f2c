# Compile settings shared by every target of the project.

# Warnings are errors; failure locations name files relative to the repository root.
function(rz_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
                         "-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
  if(RZ_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${RZ_SANITIZE} -fno-omit-frame-pointer
                           -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=${RZ_SANITIZE})
  endif()
  if(RZ_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    # Coverage for the fuzzers in everything they reach; the sanitizer runtime provides the
    # coverage callbacks to programs that are not fuzzers.
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
  if(WIN32)
    # A static runtime: the DLLs and programs need only system DLLs and each other.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()

if(WIN32)
  include(RzDelayLoad)
endif()
