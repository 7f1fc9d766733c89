# A build under the compiler's sanitizers, for the test command's second tree:
#
#   cmake -S . -B build-test-asan -DVADORIR_SANITIZE=address,undefined
#
# Every target of the project is instrumented (the flags are set here, before
# any subdirectory is added). Any finding ends the program with an error, so a
# test that hits one fails. The runtime options and the suppression files are
# put into CTest's environment for this tree, so that a plain
# `ctest --test-dir build-test-asan` runs the tests exactly as the test command
# does; options already in the caller's environment come last and win.
#
# ThreadSanitizer cannot share a program with AddressSanitizer or
# LeakSanitizer, so its suites (VADORIR_TSAN_TESTS) are left out of such a
# tree; the normal tree still builds and runs them.

set(VADORIR_SANITIZE "" CACHE STRING
    "Comma-separated sanitizers for every target (e.g. address,undefined); empty for none")

if(VADORIR_SANITIZE)
  set(_vadorir_tsan_default OFF)
else()
  set(_vadorir_tsan_default ON)
endif()
option(VADORIR_TSAN_TESTS "Build and run the ThreadSanitizer suites" ${_vadorir_tsan_default})

if(NOT VADORIR_SANITIZE)
  return()
endif()

string(REPLACE "," ";" _vadorir_sanitizers "${VADORIR_SANITIZE}")
foreach(_s IN LISTS _vadorir_sanitizers)
  # ThreadSanitizer has suites of its own, built in the normal tree.
  if(NOT _s MATCHES "^(address|undefined|leak)$")
    message(FATAL_ERROR "VADORIR_SANITIZE: '${_s}' is not one of address, undefined, leak")
  endif()
endforeach()
if(VADORIR_TSAN_TESTS AND ("address" IN_LIST _vadorir_sanitizers OR
                           "leak" IN_LIST _vadorir_sanitizers))
  message(FATAL_ERROR "The ThreadSanitizer suites cannot be built together with "
                      "VADORIR_SANITIZE=${VADORIR_SANITIZE}; set -DVADORIR_TSAN_TESTS=OFF")
endif()

# -fno-sanitize-recover: an undefined-behaviour report aborts instead of
# printing and going on, so the test that triggers it fails. The frame
# pointers give whole stacks in the reports at little cost.
add_compile_options(-fsanitize=${VADORIR_SANITIZE} -fno-sanitize-recover=all
                    -fno-omit-frame-pointer)
# GCC leaves a float-to-integer conversion out of range out of "undefined";
# it is undefined behaviour all the same (a needle or a sample from a value
# that does not fit).
if("undefined" IN_LIST _vadorir_sanitizers)
  add_compile_options(-fsanitize=float-cast-overflow)
endif()
# GCC 12's flow analysis misfires on AddressSanitizer's instrumentation: it
# reports std::function members inside libstdc++'s std::regex as maybe used
# uninitialized (GCC bug 105616). The warning stays on and is printed; only
# this tree does not fail on it. The normal tree still treats it as an error.
if("address" IN_LIST _vadorir_sanitizers)
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()
add_link_options(-fsanitize=${VADORIR_SANITIZE})

# fast_unwind_on_malloc=0: the system libraries have no frame pointers, and
# only the full unwinder gets an allocation's stack back to the frames that
# the leak suppressions name (see tests/sanitizers/lsan.supp).
set(_vadorir_supp_dir ${PROJECT_SOURCE_DIR}/tests/sanitizers)
set(VADORIR_ASAN_OPTIONS
    "halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:print_stacktrace=1:fast_unwind_on_malloc=0")
set(VADORIR_LSAN_OPTIONS
    "suppressions=${_vadorir_supp_dir}/lsan.supp:print_suppressions=0:print_stacktrace=1")
set(VADORIR_UBSAN_OPTIONS
    "halt_on_error=1:print_stacktrace=1")

# CTest reads this file along with the tree's test list, so the options reach
# every test, also those that gtest_discover_tests adds at test time.
set(_vadorir_env_file ${PROJECT_BINARY_DIR}/sanitizer-env.cmake)
file(WRITE ${_vadorir_env_file} "")
foreach(_var IN ITEMS ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS)
  file(APPEND ${_vadorir_env_file}
    "if(DEFINED ENV{${_var}})\n"
    "  set(ENV{${_var}} \"${VADORIR_${_var}}:\$ENV{${_var}}\")\n"
    "else()\n"
    "  set(ENV{${_var}} \"${VADORIR_${_var}}\")\n"
    "endif()\n")
endforeach()
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_vadorir_env_file})
