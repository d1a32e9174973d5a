# Debian packages, made by CPack's DEB generator the way Debian splits a
# shared library:
#   libprotoreg1     libprotoreg.so.1 and libprotoreg.so.1.0.0 (component Runtime)
#   libprotoreg-dev  the header, the libprotoreg.so link, the CMake package and
#                    protoreg.pc (component Development)
#   protoreg         the tool, its man page and its bash completion (component Tool)
# `cmake --workflow --preset packages` builds them into build/packages, with
# Debian's build flags (ProtoregDebianBuildFlags.cmake).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME protoreg)
set(CPACK_PACKAGE_VENDOR "the protoreg developers")
# The packages are built from these sources by whoever builds them, and name
# that person: PROTOREG_DEB_MAINTAINER ("NAME <ADDRESS>"), or else the
# variables Debian's own tools read. The project has no public home or
# mailing address: no Homepage, and by default an address under the reserved
# .invalid domain, which reaches no one.
if(PROTOREG_DEB_MAINTAINER)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PROTOREG_DEB_MAINTAINER}")
elseif(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "protoreg developers <developers@protoreg.invalid>")
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/debian")
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Not the License component: the packages carry the license in their
# copyright file.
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
# The completion of type names, lists and options needs bash's completion.
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS bash-completion)

# Each package's description is its own: a synopsis, then a paragraph (CPack
# would otherwise put the project's description in front).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(about_library
    "protoreg keeps the lists of protocol type names that make up a
configuration: the types it knows, the active ones, those marked for
generation and the recorded protocols. A program asks whether a type is
active or marked, switches types on and off, and gets or sets whole lists
as comma-separated text; the library reads the lists from an INI settings
file and writes them back, leaving the rest of the file as it was.")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "lists of protocol type names kept in an INI settings file - library
${about_library}
.
This package holds the shared library, for the protoreg tool and for
programs that read or write such settings files.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "lists of protocol type names kept in an INI settings file - development files
${about_library}
.
This package holds the C++ header, the CMake package (find_package(protoreg))
and the pkg-config file needed to build programs that use the library.")
set(CPACK_DEBIAN_TOOL_DESCRIPTION
    "inspect and edit the protocol lists of settings files from the shell
protoreg reads and changes the lists of protocol type names that a
configuration keeps in an INI settings file: it shows the lists, tells
whether a type is known, active or marked for generation, switches types on
and off, and adds, removes or replaces names, one at a time or a whole list
at once. An edit can be shown first as a unified diff, and edits made at the
same time take turns, so that none is lost.")

# The library's package tells the dynamic linker's cache about it through
# dpkg's ldconfig trigger.
set(control "${PROJECT_BINARY_DIR}/debian-control")
file(WRITE "${control}/triggers" "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${control}/triggers")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# What CPack's DEB generator cannot say, a step after it says
# (ProtoregDebianPostBuild.cmake): the Multi-Arch field, and no maintainer
# scripts in the library's package, where the trigger does their work (CPack
# writes scripts that call ldconfig into any package that holds a library).
# The library and its development files can be installed for several
# architectures side by side; the tool serves programs of any architecture.
set(CPACK_PROTOREG_MULTI_ARCH
    "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}=same"
    "${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME}=same"
    "${CPACK_DEBIAN_TOOL_PACKAGE_NAME}=foreign")
set(CPACK_PROTOREG_NO_MAINTAINER_SCRIPTS "${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}")
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/ProtoregDebianPostBuild.cmake")

# Every package carries the copyright file (machine-readable, the license from
# LICENSE) and a changelog, compressed as Debian wants (gzip -9n: no name, no
# time stamp).
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+[^\n])\n*$")
    message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the license text")
endif()
set(PROTOREG_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line indented by one space, an empty line written " .".
string(REGEX REPLACE "\n" "\n " PROTOREG_LICENSE_TEXT " ${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n \n" "\n .\n" PROTOREG_LICENSE_TEXT "${PROTOREG_LICENSE_TEXT}")
configure_file(packaging/copyright.in "${PROJECT_BINARY_DIR}/debian-doc/copyright" @ONLY)

find_program(PROTOREG_GZIP gzip REQUIRED)
foreach(component Runtime Development Tool)
    string(TOUPPER "${component}" upper)
    set(PROTOREG_DEB_SOURCE "${CPACK_DEBIAN_${upper}_PACKAGE_NAME}")
    set(doc "${PROJECT_BINARY_DIR}/debian-doc/${PROTOREG_DEB_SOURCE}")
    configure_file(packaging/changelog.in "${doc}/changelog.Debian" @ONLY)
    execute_process(COMMAND "${PROTOREG_GZIP}" -9nf "${doc}/changelog.Debian"
                    COMMAND_ERROR_IS_FATAL ANY)
    install(FILES "${PROJECT_BINARY_DIR}/debian-doc/copyright" "${doc}/changelog.Debian.gz"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROTOREG_DEB_SOURCE}"
            COMPONENT ${component})
endforeach()

include(CPack)
