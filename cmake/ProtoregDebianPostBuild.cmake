# Run by CPack after it has built the Debian packages (CPACK_POST_BUILD_SCRIPTS):
# says what CPack's DEB generator cannot, and builds each package again with
# dpkg-deb from its unpacked tree.
#   CPACK_PROTOREG_MULTI_ARCH             PACKAGE=VALUE: the Multi-Arch field
#   CPACK_PROTOREG_NO_MAINTAINER_SCRIPTS  packages whose postinst and postrm
#                                         CPack wrote, and that need none
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT deb MATCHES "\\.deb$")
        continue()
    endif()
    set(tree "${deb}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${deb}" "${tree}"
                    COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
    string(REGEX REPLACE "^Package: " "" name "${name}")

    file(READ "${tree}/DEBIAN/control" control)
    foreach(entry IN LISTS CPACK_PROTOREG_MULTI_ARCH)
        if(entry MATCHES "^([^=]+)=(.+)$" AND CMAKE_MATCH_1 STREQUAL name)
            string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: ${CMAKE_MATCH_2}\n"
                                 control "\n${control}")
            string(SUBSTRING "${control}" 1 -1 control)
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/control" "${control}")

    if(name IN_LIST CPACK_PROTOREG_NO_MAINTAINER_SCRIPTS)
        file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    endif()

    execute_process(COMMAND "${DPKG_DEB}" --root-owner-group --build "${tree}" "${deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()
