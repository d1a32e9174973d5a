# Debian packages, made by CPack's DEB generator the way Debian splits a
# shared library:
#   libprotoreg1     libprotoreg.so.1 and libprotoreg.so.1.0.0 (component Runtime)
#   libprotoreg-dev  the header, the libprotoreg.so link, the CMake package and
#                    protoreg.pc (component Development)
#   protoreg         the tool, its man page and its bash completion (component Tool)
# `cmake --workflow --preset packages` builds them into build/packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME protoreg)
set(CPACK_PACKAGE_VENDOR "the protoreg developers")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://protoreg.example.org/")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "protoreg developers <developers@protoreg.example.org>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Runtime Development Tool)
set(CPACK_STRIP_FILES ON)

# Dependencies are computed from the files: dpkg-shlibdeps finds libstdc++,
# libacl, libattr and the rest. It finds the tool's libprotoreg.so.1 in the
# build tree, but takes a library there for one of the package's own and
# gives no dependency for it; so the tool's dependency on the library is the
# one its shlibs file states for users of libprotoreg.so.1 (below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(PROTOREG_DEB_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "libprotoreg${PROJECT_VERSION_MAJOR}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libprotoreg-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (= ${PROTOREG_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME protoreg)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME} (${CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY} ${PROTOREG_DEB_VERSION})")
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)

# Each package's description is its own: a synopsis, then a paragraph (CPack
# would otherwise put the project's description in front).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "protocol make-up of a multi-protocol configuration - library
protoreg keeps the protocol make-up of one multi-protocol configuration:
its class CMultiUser holds five ordered lists of protocol type names,
answers membership questions on them, converts lists to and from
comma-separated text, and loads and saves four of the lists in an
INI-form settings file, keeping every other byte of the file.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "protocol make-up of a multi-protocol configuration - development files
protoreg keeps the protocol make-up of one multi-protocol configuration in
an INI-form settings file, through its class CMultiUser.
.
This package holds the header, the CMake package (find_package(protoreg))
and the pkg-config file needed to build programs that use the library.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "inspect and edit the protocol lists of a settings file
protoreg shows, checks and edits the protocol lists (multi, active,
generate, recorded) that a multi-protocol configuration keeps in an
INI-form settings file: one type at a time or a whole list at a time,
with dry runs as unified diffs, and edits that take turns under a lock.")

# The library's package tells the dynamic linker's cache about it through
# dpkg's ldconfig trigger; its maintainer scripts then have nothing to do
# (CPack would otherwise write ones that call ldconfig themselves).
set(control "${PROJECT_BINARY_DIR}/debian-control")
file(WRITE "${control}/triggers" "activate-noawait ldconfig\n")
foreach(script postinst postrm)
    file(WRITE "${control}/${script}" "#!/bin/sh\nset -e\n")
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${control}/triggers" "${control}/postinst"
                                                "${control}/postrm")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Every package carries the copyright file and a changelog, compressed as
# Debian wants (gzip -9n: no name, no time stamp).
find_program(PROTOREG_GZIP gzip REQUIRED)
foreach(component Runtime Development Tool)
    string(TOUPPER "${component}" upper)
    set(PROTOREG_DEB_SOURCE "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    set(doc "${PROJECT_BINARY_DIR}/debian-doc/${PROTOREG_DEB_SOURCE}")
    configure_file(packaging/changelog.in "${doc}/changelog.Debian" @ONLY)
    execute_process(COMMAND "${PROTOREG_GZIP}" -9nf "${doc}/changelog.Debian"
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES packaging/copyright "${doc}/changelog.Debian.gz"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROTOREG_DEB_SOURCE}"
            COMPONENT ${component})
endforeach()

include(CPack)
