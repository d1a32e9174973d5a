# Fails when a C++ source of the project differs from what clang-format makes
# of it with the project's .clang-format.
#
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<project> -P CheckFormat.cmake
set(sources "")
foreach(dir include registry platform module tools tests bench examples fuzz)
    file(GLOB_RECURSE found "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND sources ${found})
endforeach()
list(SORT sources)
execute_process(
    COMMAND "${CLANG_FORMAT}" --dry-run --Werror ${sources}
    WORKING_DIRECTORY "${SOURCE_DIR}"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "Sources are not formatted; run clang-format -i on the files above")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources formatted as .clang-format says")
