# quarnet_enable_warnings(<target>): the project's one set of warning flags.
function(quarnet_enable_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wconversion -Wsign-conversion
    -Wshadow -Wold-style-cast -Woverloaded-virtual)
  if(QUARNET_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
