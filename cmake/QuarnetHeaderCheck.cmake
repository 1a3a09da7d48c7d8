# quarnet_check_headers(<target> <include-dir> <subdir>): builds an object
# target <target>_headers that compiles every header under
# <include-dir>/<subdir> on its own as strict C++17 (no extensions), with
# <target>'s usage requirements. Users of the library may stay at C++17, so a
# public header that needs more, or leans on an include it does not make,
# fails the build here instead of in theirs.
function(quarnet_check_headers target include_dir subdir)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${include_dir}" "${include_dir}/${subdir}/*.hpp")
  set(sources "")
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_headers/${name}.cpp")
    # A requirement of C++20 on the target would raise the level silently.
    file(CONFIGURE OUTPUT "${source}" CONTENT
         "#include \"${header}\"\nstatic_assert(__cplusplus == 201703L, \"${header}: not built as C++17\");\n")
    list(APPEND sources "${source}")
  endforeach()
  add_library(${target}_headers OBJECT ${sources})
  target_link_libraries(${target}_headers PRIVATE ${target})
  set_target_properties(${target}_headers PROPERTIES
    CXX_STANDARD 17 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  quarnet_enable_warnings(${target}_headers)
endfunction()
