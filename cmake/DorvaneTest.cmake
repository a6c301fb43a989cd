# dorvane_add_test(<name> SOURCES <files...> LIBRARIES <targets...> LABEL core|gui|integration
#                  [TIMEOUT <seconds>] [ENVIRONMENT <VAR=value...>] [DEFINITIONS <defs...>])
#
# Builds tst_<name> from its sources and registers it as the CTest test <name>. Every test runs
# offscreen, so GUI tests need no display; core tests are the ones the sanitizer build runs.
function(dorvane_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LABEL;TIMEOUT" "SOURCES;LIBRARIES;ENVIRONMENT;DEFINITIONS")
  if(NOT arg_SOURCES OR NOT arg_LABEL)
    message(FATAL_ERROR "dorvane_add_test(${name}) needs SOURCES and LABEL")
  endif()
  set(target tst_${name})
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} Qt6::Test dorvane_options)
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  add_test(NAME ${name} COMMAND ${target})
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    LABELS ${arg_LABEL}
    TIMEOUT ${arg_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${arg_ENVIRONMENT}")
endfunction()
