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

# Hardened as distribution packages are: checked libc calls where optimised, a stack protector,
# and relocations made read-only before the program runs.
if(NOT DORVANE_SANITIZE)
  target_compile_options(dorvane_options INTERFACE -fstack-protector-strong)
  target_compile_definitions(dorvane_options INTERFACE
    $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  target_link_options(dorvane_options INTERFACE LINKER:-z,relro,-z,now)
endif()
