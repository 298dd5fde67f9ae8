# Shared build rules: warnings, sanitizers and the test registration helper.

add_compile_options(-Wall -Wextra -Wno-unused-parameter -g)

# ccache, when installed (scripts/packages.txt lists it), for every preset:
# repeated builds, and builds of another clone on the same machine, compile
# only what changed.
find_program(VX_CCACHE ccache)
if(VX_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${VX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VX_CCACHE})
endif()
add_compile_definitions(_GNU_SOURCE)

if(VX_BUILD_FUZZ)
  # Every library is instrumented for coverage so that a fuzz target sees
  # into the code it links; only the fuzz programs link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(VX_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VX_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# vx_add_library(<name> [DEPS ...]): one library per folder, sources in src/,
# public headers in include/<name>/. Sources are globbed so that new files
# need no edit of the CMake files.
function(vx_add_library name)
  cmake_parse_arguments(A "SHARED" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(A_SHARED)
    add_library(${name} SHARED ${srcs})
  else()
    add_library(${name} STATIC ${srcs})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# vx_add_tests(<lib> [DEPS ...]): every tests/*_test.cpp becomes one test
# program, registered with CTest through gtest_discover_tests and labelled
# with the library name. Shared test helpers (tests/*.cpp not ending in
# _test.cpp) are compiled once, as an object library, and linked into each
# program whole (a helper may register a test environment from a static
# object, which a static library would drop).
function(vx_add_tests lib)
  cmake_parse_arguments(A "" "TIMEOUT" "DEPS" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 180)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(FILTER helpers EXCLUDE REGEX "_test\\.cpp$")
  set(libs ${lib} ${A_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  # Where tests find their peer scripts. Not __FILE__: a compiler cache
  # with a base directory may hand over an object whose __FILE__ is
  # relative to another build directory.
  set(source_dir VX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(helper_objects "")
  if(helpers)
    add_library(${lib}_test_helpers OBJECT ${helpers})
    target_include_directories(${lib}_test_helpers PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${lib}_test_helpers PRIVATE ${source_dir})
    target_link_libraries(${lib}_test_helpers PRIVATE ${libs})
    set(helper_objects $<TARGET_OBJECTS:${lib}_test_helpers>)
  endif()
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    set(target ${lib}_${tn})
    add_executable(${target} ${t} ${helper_objects})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_compile_definitions(${target} PRIVATE ${source_dir})
    target_link_libraries(${target} PRIVATE ${libs} GTest::gtest_main)
    gtest_discover_tests(${target}
      PROPERTIES LABELS ${lib} TIMEOUT ${A_TIMEOUT}
      DISCOVERY_TIMEOUT 60
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endforeach()
endfunction()

include(GoogleTest)

# vx_add_bench(<name> <source> DEPS ...): a Google Benchmark program. Each
# benchmark reports a ratio against a floor measured in the same run.
function(vx_add_bench name src)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark Threads::Threads)
  # What the programs share (the ratio reporter).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# vx_add_fuzz(<name> <source> DEPS ...): a libFuzzer target (clang, fuzz preset).
function(vx_add_fuzz name src)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name} ${src})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_DEPS})
endfunction()

# Third-party libraries from Debian's packages, as imported targets.
find_library(VX_MBEDTLS_LIB mbedtls REQUIRED)
find_library(VX_MBEDX509_LIB mbedx509 REQUIRED)
find_library(VX_MBEDCRYPTO_LIB mbedcrypto REQUIRED)
add_library(vx_mbedtls INTERFACE)
target_link_libraries(vx_mbedtls INTERFACE ${VX_MBEDTLS_LIB} ${VX_MBEDX509_LIB} ${VX_MBEDCRYPTO_LIB})
add_library(vx::mbedtls ALIAS vx_mbedtls)

# SQLCipher is the module's SQLite: sqlite3_key is declared only with
# SQLITE_HAS_CODEC, which its pkg-config file does not add. Include
# <sqlcipher/sqlite3.h>; never link the system libsqlite3 into the same program.
find_library(VX_SQLCIPHER_LIB sqlcipher REQUIRED)
add_library(vx_sqlcipher INTERFACE)
target_link_libraries(vx_sqlcipher INTERFACE ${VX_SQLCIPHER_LIB})
target_compile_definitions(vx_sqlcipher INTERFACE SQLITE_HAS_CODEC)
add_library(vx::sqlcipher ALIAS vx_sqlcipher)

find_library(VX_EXPAT_LIB expat REQUIRED)
find_library(VX_JANSSON_LIB jansson REQUIRED)
add_library(vx_expat INTERFACE)
target_link_libraries(vx_expat INTERFACE ${VX_EXPAT_LIB})
add_library(vx::expat ALIAS vx_expat)
add_library(vx_jansson INTERFACE)
target_link_libraries(vx_jansson INTERFACE ${VX_JANSSON_LIB})
add_library(vx::jansson ALIAS vx_jansson)

# Folders (and what lies below them) whose code builds without a warning:
# with VX_WERROR (on in every preset) a warning there fails the build. Every
# folder of the tree is on the list; a folder that cannot build clean yet
# would leave it, with a comment saying why.
set(VX_WERROR_DIRS vxpr biblzuvan libwebsvc basico module plugin platform tools testsupport bench fuzz)

# vx_add_subdirectory(<dir>): add_subdirectory, with -Werror for the folders
# of VX_WERROR_DIRS. The option is added to this directory only while the
# folder is read (a folder takes its parent's options when it is added), so
# the folders added after it do not inherit it.
function(vx_add_subdirectory dir)
  get_filename_component(full ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${full})
  if(VX_WERROR AND rel IN_LIST VX_WERROR_DIRS)
    get_directory_property(options COMPILE_OPTIONS)
    add_compile_options(-Werror)
    add_subdirectory(${full})
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  else()
    add_subdirectory(${full})
  endif()
endfunction()

# vx_add_subdirs(): adds every sub-folder that holds a CMakeLists.txt, so a
# new tool, benchmark or fuzz folder needs no edit of its parent.
function(vx_add_subdirs)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(d ${subdirs})
    if(IS_DIRECTORY ${d} AND EXISTS ${d}/CMakeLists.txt)
      vx_add_subdirectory(${d})
    endif()
  endforeach()
endfunction()
