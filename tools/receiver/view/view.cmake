# The live view (--view), included by tools/receiver/CMakeLists.txt: the view's sources are part of
# receiver_core. The view: an HTTP server of its own (POSIX sockets) with the page built in. The
# Windows build has none; there --view says that this build has no view. The view's tests use
# cpp-httplib's client (Debian's shared library).
set(view ${CMAKE_CURRENT_LIST_DIR})
target_sources(receiver_core PRIVATE ${view}/viewaddress.cpp)
if(WIN32)
  target_sources(receiver_core PRIVATE ${view}/noview.cpp)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(RZ_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)  # for the view's tests
target_sources(receiver_core PRIVATE ${view}/viewserver.cpp ${view}/httpserver.cpp ${view}/viewhost.cpp ${view}/viewlogin.cpp
                                     ${view}/viewrequest.cpp ${view}/documentindex.cpp ${view}/gltfreferences.cpp
                                     ${CMAKE_CURRENT_BINARY_DIR}/view/webassets.cpp)

# The page: index.html and view.css as they are, view.js bundled by esbuild (three with its
# glTF loader and orbit controls) from the packages scripts/install-view.sh installs. Without
# them the page says how to get them. The bundle and the placeholder have files of their own, so
# that the build that follows installing the packages (and cmake again) finds no bundle and makes
# it, however new the placeholder is; the bundle depends on the installed packages' lock file too.
set(web ${CMAKE_CURRENT_SOURCE_DIR}/web)
set(page ${CMAKE_CURRENT_BINARY_DIR}/view/web)
configure_file(${web}/index.html ${page}/index.html COPYONLY)
configure_file(${web}/view.css ${page}/view.css COPYONLY)
find_program(RZ_NODE node)
set(packages ${web}/node_modules)
if(RZ_NODE AND EXISTS ${packages}/esbuild/package.json AND EXISTS ${packages}/three/package.json)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/view/bundle/view.js)
  file(GLOB page_sources CONFIGURE_DEPENDS ${web}/src/*.js)
  set(installed)
  if(EXISTS ${packages}/.package-lock.json)
    set(installed ${packages}/.package-lock.json)
  endif()
  add_custom_command(OUTPUT ${script}
                     COMMAND ${RZ_NODE} ${web}/build.js ${script}
                     DEPENDS ${web}/build.js ${web}/package-lock.json ${installed} ${packages}/esbuild/package.json
                             ${packages}/three/package.json ${page_sources}
                     COMMENT "Bundling the view page's script")
else()
  message(WARNING "The view page's packages are missing: the page will say so. Run scripts/install-view.sh, "
                  "then cmake again.")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/view/placeholder/view.js)
  configure_file(${web}/missing.js ${script} COPYONLY)
endif()
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/view/webassets.cpp
                   COMMAND ${CMAKE_COMMAND} -DFOLDER=${page} -DSCRIPT=${script}
                           -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/view/webassets.cpp -P ${view}/embedassets.cmake
                   DEPENDS ${page}/index.html ${page}/view.css ${script} ${view}/embedassets.cmake
                   COMMENT "Building the view page into the receiver")
