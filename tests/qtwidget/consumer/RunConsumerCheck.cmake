# Installs the build in BUILD_DIR into a scratch prefix under WORK_DIR (unless
# PREFIX names one that already holds it), builds the consumer in
# CONSUMER_SOURCE against it with find_package(PACKAGE) (lumapane, or
# lumapane-qt6 for a Qt 6 build), with the embedding example of README, and
# runs both; then builds the consumer again with the compiler CXX and
# pkg-config's flags alone, as another build system would, and runs that
# too, with no LD_LIBRARY_PATH.
file(REMOVE_RECURSE ${WORK_DIR})
if(PREFIX)
  set(prefix ${PREFIX})
else()
  set(prefix ${WORK_DIR}/prefix)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

if(NOT PREFIX)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
endif()
if(NOT EXISTS ${prefix}/include/lumapane/qtwidget/CRenderWidget.h)
  message(FATAL_ERROR "CRenderWidget.h was not installed")
endif()

# The package's version: the same major version is compatible (the same
# SONAME), so a request for an older minor one is met and one for a newer
# minor or another major is refused.
foreach(wanted 0.2 0.2.0 0.1 0.3 1.0)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE}/version-probe -B ${WORK_DIR}/probe-${wanted}
                  -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} -DLUMAPANE_PACKAGE=${PACKAGE} -DWANTED=${wanted}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(wanted VERSION_GREATER 0.2.0)
    if(result EQUAL 0)
      message(FATAL_ERROR "find_package(${PACKAGE} ${wanted}) took the package; it is older than asked")
    endif()
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "find_package(${PACKAGE} ${wanted}) refused the package")
  endif()
endforeach()
# The README's embedding example: the first C++ block under its heading.
file(READ ${README} readme)
string(FIND "${readme}" "## Embedding the widget" at)
if(at EQUAL -1)
  message(FATAL_ERROR "no \"Embedding the widget\" in ${README}")
endif()
string(SUBSTRING "${readme}" ${at} -1 readme)
if(NOT readme MATCHES "```cpp\n([^`]*)```")
  message(FATAL_ERROR "no C++ example under \"Embedding the widget\" in ${README}")
endif()
set(example "${CMAKE_MATCH_1}")
file(WRITE ${WORK_DIR}/readme_example.cpp "${example}")

run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMAPANE_PACKAGE=${PACKAGE}
    -DREADME_EXAMPLE=${WORK_DIR}/readme_example.cpp)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/show_one_frame)
run(${WORK_DIR}/build/readme_example)

# The pkg-config file describes the same library.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --libs --cflags ${PACKAGE}
    OUTPUT_VARIABLE flags RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT flags MATCHES "-l${PACKAGE} ")
    message(FATAL_ERROR "pkg-config does not know ${PACKAGE}: ${flags}")
  endif()
  if(CXX)
    string(STRIP "${flags}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${CXX} -std=c++17 ${CONSUMER_SOURCE}/main.cpp ${flags} -o ${WORK_DIR}/show_one_frame_pkgconfig)
    unset(ENV{LD_LIBRARY_PATH})
    run(${WORK_DIR}/show_one_frame_pkgconfig)
  endif()
endif()
