# The zip of a Windows build, made by CPack's ZIP generator (the package step
# of the windows-x86 and windows-x64 workflows): protoreg-VERSION-win32.zip or
# protoreg-VERSION-win64.zip in the build folder, holding one folder of that
# name with
#   bin/       protoreg.dll and every DLL it imports that is not part of
#              Windows (the MinGW-w64 C++ runtime); protoreg.exe and its DLLs
#              as soon as the tool is built for Windows
#   lib/       the import library libprotoreg.dll.a, the CMake package and
#              protoreg.pc
#   include/   the header
#   README.md, the license, and docs/ (how a save works there, and the
#              Windows notes the README points to)
# What ships is stripped. The runtime DLLs ship, rather than being linked in
# statically, because a host and the library must share one C++ runtime (the
# docs/windows.md says why).
include(ProtoregMinGWRuntime)

# The programs and DLLs of ours that go in bin/. Their imports are read from
# the files in the build tree, so this works whatever order the install rules
# run in. The tool's target joins as soon as it exists in a Windows build.
set(programs "$<TARGET_FILE:protoreg>"
             "$<$<TARGET_EXISTS:protoreg_tool>:$<TARGET_FILE:protoreg_tool>>")
install(
    CODE "set(PROTOREG_PROGRAMS \"${programs}\")
set(PROTOREG_RUNTIME_DIRS \"${PROTOREG_MINGW_RUNTIME_DIRS}\")
set(PROTOREG_OBJDUMP \"${CMAKE_OBJDUMP}\")
set(PROTOREG_STRIP \"${CMAKE_STRIP}\")
set(PROTOREG_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
include(\"${CMAKE_CURRENT_LIST_DIR}/ProtoregRuntimeDlls.cmake\")"
    COMPONENT Runtime)

install(FILES README.md DESTINATION . COMPONENT Runtime)
install(FILES docs/saving.md docs/windows.md DESTINATION docs COMPONENT Runtime)
# The license, once the project has one.
if(EXISTS "${PROJECT_SOURCE_DIR}/LICENSE")
    install(FILES LICENSE DESTINATION . COMPONENT Runtime)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME protoreg)
set(CPACK_PACKAGE_VENDOR "the protoreg developers")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(PROTOREG_WINDOWS_SYSTEM win64)
else()
    set(PROTOREG_WINDOWS_SYSTEM win32)
endif()
set(CPACK_PACKAGE_FILE_NAME "protoreg-${PROJECT_VERSION}-${PROTOREG_WINDOWS_SYSTEM}")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
include(CPack)
