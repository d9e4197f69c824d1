# One static library per area: every .cpp/.h in the folder belongs to it, and so does every
# sub-folder's, except ui/ and sub-folders that build a library of their own (own CMakeLists.txt).
function(velmar_area_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  file(GLOB _subs LIST_DIRECTORIES true ${dir}/*)
  foreach(_sub ${_subs})
    get_filename_component(_subname ${_sub} NAME)
    if(IS_DIRECTORY ${_sub} AND NOT _subname STREQUAL "ui" AND NOT EXISTS ${_sub}/CMakeLists.txt)
      file(GLOB _subsrcs CONFIGURE_DEPENDS ${_sub}/*.cpp ${_sub}/*.h)
      list(APPEND _srcs ${_subsrcs})
    endif()
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  set_property(GLOBAL APPEND PROPERTY VELMAR_LIBS ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
  # Ninja reruns moc only when a file it already knew changes; a header added to the folder
  # later would never be moc'ed. A generated header listing the folder's files changes when
  # the glob does, and moc's dependencies include every header of the target.
  string(REPLACE ";" "\n// " _listing "// ${_srcs}")
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.h CONTENT "${_listing}\n")
  target_sources(${name} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.h)
endfunction()

# One test program per test file: tests/<area>/test_<what>.cpp -> test_<area>_<what>.
# Files ending in _webtest.cpp create web views: they get the label "web" and need a display
# (the whole suite runs under Xvfb).
function(velmar_area_tests area)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  if(NOT _tests)
    return()
  endif()
  foreach(_t ${_tests})
    get_filename_component(_stem ${_t} NAME_WE)
    string(REGEX REPLACE "^test_" "" _what ${_stem})
    set(_exe test_${area}_${_what})
    add_executable(${_exe} ${_t})
    target_link_libraries(${_exe} PRIVATE velmar_testsupport ${ARGN})
    set_target_properties(${_exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # The test main sets the display platform, the Chromium flags and the install folder
    # (a list-valued ENVIRONMENT does not survive test discovery).
    if(_what MATCHES "_webtest$")
      set(_labels "web")
    else()
      set(_labels "unit")
    endif()
    gtest_discover_tests(${_exe}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      TEST_PREFIX "${area}."
      PROPERTIES LABELS "${_labels}" TIMEOUT 600)
  endforeach()
endfunction()

# Copies a source folder beside the executables at build time.
# The folder may appear only after configuring, so its existence is checked at build time.
function(velmar_copy_runtime_tree src dst)
  string(REPLACE "/" "_" _name "${dst}")
  add_custom_target(copy_${_name}_tree ALL
    COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_SOURCE_DIR}/${src} -DDST=${VELMAR_BIN_DIR}/${dst}
            -P ${CMAKE_SOURCE_DIR}/cmake/copy_tree.cmake
    COMMENT "Copying ${src} beside the executables")
endfunction()

# Benchmarks: bench/bench_<area>.cpp -> build/bench/bench_<area>.
function(velmar_benchmark name)
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
