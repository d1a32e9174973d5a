# Builds for the Debian packages (PROTOREG_DEBIAN_PACKAGES) use Debian's build
# flags: what dpkg-buildflags gives, with every hardening feature on (fortified
# functions, the strong stack protector, read-only relocations and immediate
# binding). They go in front of the build type's flags, as CXXFLAGS and
# LDFLAGS from the environment would. A packager tunes them as for any Debian
# build: DEB_BUILD_MAINT_OPTIONS, DEB_BUILD_OPTIONS, DEB_CXXFLAGS_APPEND and
# the rest.
if(NOT PROTOREG_DEBIAN_PACKAGES)
    return()
endif()

find_program(PROTOREG_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
function(protoreg_dpkg_buildflags out flag)
    # Run from the sources, which its file-prefix map names ".".
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env
                "DEB_BUILD_MAINT_OPTIONS=hardening=+all $ENV{DEB_BUILD_MAINT_OPTIONS}"
                "${PROTOREG_DPKG_BUILDFLAGS}" --get ${flag}
        WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
        OUTPUT_VARIABLE value
        OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

protoreg_dpkg_buildflags(cppflags CPPFLAGS)
protoreg_dpkg_buildflags(cxxflags CXXFLAGS)
protoreg_dpkg_buildflags(ldflags LDFLAGS)
string(PREPEND CMAKE_CXX_FLAGS "${cppflags} ${cxxflags} ")
foreach(kind EXE SHARED MODULE)
    string(PREPEND CMAKE_${kind}_LINKER_FLAGS "${ldflags} ")
endforeach()
message(STATUS "Debian build flags: ${cppflags} ${cxxflags}; linker: ${ldflags}")
