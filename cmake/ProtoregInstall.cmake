# Installs the public header, the shared library with its SONAME links, a CMake
# package (find_package(protoreg CONFIG) gives protoreg::protoreg),
# protoreg.pc and the license. The CMake package is relocatable: it finds the
# rest of the installed tree relative to its own place.
include(CMakePackageConfigHelpers)

set(PROTOREG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/protoreg")

install(
    TARGETS protoreg
    EXPORT protoregTargets
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development
    INCLUDES
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")
install(
    FILES include/protoreg/EditLock.h include/protoreg/MultiUser.h include/protoreg/Outcome.h
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/protoreg"
    COMPONENT Development)
install(
    EXPORT protoregTargets
    NAMESPACE protoreg::
    DESTINATION "${PROTOREG_CMAKE_DIR}"
    COMPONENT Development)

configure_package_config_file(cmake/protoregConfig.cmake.in
                              "${PROJECT_BINARY_DIR}/protoregConfig.cmake"
                              INSTALL_DESTINATION "${PROTOREG_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/protoregConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/protoregConfig.cmake"
              "${PROJECT_BINARY_DIR}/protoregConfigVersion.cmake"
        DESTINATION "${PROTOREG_CMAKE_DIR}"
        COMPONENT Development)

# pkg-config. On POSIX systems protoreg.pc names the prefix the tree is
# installed to (known at install time: cmake --install --prefix, or CPack's),
# in plain paths, so that pkg-config leaves out the system's own -I and -L
# directories. A Windows tree is unpacked anywhere, so there the prefix is
# found from the file's own place.
if(WIN32)
    file(RELATIVE_PATH prefix_from_pcdir "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
    string(REGEX REPLACE "/$" "" prefix_from_pcdir "${prefix_from_pcdir}")
    set(PROTOREG_PC_PREFIX "\${pcfiledir}/${prefix_from_pcdir}")
    configure_file(cmake/protoreg.pc.in "${PROJECT_BINARY_DIR}/protoreg.pc" @ONLY)
else()
    # Every other value now, the prefix (left as @PROTOREG_PC_PREFIX@) at
    # install time.
    set(PROTOREG_PC_PREFIX "@PROTOREG_PC_PREFIX@")
    set(pc "${PROJECT_BINARY_DIR}/protoreg.pc")
    configure_file(cmake/protoreg.pc.in "${pc}.in" @ONLY)
    install(CODE "
        string(REGEX REPLACE [[(.)/+$]] [[\\1]] PROTOREG_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        configure_file([[${pc}.in]] [[${pc}]] @ONLY)"
            COMPONENT Development)
endif()
install(FILES "${PROJECT_BINARY_DIR}/protoreg.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)

# The license goes with every installed tree: beside bin/ in a Windows tree,
# with the documentation elsewhere. The Debian packages leave it out, as they
# carry it in their copyright file.
if(WIN32)
    set(license_dir .)
else()
    set(license_dir "${CMAKE_INSTALL_DOCDIR}")
endif()
install(FILES LICENSE DESTINATION "${license_dir}" COMPONENT License)
