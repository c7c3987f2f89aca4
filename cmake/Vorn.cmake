# vorn_add_library(<target> <folder-relative sources...> DEPS <libs...>)
# Every .cpp/.h in the calling folder belongs to the library; new files join on reconfigure.
function(vorn_add_library target)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# vorn_add_test_folder(<label> [GUI] DEPS <libs...> [ENV <k=v>...])
# One test binary per folder under tests/, from every .cpp in it, discovered test by test.
function(vorn_add_test_folder label)
    cmake_parse_arguments(ARG "GUI" "" "DEPS;ENV" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(support vorn_test_support)
    if(ARG_GUI)
        set(support vorn_test_support_gui) # a QApplication instead of a QCoreApplication
    endif()
    if(NOT sources)
        return()
    endif()
    set(target tests_${label})
    add_executable(${target} ${sources})
    target_link_libraries(${target} PRIVATE ${support} ${ARG_DEPS})
    target_compile_definitions(${target} PRIVATE
        VORN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
    # Screenshot writers are run by scripts/screenshots, never by ctest.
    gtest_discover_tests(${target}
        TEST_PREFIX "${label}."
        TEST_FILTER "-*Screenshot"
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 30
        PROPERTIES LABELS "${label}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${ARG_ENV}"
                   TIMEOUT 300)
endfunction()

# vorn_add_fuzzer(<name> DEPS <libs...>)
# A libFuzzer binary fuzz_<name> from fuzz/<name>.cpp; only with VORN_BUILD_FUZZ (see scripts/fuzz).
function(vorn_add_fuzzer name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
