# Runs the Windows test programs of a cross build under Wine: every test
# program gets tools/wine-run as its emulator, and the tests that need Wine
# share a persistent wineserver started by a setup test (fixture "wine").
find_program(PROTOREG_WINE NAMES wine64 wine HINTS /usr/lib/wine REQUIRED)
find_program(PROTOREG_WINESERVER NAMES wineserver64 wineserver HINTS /usr/lib/wine REQUIRED)

execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
    OUTPUT_VARIABLE runtime_dll
    OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(runtime_dir "${runtime_dll}" DIRECTORY)
set(PROTOREG_WINEPATH "Z:${runtime_dir};Z:${CMAKE_FIND_ROOT_PATH}/lib")
set(PROTOREG_WINEPREFIX "${PROJECT_BINARY_DIR}/wineprefix")
configure_file(cmake/wine-run.in "${PROJECT_BINARY_DIR}/wine-run" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_BINARY_DIR}/wine-run")
