# Builds and runs the consumer with nothing but pkg-config's flags for an
# installed protoreg.
#
#   cmake -DPKG_CONFIG=<pkg-config> -DCXX=<compiler> -DCXX_FLAGS=<flags>
#         -DSTAGE=<install prefix> -DSOURCE=<Consumer.cpp> -DWORK=<dir> -P PkgConfigConsumer.cmake
file(GLOB_RECURSE pc_files "${STAGE}/*/protoreg.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")

function(pkg_config out)
    execute_process(
        COMMAND "${PKG_CONFIG}" ${ARGN} protoreg
        OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(value UNIX_COMMAND "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()
pkg_config(cflags --cflags)
pkg_config(libs --libs)
pkg_config(libdir --variable=libdir)

# The file names the prefix the tree was installed to, in plain paths.
pkg_config(prefix --variable=prefix)
if(NOT prefix STREQUAL STAGE OR NOT cflags STREQUAL "-I${STAGE}/include")
    message(FATAL_ERROR "protoreg.pc gives prefix '${prefix}' and cflags '${cflags}', "
                        "not '${STAGE}' and '-I${STAGE}/include'")
endif()

separate_arguments(extra UNIX_COMMAND "${CXX_FLAGS}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(
    COMMAND "${CXX}" -std=c++17 ${extra} ${cflags} "${SOURCE}" -o "${WORK}/consumer" ${libs}
            "-Wl,-rpath,${libdir}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${WORK}/consumer" "${WORK}/settings.ini" COMMAND_ERROR_IS_FATAL ANY)
