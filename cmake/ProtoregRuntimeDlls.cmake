# Install-time script: installs into PROTOREG_BINDIR each DLL that
# PROTOREG_PROGRAMS import, directly or through another DLL, and that is found
# in PROTOREG_RUNTIME_DIRS (the MinGW-w64 runtime). An import found in none of
# them is one of Windows' own DLLs (KERNEL32.dll, msvcrt.dll, ...), and the
# programs of this project import nothing else; a host run in a clean Wine
# prefix proves it for every build. The copies are stripped as the
# installed targets are.
#
# Set by the install rule: PROTOREG_PROGRAMS (files in the build tree),
# PROTOREG_RUNTIME_DIRS, PROTOREG_OBJDUMP, PROTOREG_STRIP, PROTOREG_BINDIR.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND "${PROTOREG_OBJDUMP}")

list(REMOVE_ITEM PROTOREG_PROGRAMS "")
set(executables ${PROTOREG_PROGRAMS})
list(FILTER executables INCLUDE REGEX "\\.[Ee][Xx][Ee]$")
set(libraries ${PROTOREG_PROGRAMS})
list(FILTER libraries EXCLUDE REGEX "\\.[Ee][Xx][Ee]$")
# Our programs import our DLL from beside them.
set(own_dirs "")
foreach(program IN LISTS PROTOREG_PROGRAMS)
    get_filename_component(dir "${program}" DIRECTORY)
    list(APPEND own_dirs "${dir}")
endforeach()

file(
    GET_RUNTIME_DEPENDENCIES
    EXECUTABLES
    ${executables}
    LIBRARIES
    ${libraries}
    DIRECTORIES
    ${PROTOREG_RUNTIME_DIRS}
    ${own_dirs}
    RESOLVED_DEPENDENCIES_VAR
    resolved
    UNRESOLVED_DEPENDENCIES_VAR
    windows_dlls)

set(runtime_dlls "")
foreach(dll IN LISTS resolved)
    get_filename_component(dir "${dll}" DIRECTORY)
    get_filename_component(dir "${dir}" REALPATH)
    if(dir IN_LIST PROTOREG_RUNTIME_DIRS)
        list(APPEND runtime_dlls "${dll}")
    endif()
endforeach()
if(NOT runtime_dlls)
    message(FATAL_ERROR "No MinGW-w64 runtime DLL found among the imports of ${PROTOREG_PROGRAMS} "
                        "(searched ${PROTOREG_RUNTIME_DIRS})")
endif()

set(bin "${CMAKE_INSTALL_PREFIX}/${PROTOREG_BINDIR}")
foreach(dll IN LISTS runtime_dlls)
    get_filename_component(name "${dll}" NAME)
    get_filename_component(file "${dll}" REALPATH)
    file(
        INSTALL
        DESTINATION "${bin}"
        TYPE FILE
        RENAME "${name}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                    WORLD_EXECUTE
        FILES "${file}")
    if(CMAKE_INSTALL_DO_STRIP)
        execute_process(COMMAND "${PROTOREG_STRIP}" "$ENV{DESTDIR}${bin}/${name}"
                        COMMAND_ERROR_IS_FATAL ANY)
    endif()
endforeach()
cmake_policy(POP)
