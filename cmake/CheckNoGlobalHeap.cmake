# Fails when the shared library imports the global heap (operator new/delete,
# malloc and friends) or standard containers' allocation paths. Every form of
# operator new counts (plain, aligned, nothrow); the sized operator delete that
# virtual destructors reference is not a use of the heap by itself.
execute_process(COMMAND ${NM} -D --undefined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
set(bad "")
string(REPLACE "\n" ";" lines "${syms}")
foreach(line ${lines})
  if(line MATCHES " (_Znw[jm][A-Za-z0-9_]*|_Zna[jm][A-Za-z0-9_]*|_ZdlPv|_ZdaPv|malloc|calloc|realloc|free|strdup|__cxa_throw|__cxa_allocate_exception)(@|$)")
    list(APPEND bad "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "library references the global heap: ${bad}")
endif()
message(STATUS "no global heap references")
