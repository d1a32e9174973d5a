# Installs the public header, the shared library with its SONAME links, a CMake
# package (find_package(protoreg CONFIG) gives protoreg::protoreg) and
# protoreg.pc. Both package files are relocatable: they find the rest of the
# installed tree relative to their own place.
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
    FILES include/protoreg/MultiUser.h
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

# pkg-config: the prefix, as seen from the directory of protoreg.pc.
file(RELATIVE_PATH PROTOREG_PC_PREFIX_FROM_PCDIR "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig"
     "/prefix")
string(REGEX REPLACE "/$" "" PROTOREG_PC_PREFIX_FROM_PCDIR "${PROTOREG_PC_PREFIX_FROM_PCDIR}")
configure_file(cmake/protoreg.pc.in "${PROJECT_BINARY_DIR}/protoreg.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/protoreg.pc"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT Development)
