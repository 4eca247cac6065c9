# Installs the build in BUILD_DIR into a scratch prefix under WORK_DIR, builds
# the consumer in CONSUMER_SOURCE against it with find_package(lumapane), and
# runs it; then builds it again with the compiler CXX and pkg-config's flags
# alone, as another build system would, and runs that too, with no
# LD_LIBRARY_PATH.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}")
  endif()
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/include/lumapane/qtwidget/CRenderWidget.h)
  message(FATAL_ERROR "CRenderWidget.h was not installed")
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/show_one_frame)

# The pkg-config file describes the same library.
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  execute_process(COMMAND ${PKG_CONFIG} --libs --cflags lumapane
    OUTPUT_VARIABLE flags RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT flags MATCHES "-llumapane")
    message(FATAL_ERROR "pkg-config does not know lumapane: ${flags}")
  endif()
  if(CXX)
    string(STRIP "${flags}" flags)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    run(${CXX} -std=c++17 ${CONSUMER_SOURCE}/main.cpp ${flags} -o ${WORK_DIR}/show_one_frame_pkgconfig)
    unset(ENV{LD_LIBRARY_PATH})
    run(${WORK_DIR}/show_one_frame_pkgconfig)
  endif()
endif()
