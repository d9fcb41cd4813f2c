# Delay-loaded vendor DLLs (Windows builds only).
#
# RaZuzozEderad.dll must not need the vendor DLLs when it is loaded: they come in on first use,
# from the add-in folder that the DLL directory names at that moment. mingw-w64 has no linker
# switch for that; instead each vendor DLL writes its export definitions when it is linked, and
# dlltool turns them into a delay-import library whose thunks call the CRT's __delayLoadHelper2.
#
# Only functions can be imported this way: a delay-import thunk is code, so a vendor vtable,
# typeinfo or variable referenced by the library would resolve to the thunk instead of the data.
# The library therefore only calls the vendor DLLs' functions; tests/exports checks the result.

find_program(RZ_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool dlltool REQUIRED)

# The file name of a DLL target without its suffix (Kv2020-SyncData for Kv2020-SyncData.dll).
function(_rz_dll_base_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(prefix ${target} PREFIX)
  if(NOT prefix OR prefix STREQUAL "prefix-NOTFOUND")
    set(prefix "")
  endif()
  set(${out} "${prefix}${name}" PARENT_SCOPE)
endfunction()

# rz_export_definitions(target): target (a SHARED library) writes <lib>/<name>.def when it is
# linked, and <lib>/lib<name>.delay.a, its delay-import library, is made from it. The custom
# target <target>_delaylib builds both.
function(rz_export_definitions target)
  _rz_dll_base_name(${target} base)
  set(libdir ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY})
  if(NOT libdir)
    set(libdir ${PROJECT_BINARY_DIR}/lib)
  endif()
  set(def ${libdir}/${base}.def)
  set(delaylib ${libdir}/lib${base}.delay.a)

  target_link_options(${target} PRIVATE "LINKER:--output-def,${def}")
  add_custom_command(OUTPUT ${delaylib}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${libdir}
                     COMMAND ${RZ_DLLTOOL} --input-def ${base}.def --dllname ${base}.dll
                             --output-delaylib lib${base}.delay.a
                     DEPENDS ${target}
                     # Relative names: dlltool names the library's symbols after its output path.
                     WORKING_DIRECTORY ${libdir}
                     COMMENT "Delay-import library for ${base}.dll"
                     VERBATIM)
  add_custom_target(${target}_delaylib DEPENDS ${delaylib})
  set_target_properties(${target} PROPERTIES RZ_EXPORT_DEF ${def} RZ_DELAYLIB ${delaylib})
endfunction()

# rz_link_delay_loaded(target libs...): links target against the delay-import libraries of libs
# (each set up with rz_export_definitions) in place of their import libraries.
function(rz_link_delay_loaded target)
  foreach(lib ${ARGN})
    get_target_property(delaylib ${lib} RZ_DELAYLIB)
    if(NOT delaylib)
      message(FATAL_ERROR "rz_link_delay_loaded: ${lib} has no delay-import library (rz_export_definitions)")
    endif()
    target_link_libraries(${target} PRIVATE ${delaylib})
    add_dependencies(${target} ${lib}_delaylib)
  endforeach()
  # The thunks call __delayLoadHelper2 (libmingwex, linked by default) and the loader's
  # LoadLibrary / GetProcAddress.
  target_link_libraries(${target} PRIVATE kernel32)
endfunction()
