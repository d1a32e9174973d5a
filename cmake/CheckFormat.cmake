# Fails when a C++ source of the project differs from what clang-format makes
# of it with the project's .clang-format. Every tracked source is checked
# (git ls-files); outside a git checkout, every source under the project but
# the build trees.
#
#   cmake -DCLANG_FORMAT=<clang-format> -DSOURCE_DIR=<project> -P CheckFormat.cmake
find_program(GIT git)
set(status 1)
if(GIT)
    execute_process(
        COMMAND "${GIT}" ls-files -- "*.h" "*.cpp"
        WORKING_DIRECTORY "${SOURCE_DIR}"
        OUTPUT_VARIABLE tracked
        RESULT_VARIABLE status
        ERROR_QUIET)
endif()
if(status EQUAL 0)
    string(REPLACE "\n" ";" sources "${tracked}")
    list(FILTER sources EXCLUDE REGEX "^$")
else()
    file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
    list(FILTER sources EXCLUDE REGEX "^(build|out)/")
endif()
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
