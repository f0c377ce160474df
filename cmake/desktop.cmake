# dax_core: the desktop wallet and miner. Its logic and views live in a
# library that the desktop tests link; the executable adds the window.
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(GLFW REQUIRED IMPORTED_TARGET glfw3)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
find_package(OpenGL REQUIRED)

# Debian ships the GLFW and OpenGL 3 backends as example sources; they are
# compiled here, without the project's warnings (they are not our code).
set(IMGUI_BACKEND_DIR /usr/share/doc/libimgui-dev/examples/backends)
add_library(dax_imgui_backends STATIC
  ${IMGUI_BACKEND_DIR}/imgui_impl_glfw.cpp
  ${IMGUI_BACKEND_DIR}/imgui_impl_opengl3.cpp)
target_include_directories(dax_imgui_backends PUBLIC /usr/include/imgui/backends)
target_compile_options(dax_imgui_backends PRIVATE -w)
# The packaged OpenGL 3 backend's own GL loader writes one entry past its
# table; it gets the system's GL declarations instead and links libOpenGL.
target_compile_definitions(dax_imgui_backends PRIVATE IMGUI_IMPL_OPENGL_LOADER_CUSTOM)
target_compile_options(dax_imgui_backends PRIVATE
  "SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/cmake/imgui/gl_prototypes.h")
target_link_libraries(dax_imgui_backends PUBLIC PkgConfig::IMGUI PkgConfig::GLFW OpenGL::GL ${CMAKE_DL_LIBS})

file(GLOB_RECURSE DAX_DESKTOP_SOURCES CONFIGURE_DEPENDS src/desktop/*.cpp src/platform/desktop/*.cpp)
list(FILTER DAX_DESKTOP_SOURCES EXCLUDE REGEX ".*/src/desktop/main\\.cpp$")
list(FILTER DAX_DESKTOP_SOURCES EXCLUDE REGEX ".*/src/desktop/window/.*")
add_library(dax_desktop STATIC ${DAX_DESKTOP_SOURCES})
target_include_directories(dax_desktop PUBLIC src/desktop)
target_link_libraries(dax_desktop PUBLIC dax_lib PkgConfig::IMGUI PkgConfig::STB
  PkgConfig::MPG123 PkgConfig::ALSA PkgConfig::QRENCODE PkgConfig::CURL ${CMAKE_DL_LIBS})
dax_precompile(dax_desktop)

# The desktop's fuzz target bodies, and their libFuzzer executables.
file(GLOB DAX_DESKTOP_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS fuzz/desktop/*.cpp)
list(FILTER DAX_DESKTOP_FUZZ_TARGET_SOURCES EXCLUDE REGEX ".*_fuzz\\.cpp$")
add_library(dax_fuzz_desktop_targets STATIC ${DAX_DESKTOP_FUZZ_TARGET_SOURCES})
target_include_directories(dax_fuzz_desktop_targets PUBLIC fuzz/desktop fuzz)
target_link_libraries(dax_fuzz_desktop_targets PUBLIC dax_desktop)
if(DAX_FUZZ)
  file(GLOB DAX_DESKTOP_FUZZ_MAINS CONFIGURE_DEPENDS fuzz/desktop/*_fuzz.cpp)
  foreach(main ${DAX_DESKTOP_FUZZ_MAINS})
    get_filename_component(name ${main} NAME_WE)
    add_executable(${name} ${main})
    target_link_libraries(${name} PRIVATE dax_fuzz_desktop_targets)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

file(GLOB DAX_WINDOW_SOURCES CONFIGURE_DEPENDS src/desktop/window/*.cpp)
add_executable(dax_core src/desktop/main.cpp ${DAX_WINDOW_SOURCES})
target_link_libraries(dax_core PRIVATE dax_desktop dax_imgui_backends)

if(DAX_BUILD_TESTS)
  file(GLOB DAX_DESKTOP_TEST_SUPPORT_SOURCES CONFIGURE_DEPENDS tests/desktop/support/*.cpp)
  file(GLOB DAX_DESKTOP_TEST_SOURCES CONFIGURE_DEPENDS tests/desktop/*.cpp)
  dax_split_threaded_tests(DAX_DESKTOP_TEST_SOURCES DAX_DESKTOP_THREADED_TEST_SOURCES DAX_DESKTOP_PLAIN_TEST_SOURCES)
  add_library(dax_desktop_test_support OBJECT ${DAX_DESKTOP_TEST_SUPPORT_SOURCES} tests/support/chain_fixture.cpp
    tests/support/child_process.cpp)
  # Stand-ins for the system's OpenCL library that the GPU miner tests open
  # by path; the partial one lacks clReleaseContext.
  add_library(dax_fake_opencl SHARED tests/desktop/fake_opencl/fake_opencl.cpp)
  add_library(dax_fake_opencl_partial SHARED tests/desktop/fake_opencl/fake_opencl.cpp)
  target_compile_definitions(dax_fake_opencl_partial PRIVATE DAX_FAKE_OPENCL_WITHOUT_RELEASE_CONTEXT)
  target_include_directories(dax_fake_opencl PRIVATE tests/desktop)
  target_include_directories(dax_fake_opencl_partial PRIVATE tests/desktop)
  find_package(X11 REQUIRED)
  set(DAX_DESKTOP_TEST_PROGRAMS "")
  foreach(kind PLAIN THREADED)
    if(kind STREQUAL "THREADED")
      set(program dax_desktop_threaded_tests)
    elseif(DAX_TSAN)
      continue()
    else()
      set(program dax_desktop_tests)
    endif()
    add_executable(${program} ${DAX_DESKTOP_${kind}_TEST_SOURCES} $<TARGET_OBJECTS:dax_desktop_test_support>)
    dax_check_started_threads(${program} ${kind})
    list(APPEND DAX_DESKTOP_TEST_PROGRAMS ${program})
    # Run from the build directory: no relative path of a test can reach the
    # checkout's own presets or assets by accident.
    dax_discover_tests(${program} ${kind} ${CMAKE_BINARY_DIR})
  endforeach()
  foreach(target dax_desktop_test_support ${DAX_DESKTOP_TEST_PROGRAMS})
    target_include_directories(${target} PRIVATE tests tests/desktop)
    target_link_libraries(${target} PRIVATE dax_desktop dax_fuzz_desktop_targets OpenSSL::SSL X11::X11 GTest::gtest
                          GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      DAX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      DAX_CORE_PATH="$<TARGET_FILE:dax_core>"
      DAX_FAKE_OPENCL_PATH="$<TARGET_FILE:dax_fake_opencl>"
      DAX_FAKE_OPENCL_PARTIAL_PATH="$<TARGET_FILE:dax_fake_opencl_partial>")
    add_dependencies(${target} dax_core dax_fake_opencl dax_fake_opencl_partial)
    dax_precompile(${target} TESTS)
  endforeach()
endif()

# Benchmarks of the desktop library, apart from the library's own.
if(DAX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
  file(GLOB DAX_DESKTOP_BENCH_SOURCES CONFIGURE_DEPENDS bench/desktop/*.cpp)
  if(DAX_DESKTOP_BENCH_SOURCES)
    add_executable(dax_desktop_bench ${DAX_DESKTOP_BENCH_SOURCES} bench/chain_generator.cpp)
    target_include_directories(dax_desktop_bench PRIVATE bench/desktop)
    target_include_directories(dax_desktop_bench PRIVATE bench)
    target_link_libraries(dax_desktop_bench PRIVATE dax_desktop benchmark::benchmark benchmark::benchmark_main)
    target_compile_definitions(dax_desktop_bench PRIVATE DAX_BENCH_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    dax_precompile(dax_desktop_bench)
  endif()
endif()
