# Every hand-kept list of the exports names every export the public header declares, so that a
# new export cannot be forgotten in one of them:
#   - hostsim's table of exports it looks up by name (exactly the header's functions);
#   - the export-sequence fuzzer (it calls every export);
#   - the null-handle test (every export whose first parameter is a handle).
# The Windows module definition is held against the header by check_exports.cmake.
#   cmake -DHEADER=... -DHOSTSIM_EXPORTS=... -DFUZZER=... -DNULL_HANDLE_TEST=... -P check_export_lists.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/header_names.cmake)

rz_header_function_names(${HEADER} declared)
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares no RaZuzozEderad_* function")
endif()

# The exports whose first parameter is a handle: "RaZuzozEderad_Name(void* ...".
file(READ ${HEADER} header_text)
string(REGEX MATCHALL "RaZuzozEderad_[A-Za-z0-9_]+\\([ \t\r\n]*void[ \t\r\n]*\\*" handle_calls "${header_text}")
set(with_handle "")
foreach(call ${handle_calls})
  string(REGEX REPLACE "\\(.*$" "" name "${call}")
  list(APPEND with_handle ${name})
endforeach()
list(REMOVE_DUPLICATES with_handle)

# rz_names_in(file out): every RaZuzozEderad_* word of the file.
function(rz_names_in file out)
  file(READ ${file} text)
  string(REGEX MATCHALL "RaZuzozEderad_[A-Za-z0-9_]+" words "${text}")
  list(REMOVE_DUPLICATES words)
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# rz_require_names(what expected file): fails naming the expected exports the file never names.
set(problems "")
function(rz_require_names what expected actual)
  set(missing ${expected})
  if(actual)
    list(REMOVE_ITEM missing ${actual})
  endif()
  if(missing)
    string(REPLACE ";" " " missing "${missing}")
    set(problems "${problems}\n  ${what} misses: ${missing}" PARENT_SCOPE)
  endif()
endfunction()

# hostsim's list holds HOSTSIM_EXPORT(Name) entries without the prefix; it must be exactly the header's.
file(READ ${HOSTSIM_EXPORTS} inc)
string(REGEX REPLACE "//[^\n]*" "" inc "${inc}")
string(REGEX MATCHALL "HOSTSIM_EXPORT\\([A-Za-z0-9_]+\\)" entries "${inc}")
set(hostsim "")
foreach(entry ${entries})
  string(REGEX REPLACE "^HOSTSIM_EXPORT\\(([A-Za-z0-9_]+)\\)$" "RaZuzozEderad_\\1" name "${entry}")
  list(APPEND hostsim ${name})
endforeach()
rz_require_names("${HOSTSIM_EXPORTS}" "${declared}" "${hostsim}")
set(hostsim_extra ${hostsim})
list(REMOVE_ITEM hostsim_extra ${declared})
if(hostsim_extra)
  string(REPLACE ";" " " hostsim_extra "${hostsim_extra}")
  set(problems "${problems}\n  ${HOSTSIM_EXPORTS} names what the header does not declare: ${hostsim_extra}")
endif()

rz_names_in(${FUZZER} fuzzed)
rz_require_names("${FUZZER}" "${declared}" "${fuzzed}")

rz_names_in(${NULL_HANDLE_TEST} null_handled)
rz_require_names("${NULL_HANDLE_TEST}" "${with_handle}" "${null_handled}")

if(problems)
  message(FATAL_ERROR "Lists of the exports differ from ${HEADER}:${problems}")
endif()
list(LENGTH with_handle handles)
message(STATUS "${count} exports (${handles} with a handle) in every list")
