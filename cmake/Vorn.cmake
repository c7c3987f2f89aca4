# vorn_add_library(<target> SOURCES <folder-relative sources...> DEPS <libs...> [FOLDERS <subfolders...>])
# Sources are listed by hand so that a new or moved file shows in review; each of FOLDERS adds its own
# list with target_sources.
function(vorn_add_library target)
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;FOLDERS" ${ARGN})
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    target_link_libraries(${target} PRIVATE vorn_warnings vorn_string_safety)
    vorn_precompile(${target})
    foreach(folder ${ARG_FOLDERS})
        add_subdirectory(${folder})
    endforeach()
endfunction()

# vorn_add_test_folder(<label> [GUI] SOURCES <sources...> DEPS <libs...> [ENV <k=v>...])
# One test binary, discovered test by test. Its tests find their fixture files in VORN_TEST_DATA_DIR
# (data/ beside the sources, defined only where that folder exists) and the checkout in
# VORN_SOURCE_DIR (scripts, tests/node_modules).
function(vorn_add_test_folder label)
    cmake_parse_arguments(ARG "GUI" "" "SOURCES;DEPS;ENV" ${ARGN})
    set(sources ${ARG_SOURCES})
    set(support vorn_test_support)
    if(ARG_GUI)
        set(support vorn_test_support_gui) # a QApplication instead of a QCoreApplication
    endif()
    if(NOT sources)
        return()
    endif()
    string(REPLACE "." "_" target "tests_${label}")
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${support} ${ARG_DEPS} vorn_warnings)
    # Every test binary reuses its support library's precompiled header (which starts with
    # core/NodiscardTask.h) instead of building its own.
    target_precompile_headers(${target} REUSE_FROM ${support})
    target_compile_options(${target} PRIVATE -Werror=unused-result)
    target_compile_definitions(${target} PRIVATE VORN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/data)
        target_compile_definitions(${target} PRIVATE
            VORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    endif()
    # Screenshot writers are run by scripts/screenshots, never by ctest. The PGlite server takes one
    # client at a time: tests whose suite is named for it (*PGlite*) hold ctest's lock on it and run
    # one after another. Tests named *SmallScreen* run on an offscreen screen of 1024×768, which
    # the platform's options read from a file.
    set(offscreen "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
    set(screen "${PROJECT_SOURCE_DIR}/tests/support/screen-1024x768.json")
    set(small "QT_QPA_PLATFORM=offscreen:configfile=${screen};${ARG_ENV}")
    foreach(kind plain pglite small smallPGlite)
        set(lock)
        set(env "${offscreen}")
        if(kind STREQUAL "plain")
            set(filter "-*Screenshot:*PGlite*.*:*SmallScreen*")
        elseif(kind STREQUAL "pglite")
            set(filter "*PGlite*.*-*Screenshot:*SmallScreen*")
            set(lock RESOURCE_LOCK pglite)
        elseif(kind STREQUAL "small")
            set(filter "*SmallScreen*-*Screenshot:*PGlite*.*")
            set(env "${small}")
        else()
            set(filter "*PGlite*.*SmallScreen*-*Screenshot")
            set(env "${small}")
            set(lock RESOURCE_LOCK pglite)
        endif()
        gtest_discover_tests(${target}
            TEST_PREFIX "${label}."
            TEST_FILTER "${filter}"
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 30
            PROPERTIES LABELS "${label}" ENVIRONMENT "${env}" TIMEOUT 300 ${lock})
    endforeach()
endfunction()

# vorn_add_fuzzer(<name> DEPS <libs...>)
# A libFuzzer binary fuzz_<name> from fuzz/<name>.cpp; only with VORN_BUILD_FUZZ (see scripts/fuzz).
function(vorn_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    vorn_nodiscard_tasks(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# Warnings every target builds with; CI turns them into errors (VORN_WERROR, set by scripts/test under CI).
add_library(vorn_warnings INTERFACE)
# GCC 12 also warns about omitted aggregate members that have default initializers, which the code
# relies on; that one check stays off.
target_compile_options(vorn_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(VORN_WERROR)
    target_compile_options(vorn_warnings INTERFACE -Werror)
endif()
# Qt's string-safety checks for the program's own code, as Qt's own applications build with them (tests
# compare with plain literals and go without).
add_library(vorn_string_safety INTERFACE)
target_compile_definitions(vorn_string_safety INTERFACE QT_NO_CAST_TO_ASCII QT_RESTRICTED_CAST_FROM_ASCII
    QT_NO_URL_CAST_FROM_STRING)

# ccache caches objects built on a precompiled header only when the compiler names it in its output.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(vorn_warnings INTERFACE -fpch-preprocess)
endif()

# vorn_nodiscard_tasks(<target>): every translation unit of the target starts with core/NodiscardTask.h
# (through the target's precompiled header, which the compiler reads before the source), so a coroutine
# whose task nobody keeps or awaits does not build. Called before any other precompiled header.
function(vorn_nodiscard_tasks target)
    target_precompile_headers(${target} PRIVATE "${PROJECT_SOURCE_DIR}/core/NodiscardTask.h")
    target_compile_options(${target} PRIVATE -Werror=unused-result)
endfunction()

# vorn_precompile(<target>): the Qt and QCoro headers most sources include, compiled once per library.
function(vorn_precompile target)
    vorn_nodiscard_tasks(${target})
    target_precompile_headers(${target} PRIVATE
        <QObject> <QString> <QStringList> <QList> <QHash> <QByteArray> <QVariant> <optional> <vector>
        <functional> <memory> <QCoro/QCoroTask>)
endfunction()
