# Compiler warnings used for every target of the project.
function(protoreg_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4)
        if(PROTOREG_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE /WX)
        endif()
    else()
        target_compile_options(
            ${target}
            PRIVATE -Wall
                    -Wextra
                    -Wpedantic
                    -Wshadow
                    -Wconversion
                    -Wnon-virtual-dtor
                    -Wold-style-cast)
        if(PROTOREG_WARNINGS_AS_ERRORS)
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endif()
endfunction()
