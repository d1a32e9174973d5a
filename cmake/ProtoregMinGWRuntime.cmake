# The MinGW-w64 runtime DLLs that programs of this compiler import: the C++
# library and libgcc_s beside the compiler's own libraries, libwinpthread-1.dll
# among the target system's libraries. Sets
#   PROTOREG_MINGW_RUNTIME_DLLS  the DLLs of these names that the compiler has
#   PROTOREG_MINGW_RUNTIME_DIRS  the directories that hold them
# Those directories hold other DLLs as well (a zlib1.dll of the target's
# architecture among them), so they are not a search path for Wine.
include_guard(GLOBAL)

set(PROTOREG_MINGW_RUNTIME_DLLS "")
set(PROTOREG_MINGW_RUNTIME_DIRS "")
# libgcc_s is named after its exception handling: dw2 or sjlj on x86, seh on
# x64.
foreach(dll libstdc++-6.dll libgcc_s_dw2-1.dll libgcc_s_sjlj-1.dll libgcc_s_seh-1.dll
            libwinpthread-1.dll)
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
        OUTPUT_VARIABLE path
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    # The compiler prints the bare name when it has no such file.
    if(IS_ABSOLUTE "${path}")
        get_filename_component(dir "${path}" DIRECTORY)
        get_filename_component(dir "${dir}" REALPATH)
        list(APPEND PROTOREG_MINGW_RUNTIME_DLLS "${dir}/${dll}")
        list(APPEND PROTOREG_MINGW_RUNTIME_DIRS "${dir}")
    endif()
endforeach()
list(REMOVE_DUPLICATES PROTOREG_MINGW_RUNTIME_DIRS)
if(NOT PROTOREG_MINGW_RUNTIME_DLLS MATCHES "libstdc\\+\\+-6\\.dll")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} names no libstdc++-6.dll: "
                        "the MinGW-w64 runtime DLLs cannot be found")
endif()
