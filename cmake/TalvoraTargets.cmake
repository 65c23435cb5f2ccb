# Compiler settings shared by every target of ours.
function(talvora_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # g++ is the compiler of record; the fuzz build's clang warns differently and must not stop on it.
  if(NOT TALVORA_BUILD_FUZZ)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# One test executable per source file; NAME is the file name without extension.
# Usage: talvora_add_tests(LABEL unit FILES a.cpp b.cpp LIBS ... [ENV ...])
function(talvora_add_tests)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "FILES;LIBS;ENV" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  foreach(src IN LISTS T_FILES)
    get_filename_component(name ${src} NAME_WE)
    qt_add_executable(${name} ${src})
    talvora_target_defaults(${name})
    target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${T_LABEL}.${name} COMMAND ${name})
    set_tests_properties(${T_LABEL}.${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    if(T_ENV)
      set_tests_properties(${T_LABEL}.${name} PROPERTIES ENVIRONMENT "${T_ENV}")
    endif()
  endforeach()
endfunction()

# The program's QML modules, for executables that load its screens as main() does: src/<folder> builds
# talvora_<folder> with the static plugin talvora_<folder>plugin (URI Talvora.<Folder>). Writes HEADER, which holds
# Q_IMPORT_QML_PLUGIN for every module built (include it once in the executable), and sets LIBS_VAR to the modules'
# libraries and plugins.
function(talvora_qml_plugin_imports header libs_var)
  set(libs)
  set(imports "")
  foreach(folder shell chat common account settings discover markdown)
    if(TARGET talvora_${folder}plugin)
      string(SUBSTRING ${folder} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${folder} 1 -1 rest)
      list(APPEND libs talvora_${folder} talvora_${folder}plugin)
      string(APPEND imports "Q_IMPORT_QML_PLUGIN(Talvora_${first}${rest}Plugin)\n")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${header} CONTENT "#pragma once\n#include <QtQml/qqmlextensionplugin.h>\n${imports}")
  set(${libs_var} ${libs} PARENT_SCOPE)
endfunction()
