# Optional sanitizer build: -DKOVANI_SANITIZE=address,undefined (or thread) instruments the core,
# the application and the tests. Such a build is for checking only: no benchmarks are built from it.
set(KOVANI_SANITIZE "" CACHE STRING "Sanitizers to build with, as for -fsanitize= (empty: none)")

# KOVANI_TOOL_ENV: prefix of the commands that run a tool at build time.
set(KOVANI_TOOL_ENV "")
if(KOVANI_SANITIZE)
  add_compile_options(-fsanitize=${KOVANI_SANITIZE} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${KOVANI_SANITIZE})
  if(KOVANI_SANITIZE MATCHES "undefined")
    # Undefined behaviour ends the process, so the test that reached it fails.
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
  if(KOVANI_SANITIZE MATCHES "thread")
    # Qt scales images on threads of its own, which ThreadSanitizer cannot follow (Qt is not
    # instrumented); the build's image tools are not what is checked.
    set(KOVANI_TOOL_ENV ${CMAKE_COMMAND} -E env TSAN_OPTIONS=report_bugs=0)
  endif()

  # What the tests (and the programs they launch from this build) run with. Programs they run that
  # are not built here (PHP, MariaDB, curl) ignore these.
  set(KOVANI_SANITIZER_ENV "")
  set(_supp ${CMAKE_SOURCE_DIR}/tests/support/sanitizers)
  if(KOVANI_SANITIZE MATCHES "address")
    # No leak check: Qt's TLS back end, OpenSSL and Qt's globals leave memory unreachable at exit
    # (the system's certificates, split strings), reached through Qt frames without frame
    # pointers; suppressing them would mean suppressing Qt's own allocation functions, which would
    # hide our leaks as well.
    list(APPEND KOVANI_SANITIZER_ENV
      "ASAN_OPTIONS=abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1:detect_leaks=0")
  endif()
  if(KOVANI_SANITIZE MATCHES "undefined")
    list(APPEND KOVANI_SANITIZER_ENV "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  if(KOVANI_SANITIZE MATCHES "thread")
    # die_after_fork=0: a child forked by a test or by Qt goes on to exec; its threads are not ours.
    list(APPEND KOVANI_SANITIZER_ENV
      "TSAN_OPTIONS=halt_on_error=0:second_deadlock_stack=1:die_after_fork=0:suppressions=${_supp}/tsan.supp")
  endif()
  message(STATUS "Sanitizers: ${KOVANI_SANITIZE}")
endif()
