# Compile settings shared by every target of the project.

# The MSVC build of the product DLL: the same rules in MSVC's words, and the static runtime as
# in the mingw-w64 build. Not exercised on the Linux machines that build and test the project
# (README.md, "Building with MSVC"). /d1trimfile is MSVC's (undocumented) counterpart of
# -fmacro-prefix-map (for a source folder without blanks: a quoted value would end in \");
# _CRT_SECURE_NO_WARNINGS keeps the standard C file calls the library makes
# (fopen and _wfopen by path) from being warnings, hence errors.
function(rz_msvc_defaults target)
  file(TO_NATIVE_PATH "${PROJECT_SOURCE_DIR}/" source_root)
  target_compile_options(${target} PRIVATE /W4 /WX /EHsc /utf-8 /permissive- "/d1trimfile:${source_root}")
  target_compile_definitions(${target} PRIVATE _CRT_SECURE_NO_WARNINGS NOMINMAX WIN32_LEAN_AND_MEAN)
  set_property(TARGET ${target} PROPERTY MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
endfunction()

# Warnings are errors; failure locations name files relative to the repository root.
function(rz_target_defaults target)
  if(MSVC)
    rz_msvc_defaults(${target})
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
                         "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=")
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
  if(WIN32)  # mingw-w64
    # A static runtime: the DLLs and programs need only system DLLs and each other.
    target_link_options(${target} PRIVATE -static-libgcc -static-libstdc++ -static)
  endif()
endfunction()

# Delay loading with mingw-w64's tools; MSVC links with /DELAYLOAD (native/CMakeLists.txt).
if(WIN32 AND NOT MSVC)
  include(RzDelayLoad)
endif()
