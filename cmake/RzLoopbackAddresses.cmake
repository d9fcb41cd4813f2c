# The loopback addresses of the tests, tools and benchmarks: one table,
# tests/support/loopbackaddresses.h. C++ includes it ("support/loopbackaddresses.h", through
# rz_loopback_addresses); script tests get their address from rz_loopback_address.
set(RZ_LOOPBACK_TABLE ${PROJECT_SOURCE_DIR}/tests/support/loopbackaddresses.h)
add_library(rz_loopback_addresses INTERFACE)
target_include_directories(rz_loopback_addresses INTERFACE ${PROJECT_SOURCE_DIR}/tests)

# rz_loopback_address(NAME VARIABLE): VARIABLE becomes the address of the table's entry NAME
# (kInstalledPackage, ...); an entry that is not there stops the configuration.
function(rz_loopback_address name variable)
  file(STRINGS ${RZ_LOOPBACK_TABLE} entry REGEX "^constexpr const char\\* ${name} = \"127\\.0\\.0\\.[0-9]+\";")
  if(NOT entry MATCHES "\"(127\\.0\\.0\\.[0-9]+)\"")
    message(FATAL_ERROR "${name} is not in ${RZ_LOOPBACK_TABLE}")
  endif()
  set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
