# Every hand-kept list of the exports names every export the public header declares, so that a
# new export cannot be forgotten in one of them:
#   - hostsim's table of exports it looks up by name (exactly the header's functions);
#   - the Windows module definition (exactly the header's functions);
#   - the export-sequence fuzzer, whose Call() switch calls every export;
#   - the null-handle test (every export whose first parameter is a handle).
# Names in comments do not count. The built library's exports are held against the header by
# check_exports.cmake.
#   cmake -DHEADER=... -DHOSTSIM_EXPORTS=... -DDEF=... -DFUZZER=... -DNULL_HANDLE_TEST=...
#         -P check_export_lists.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/header_names.cmake)

rz_header_function_names(${HEADER} declared)
list(LENGTH declared count)
if(count EQUAL 0)
  message(FATAL_ERROR "${HEADER} declares no RaZuzozEderad_* function")
endif()

# The exports whose first parameter is a handle: "RaZuzozEderad_Name(void* ...".
file(READ ${HEADER} header_text)
rz_code_of("${header_text}" header_code)
string(REGEX MATCHALL "RaZuzozEderad_[A-Za-z0-9_]+\\([ \t\r\n]*void[ \t\r\n]*\\*" handle_calls "${header_code}")
set(with_handle "")
foreach(call ${handle_calls})
  string(REGEX REPLACE "\\(.*$" "" name "${call}")
  list(APPEND with_handle ${name})
endforeach()
list(REMOVE_DUPLICATES with_handle)

# rz_names_in(text out): every RaZuzozEderad_* word of the code of text.
function(rz_names_in text out)
  rz_code_of("${text}" code)
  string(REGEX MATCHALL "RaZuzozEderad_[A-Za-z0-9_]+" words "${code}")
  list(REMOVE_DUPLICATES words)
  set(${out} ${words} PARENT_SCOPE)
endfunction()

# rz_function_body(file signature out): the text of the function that begins with signature, up to
# the "}" that ends it at the start of a line.
function(rz_function_body file signature out)
  file(READ ${file} text)
  string(FIND "${text}" "${signature}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${file} has no \"${signature}\"")
  endif()
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n}\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${file}: \"${signature}\" has no end")
  endif()
  string(SUBSTRING "${text}" 0 ${end} body)
  set(${out} "${body}" PARENT_SCOPE)
endfunction()

# rz_require_names(what expected actual): notes the expected exports that actual lacks.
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

# rz_forbid_extra_names(what actual): notes the names of actual the header does not declare.
function(rz_forbid_extra_names what actual)
  set(extra ${actual})
  list(REMOVE_ITEM extra ${declared})
  if(extra)
    string(REPLACE ";" " " extra "${extra}")
    set(problems "${problems}\n  ${what} names what the header does not declare: ${extra}" PARENT_SCOPE)
  endif()
endfunction()

# hostsim's list holds HOSTSIM_EXPORT(Name) entries without the prefix; it must be exactly the header's.
file(READ ${HOSTSIM_EXPORTS} inc)
rz_code_of("${inc}" inc)
string(REGEX MATCHALL "HOSTSIM_EXPORT\\([A-Za-z0-9_]+\\)" entries "${inc}")
set(hostsim "")
foreach(entry ${entries})
  string(REGEX REPLACE "^HOSTSIM_EXPORT\\(([A-Za-z0-9_]+)\\)$" "RaZuzozEderad_\\1" name "${entry}")
  list(APPEND hostsim ${name})
endforeach()
rz_require_names("${HOSTSIM_EXPORTS}" "${declared}" "${hostsim}")
rz_forbid_extra_names("${HOSTSIM_EXPORTS}" "${hostsim}")

# The module definition's EXPORTS: exactly the header's functions.
rz_def_names(${DEF} defined)
rz_require_names("${DEF}" "${declared}" "${defined}")
rz_forbid_extra_names("${DEF}" "${defined}")

# The fuzzer's calls: the switch of its Call(), not its set-up or clean-up.
rz_function_body(${FUZZER} "void Call(Session& s) {" calls)
rz_names_in("${calls}" fuzzed)
rz_require_names("${FUZZER} (its Call switch)" "${declared}" "${fuzzed}")

file(READ ${NULL_HANDLE_TEST} null_handle_text)
rz_names_in("${null_handle_text}" null_handled)
rz_require_names("${NULL_HANDLE_TEST}" "${with_handle}" "${null_handled}")

if(problems)
  message(FATAL_ERROR "Lists of the exports differ from ${HEADER}:${problems}")
endif()
list(LENGTH with_handle handles)
message(STATUS "${count} exports (${handles} with a handle) in every list")
