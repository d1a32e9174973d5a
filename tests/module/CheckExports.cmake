# Compares the symbols that a shared library exports with an expected list.
#
#   cmake -DFORMAT=elf -DTOOL=<nm> -DLIBRARY=<lib> -DEXPECTED=<file> -P CheckExports.cmake
#   cmake -DFORMAT=pe -DTOOL=<objdump> -DDEMANGLER=<c++filt> -DLIBRARY=<dll> -DEXPECTED=<file>
#         -P CheckExports.cmake
#
# Names are compared demangled, with the standard string and vector types
# spelled as the public header's aliases, so one list serves every compiler
# that uses libstdc++.
foreach(var FORMAT TOOL LIBRARY EXPECTED)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckExports.cmake: ${var} is not set")
    endif()
endforeach()

if(FORMAT STREQUAL "elf")
    execute_process(
        COMMAND "${TOOL}" -D --defined-only -C "${LIBRARY}"
        OUTPUT_VARIABLE listing
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
    endif()
    string(REPLACE "\n" ";" lines "${listing}")
    set(exported "")
    foreach(line IN LISTS lines)
        # "<address> <type> <name>"; absolute symbols (type A) are version
        # nodes, not code or data.
        if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) (.+)$")
            if(NOT CMAKE_MATCH_1 STREQUAL "A")
                list(APPEND exported "${CMAKE_MATCH_2}")
            endif()
        endif()
    endforeach()
elseif(FORMAT STREQUAL "pe")
    execute_process(
        COMMAND "${TOOL}" -p "${LIBRARY}"
        OUTPUT_VARIABLE listing
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${TOOL} failed on ${LIBRARY}")
    endif()
    # The export names follow "[Ordinal/Name Pointer] Table", one per line:
    # "\t[   0] _ZN10CMultiUser...".
    string(REGEX REPLACE "^.*\\[Ordinal/Name Pointer\\] Table" "" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(mangled "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*\\[ *[0-9]+\\] +([^ ]+)$")
            list(APPEND mangled "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    set(exported "")
    foreach(name IN LISTS mangled)
        execute_process(
            COMMAND "${DEMANGLER}" "${name}"
            OUTPUT_VARIABLE demangled
            OUTPUT_STRIP_TRAILING_WHITESPACE)
        list(APPEND exported "${demangled}")
    endforeach()
else()
    message(FATAL_ERROR "CheckExports.cmake: unknown FORMAT '${FORMAT}'")
endif()

set(normalised "")
foreach(name IN LISTS exported)
    string(REPLACE "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"
                   "CString" name "${name}")
    string(REPLACE "std::vector<CString, std::allocator<CString > >" "CStringArray" name "${name}")
    string(REPLACE "[abi:cxx11]" "" name "${name}")
    # Drop the ELF symbol version ("@@PROTOREG_1").
    string(REGEX REPLACE "@@?[A-Za-z0-9_.]+$" "" name "${name}")
    list(APPEND normalised "${name}")
endforeach()
list(REMOVE_DUPLICATES normalised)
list(SORT normalised)

file(STRINGS "${EXPECTED}" lines REGEX "^[^#]")
set(expected "")
foreach(line IN LISTS lines)
    if(line MATCHES "^(elf|pe): (.*)$")
        if(CMAKE_MATCH_1 STREQUAL FORMAT)
            list(APPEND expected "${CMAKE_MATCH_2}")
        endif()
    else()
        list(APPEND expected "${line}")
    endif()
endforeach()
list(REMOVE_DUPLICATES expected)
list(SORT expected)

set(unexpected ${normalised})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${normalised})
if(unexpected OR missing)
    list(JOIN unexpected "\n  " unexpected_text)
    list(JOIN missing "\n  " missing_text)
    message(FATAL_ERROR "Export table of ${LIBRARY} differs from ${EXPECTED}\n"
                        "Exported but not expected:\n  ${unexpected_text}\n"
                        "Expected but not exported:\n  ${missing_text}")
endif()
list(LENGTH normalised count)
message(STATUS "${LIBRARY}: ${count} exported names, as expected")
