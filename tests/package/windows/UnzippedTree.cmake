# Makes the zip of a Windows build with CPack, unzips it into a fresh folder,
# checks what it holds, and builds the consumer host against the unzipped tree
# alone, twice: with CMake (find_package through CMAKE_PREFIX_PATH and nothing
# else) as consumer.exe, and with the compiler line docs/windows.md gives as
# consumer-line.exe. Both go in the tree's bin/, and a folder to run each in
# is made beside the tree (run-cmake, run-line, and run-tool for the tool).
#
#   cmake -DCPACK=<cpack> -DCPACK_CONFIG=<CPackConfig.cmake> -DZIP_NAME=<name>
#         -DWORK=<dir> -DCXX=<compiler> -DGENERATOR=<generator> -DOBJDUMP=<objdump>
#         -DCONSUMER=<consumer source dir> -DLICENSE=ON|OFF -DTOOL=ON|OFF
#         -P UnzippedTree.cmake
foreach(var CPACK CPACK_CONFIG ZIP_NAME WORK CXX GENERATOR OBJDUMP CONSUMER LICENSE TOOL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "UnzippedTree.cmake: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/unzipped" "${WORK}/run-cmake" "${WORK}/run-line" "${WORK}/run-tool")
# The settings file the tool edits.
file(WRITE "${WORK}/run-tool/settings.ini" "[General]\nAdditionalTypes=A,B\nActiveTypes=A\n")

execute_process(COMMAND "${CPACK}" -G ZIP --config "${CPACK_CONFIG}" -B "${WORK}/cpack"
                COMMAND_ERROR_IS_FATAL ANY)
file(GLOB zips "${WORK}/cpack/*.zip")
if(NOT zips STREQUAL "${WORK}/cpack/${ZIP_NAME}.zip")
    message(FATAL_ERROR "CPack made ${zips}, not ${ZIP_NAME}.zip")
endif()

execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${zips}"
                WORKING_DIRECTORY "${WORK}/unzipped" COMMAND_ERROR_IS_FATAL ANY)
file(GLOB top RELATIVE "${WORK}/unzipped" "${WORK}/unzipped/*")
if(NOT top STREQUAL ZIP_NAME)
    message(FATAL_ERROR "The zip should hold the one folder ${ZIP_NAME}, not: ${top}")
endif()
set(root "${WORK}/unzipped/${ZIP_NAME}")
file(GLOB_RECURSE held RELATIVE "${root}" "${root}/*")
list(SORT held)
list(JOIN held "\n  " listing)
message(STATUS "${ZIP_NAME}.zip holds:\n  ${listing}")

# bin/ holds the DLL and the C++ runtime it imports (its libgcc_s has the name
# of its exception handling: dw2 on x86, seh on x64).
set(required
    README.md
    docs/saving.md
    docs/windows.md
    bin/protoreg.dll
    bin/libstdc++-6.dll
    bin/libwinpthread-1.dll
    include/protoreg/MultiUser.h
    lib/libprotoreg.dll.a
    lib/cmake/protoreg/protoregConfig.cmake
    lib/cmake/protoreg/protoregConfigVersion.cmake
    lib/cmake/protoreg/protoregTargets.cmake)
if(LICENSE)
    list(APPEND required LICENSE)
endif()
if(TOOL)
    list(APPEND required bin/protoreg.exe)
endif()
set(missing ${required})
list(REMOVE_ITEM missing ${held})
set(gcc_runtime ${held})
list(FILTER gcc_runtime INCLUDE REGEX "^bin/libgcc_s_[a-z0-9]+-1\\.dll$")
if(NOT gcc_runtime)
    list(APPEND missing "bin/libgcc_s_*-1.dll")
endif()
if(missing)
    list(JOIN missing ", " missing)
    message(FATAL_ERROR "${ZIP_NAME}.zip lacks ${missing}")
endif()

# What ships is stripped: no debug sections in any program or DLL.
set(programs ${held})
list(FILTER programs INCLUDE REGEX "\\.(dll|exe)$")
set(unstripped "")
foreach(program IN LISTS programs)
    execute_process(
        COMMAND "${OBJDUMP}" -h "${root}/${program}"
        OUTPUT_VARIABLE sections
        COMMAND_ERROR_IS_FATAL ANY)
    if(sections MATCHES "[ \t]\\.debug_")
        list(APPEND unstripped "${program}")
    endif()
endforeach()
if(unstripped)
    list(JOIN unstripped ", " unstripped)
    message(FATAL_ERROR "Not stripped: ${unstripped} (they hold .debug_* sections)")
endif()

# A host built with CMake: it must find protoreg in the unzipped tree, which
# it is told of, and the package found there names the rest.
execute_process(
    COMMAND
        "${CMAKE_COMMAND}" -S "${CONSUMER}" -B "${WORK}/host-cmake" -G "${GENERATOR}"
        -DCMAKE_SYSTEM_NAME=Windows "-DCMAKE_CXX_COMPILER=${CXX}" -DCMAKE_BUILD_TYPE=Release
        "-DCMAKE_PREFIX_PATH=${root}" COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS "${WORK}/host-cmake/CMakeCache.txt" found REGEX "^protoreg_DIR:")
if(NOT found STREQUAL "protoreg_DIR:PATH=${root}/lib/cmake/protoreg")
    message(FATAL_ERROR "The host found protoreg elsewhere: ${found}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/host-cmake" COMMAND_ERROR_IS_FATAL ANY)
file(COPY "${WORK}/host-cmake/consumer.exe" DESTINATION "${root}/bin")

# A host built with the compiler line of docs/windows.md.
execute_process(
    COMMAND "${CXX}" -std=c++17 -I "${root}/include" "${CONSUMER}/Consumer.cpp" -L "${root}/lib"
            -lprotoreg -o "${root}/bin/consumer-line.exe" COMMAND_ERROR_IS_FATAL ANY)
