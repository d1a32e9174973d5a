# Runs the Windows test programs of a cross build under Wine: every test
# program gets wine-run as its emulator, and the tests that need Wine share a
# persistent wineserver started by a setup test (fixture "wine").
#
# A prefix is always made by wine64, as on 64-bit Windows. A 64-bit build runs
# its programs with wine64; a 32-bit build runs them with the 32-bit loader
# (Debian's wine32, of the i386 architecture), which runs 32-bit programs in
# that prefix as 64-bit Windows does. Some kernels cannot execute 32-bit x86
# code at all (built or booted without IA-32 emulation, or under some
# hypervisors). A tiny 32-bit Linux program, the probe, tells: where it cannot
# start, wine-run ends each 32-bit run with exit status 77 and the reason, and
# those tests report as skipped: PROTOREG_WINE_SKIP_RETURN_CODE, set for 32-bit
# builds only. A missing loader is a configuration error, never a skip.
include(ProtoregMinGWRuntime)

find_program(PROTOREG_WINE64 NAMES wine64 HINTS /usr/lib/wine)
find_program(PROTOREG_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine)
if(NOT PROTOREG_WINE64 OR NOT PROTOREG_WINESERVER)
    message(FATAL_ERROR "The Windows tests run under Wine, and wine64 is missing "
                        "(Debian: apt-get install wine64). "
                        "Configure with -DPROTOREG_BUILD_TESTS=OFF to build without tests.")
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(PROTOREG_WINE_SKIP_RETURN_CODE 77)
    # Debian's 32-bit loader is /usr/lib/wine/wine; /usr/bin/wine, where it
    # exists, is a script that picks a loader.
    find_program(PROTOREG_WINE NAMES wine HINTS /usr/lib/wine
                 DOC "Wine loader of the 32-bit test programs")
    if(NOT PROTOREG_WINE)
        message(FATAL_ERROR
                    "The 32-bit test programs run under the 32-bit Wine loader, which is missing. "
                    "Debian: dpkg --add-architecture i386 && apt-get update && "
                    "apt-get install wine32:i386. "
                    "Configure with -DPROTOREG_BUILD_TESTS=OFF to build without tests.")
    endif()

    # The probe, assembled and linked for i386 by the host's binutils.
    find_program(PROTOREG_HOST_AS NAMES as REQUIRED)
    find_program(PROTOREG_HOST_LD NAMES ld REQUIRED)
    set(PROTOREG_X86_PROBE "${PROJECT_BINARY_DIR}/x86-probe")
    add_custom_command(
        OUTPUT "${PROTOREG_X86_PROBE}"
        COMMAND "${PROTOREG_HOST_AS}" --32 -o "${PROTOREG_X86_PROBE}.o"
                "${PROJECT_SOURCE_DIR}/cmake/x86-probe.s"
        COMMAND "${PROTOREG_HOST_LD}" -m elf_i386 -o "${PROTOREG_X86_PROBE}"
                "${PROTOREG_X86_PROBE}.o"
        DEPENDS "${PROJECT_SOURCE_DIR}/cmake/x86-probe.s"
        COMMENT "Linking the 32-bit x86 probe"
        VERBATIM)
    add_custom_target(protoreg_x86_probe ALL DEPENDS "${PROTOREG_X86_PROBE}")
else()
    set(PROTOREG_WINE "${PROTOREG_WINE64}")
    set(PROTOREG_X86_PROBE "")
endif()

# Wine finds the runtime DLLs through WINEPATH, in a folder that holds them
# and nothing else: the compiler's own folders hold DLLs that would stand in
# for Wine's (a zlib1.dll of the wrong architecture breaks wine64 in a 32-bit
# build).
set(runtime_dir "${PROJECT_BINARY_DIR}/mingw-runtime")
foreach(dll IN LISTS PROTOREG_MINGW_RUNTIME_DLLS)
    get_filename_component(name "${dll}" NAME)
    configure_file("${dll}" "${runtime_dir}/${name}" COPYONLY)
endforeach()
set(PROTOREG_WINEPATH "Z:${runtime_dir}")
set(PROTOREG_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
configure_file(cmake/wine-run.in "${PROJECT_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine-run")
