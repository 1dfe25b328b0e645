# Checks the dynamic symbol table of the shared library against the public
# headers:
#  - every function the public headers declare is exported under its own,
#    unmangled name (C linkage) as a defined function;
#  - every exported C++ symbol belongs to namespace orvex, so that nothing of
#    ours lands in an application's global namespace (or in std).
# Arguments: LIB (the library), NM, CC (a C compiler for the headers),
# INCLUDE_DIR (the public include root), WORK (a scratch folder).

# The declared functions: the headers are preprocessed as C (no comments or
# macros left) and split into declarations at ';'.
file(GLOB headers RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/orvex/*.h)
set(umbrella "")
foreach(h ${headers})
  string(APPEND umbrella "#include \"${h}\"\n")
endforeach()
file(WRITE ${WORK}/public_headers.c "${umbrella}")
execute_process(COMMAND ${CC} -E -P -I${INCLUDE_DIR} ${WORK}/public_headers.c
  OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "preprocessing the public headers failed: ${err}")
endif()
string(REGEX REPLACE "[\n\t ]+" " " text "${text}")
string(REPLACE ";" "\n" text "${text}")
string(REPLACE "\n" ";" decls "${text}")
set(declared "")
foreach(d ${decls})
  # A function declaration names a vx_ function followed by its parameters;
  # typedefs and members that point to functions are not ours to export.
  if(NOT " ${d}" MATCHES "[ {]typedef " AND " ${d}" MATCHES "[ *](vx_[A-Za-z0-9_]+) *\\(")
    list(APPEND declared ${CMAKE_MATCH_1})
  endif()
endforeach()
list(REMOVE_DUPLICATES declared)
list(LENGTH declared n)
if(n EQUAL 0)
  message(FATAL_ERROR "no function declarations found in ${INCLUDE_DIR}/orvex")
endif()

execute_process(COMMAND ${NM} -D --defined-only ${LIB} OUTPUT_VARIABLE syms RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${syms}")
set(c_functions "")
set(cxx_symbols "")
set(cxx_weak "")
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) (.+)$")
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name MATCHES "^_Z")
      list(APPEND cxx_symbols ${name})
      if(type MATCHES "^[WVu]$")
        list(APPEND cxx_weak ${name})
      endif()
    elseif(type STREQUAL "T")
      list(APPEND c_functions ${name})
    endif()
  endif()
endforeach()

set(missing "")
foreach(f ${declared})
  list(FIND c_functions ${f} i)
  if(i LESS 0)
    set(why "not exported")
    foreach(s ${cxx_symbols})
      if(s MATCHES "[0-9]${f}[A-Z]")
        set(why "exported only as the C++ symbol ${s}")
      endif()
    endforeach()
    list(APPEND missing "${f} (${why})")
  endif()
endforeach()

# Mangled names of namespace orvex: an optional special name (vtable, type
# info, guard, thunk) and an optional local-entity mark (a static inside an
# orvex function, _ZZN5orvex...), then the nested name N...5orvex.
# Weak instantiations of the standard library's own templates and inline
# functions (std::forward, placement new, ...), which a build that does not
# inline them (debug) emits with vague linkage, belong to the standard
# library and pass; a strong definition in std would be ours and does not.
set(foreign "")
foreach(s ${cxx_symbols})
  if(s MATCHES "^_Z(T[VITS]|GV|GR|TH|TW|Th?n?[0-9]+_|Tvn?[0-9]+_n?[0-9]+_)?Z?N[rVKRO]*5orvex")
    continue()
  endif()
  list(FIND cxx_weak ${s} weak)
  if(weak GREATER_EQUAL 0 AND s MATCHES "^_Z(T[VITS])?(N[rVKRO]*)?(St|N9__gnu_cxx|9__gnu_cxx)|^_Z(nw|na)[jm]Pv$|^_Zd[la]PvS_$")
    continue()
  endif()
  list(APPEND foreign ${s})
endforeach()

set(report "")
if(missing)
  string(REPLACE ";" "\n  " m "${missing}")
  string(APPEND report "public functions not exported as C symbols:\n  ${m}\n")
endif()
if(foreign)
  # Shown demangled where c++filt is at hand.
  find_program(CXXFILT c++filt)
  if(CXXFILT)
    execute_process(COMMAND ${CXXFILT} ${foreign} OUTPUT_VARIABLE m OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" "\n  " m "${m}")
  else()
    string(REPLACE ";" "\n  " m "${foreign}")
  endif()
  string(APPEND report "C++ symbols exported outside namespace orvex:\n  ${m}\n")
endif()
if(report)
  message(FATAL_ERROR "${report}")
endif()
list(LENGTH cxx_symbols nc)
message(STATUS "${n} public functions exported as C symbols; ${nc} C++ symbols, all in namespace orvex")
