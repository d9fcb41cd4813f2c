# Lays out a sandbox as the plug-in's installation looks and runs one test of the program there:
#   SANDBOX/app/     the program and RaZuzozEderad.dll (the working folder, too)
#   SANDBOX/addin/   the vendor DLLs, and nothing else
#   SANDBOX/logs/    the log folder
# The sandbox is removed after a run that passes and kept for a look after one that fails.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${SANDBOX})
file(MAKE_DIRECTORY ${SANDBOX}/app ${SANDBOX}/addin ${SANDBOX}/logs)
file(COPY ${PROGRAM} ${LIBRARY} DESTINATION ${SANDBOX}/app)
string(REPLACE "|" ";" vendors "${VENDORS}")
file(COPY ${vendors} DESTINATION ${SANDBOX}/addin)

# Nothing but the DLL directory may lead Wine to the vendor DLLs.
set(ENV{WINEPATH} "")
get_filename_component(program_name ${PROGRAM} NAME)
execute_process(COMMAND ${EMULATOR} ${SANDBOX}/app/${program_name} --gtest_filter=${FILTER}
                WORKING_DIRECTORY ${SANDBOX}/app RESULT_VARIABLE rc
                OUTPUT_VARIABLE output ECHO_OUTPUT_VARIABLE)
if(NOT rc EQUAL 0)
  # Wine answers 53 when the program cannot start: a DLL it needs at load time is not found.
  message(FATAL_ERROR "${program_name} --gtest_filter=${FILTER} failed (${rc}); sandbox kept in ${SANDBOX}")
endif()
# A filter that matches nothing, or a skipped test, passes too; this run must have run its test.
if(NOT output MATCHES "\\[  PASSED  \\] 1 test\\.")
  message(FATAL_ERROR "${program_name} --gtest_filter=${FILTER} ran no test; sandbox kept in ${SANDBOX}")
endif()
file(REMOVE_RECURSE ${SANDBOX})
