# Project-wide compile settings, applied to every target through dorvane_options.
add_library(dorvane_options INTERFACE)
target_compile_options(dorvane_options INTERFACE
  -Wall -Wextra -Wpedantic -Wold-style-cast -Woverloaded-virtual -Wnon-virtual-dtor)
if(DORVANE_WERROR)
  target_compile_options(dorvane_options INTERFACE -Werror)
endif()
target_compile_definitions(dorvane_options INTERFACE
  _GLIBCXX_ASSERTIONS
  QT_NO_CAST_FROM_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060400
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)
if(DORVANE_SANITIZE)
  target_compile_options(dorvane_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(dorvane_options INTERFACE -fsanitize=address,undefined)
endif()

# Adds every direct subfolder of the current folder that has its own CMakeLists.txt,
# so areas of the tree can grow without touching a shared list.
function(dorvane_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
