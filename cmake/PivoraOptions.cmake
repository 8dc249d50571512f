# Shared compile options: one INTERFACE target every target of ours links, and the helpers that
# add a library and a test.
add_library(pivora_options INTERFACE)
target_compile_features(pivora_options INTERFACE cxx_std_20)
target_compile_options(pivora_options INTERFACE
    -Wall -Wextra
    # The crash log walks frame pointers, so keep them in every build.
    -fno-omit-frame-pointer)
if(PIVORA_WERROR)
    target_compile_options(pivora_options INTERFACE -Werror)
endif()
if(PIVORA_SANITIZE)
    target_compile_options(pivora_options INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=all)
    target_link_options(pivora_options INTERFACE -fsanitize=address,undefined)
endif()

# pivora_add_library(NAME STATIC|SHARED|OBJECT [INCLUDE folder...] [PRIVATE_INCLUDE folder...]
#                    [NO_MOC] SOURCES source...)
# A library of ours. INCLUDE names the folders its users may include from, folders that hold its
# public headers and nothing else; PRIVATE_INCLUDE those only its own sources see. A target never
# adds another target's folder by path, so a header is reachable only through a link to the target
# that owns it (the include_* tests prove it).
function(pivora_add_library name type)
    cmake_parse_arguments(ARG "NO_MOC" "" "INCLUDE;PRIVATE_INCLUDE;SOURCES" ${ARGN})
    add_library(${name} ${type} ${ARG_SOURCES})
    if(ARG_INCLUDE)
        target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    endif()
    if(ARG_PRIVATE_INCLUDE)
        target_include_directories(${name} PRIVATE ${ARG_PRIVATE_INCLUDE})
    endif()
    if(ARG_NO_MOC)
        set_target_properties(${name} PROPERTIES AUTOMOC OFF)
    endif()
endfunction()

# pivora_add_test(NAME SOURCES src... LIBS lib... [TIMEOUT s])
# A QtTest program run by ctest on the offscreen platform; every test has a timeout so a
# deadlock fails instead of hanging the run: about five times its run time in the Debug sanitizer
# build, at least 60 s (the default).
function(pivora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 60)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE pivora_options Qt6::Test ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;PIVORA_SOURCE_DIR=${PROJECT_SOURCE_DIR};ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/scripts/lsan.supp")
endfunction()
