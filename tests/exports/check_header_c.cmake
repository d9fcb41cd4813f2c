# The public header alone, as a strict C99 compiler reads it, twice in one unit (the guard); and
# its named values, pinned to their numbers, as strict C99 and as strict C++17 read them.
#   cmake -DCC=... -DCXX=... -DHEADER=... -DVALUES=header_values.c -DWORK=folder -P check_header_c.cmake
cmake_minimum_required(VERSION 3.25)
file(MAKE_DIRECTORY ${WORK})
get_filename_component(include_dir ${HEADER} DIRECTORY)
get_filename_component(header_name ${HEADER} NAME)
set(flags -std=c99 -pedantic -Werror -Wall -Wextra -Wstrict-prototypes -Wmissing-prototypes)
set(cxx_flags -std=c++17 -pedantic -Werror -Wall -Wextra)

execute_process(COMMAND ${CC} ${flags} -fsyntax-only -x c ${HEADER} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} does not compile alone as strict C99 with ${CC}")
endif()

file(WRITE ${WORK}/twice.c "#include \"${header_name}\"\n#include \"${header_name}\"\n"
     "int RaZuzozEderad_HeaderCheck(void);\nint RaZuzozEderad_HeaderCheck(void) { return RaZuzozEderad_GetInfo(); }\n")
execute_process(COMMAND ${CC} ${flags} -I${include_dir} -c ${WORK}/twice.c -o ${WORK}/twice.o RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${HEADER} included twice does not compile as strict C99 with ${CC}")
endif()

execute_process(COMMAND ${CC} ${flags} -I${include_dir} -fsyntax-only -x c ${VALUES} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The named values of ${HEADER} are not the numbers ${VALUES} pins (strict C99, ${CC})")
endif()
execute_process(COMMAND ${CXX} ${cxx_flags} -I${include_dir} -fsyntax-only -x c++ ${VALUES} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "The named values of ${HEADER} are not the numbers ${VALUES} pins (strict C++17, ${CXX})")
endif()
message(STATUS "${header_name} compiles as strict C99 and C++17 with ${CC} and ${CXX}; its values are pinned")
