# lumora_add_bundle(<target> OUTPUT <file.zev> SOURCE <folder> [COMPRESS] [VARIABLES NAME=VALUE...]
#                   [BUILT <alias> <file>...])
#
# Builds a definition bundle from a folder whose children are algorithm
# folders. Every file of the folder goes into the bundle under its relative
# path, except that
#   NAME.sfl.xml   is an XML flow graph, converted by the library into the
#                  linear flow file NAME.sfl (with the VARIABLES given);
#   NAME.sfl.json  is the JSON form of a linear flow, compiled by flatc;
#   NAME.parb.json is the JSON form of a parameter set, compiled by flatc
#                  into the size-prefixed binary parameter file NAME.parb;
#   *.xml, *.par   other XML and text parameter files only feed the flows.
# BUILT adds files made by other build steps under the aliases given.
# Qt's resource compiler writes the bundle, uncompressed or with zlib.
function(lumora_add_bundle target)
  cmake_parse_arguments(ARG "COMPRESS" "OUTPUT;SOURCE" "VARIABLES;BUILT" ${ARGN})
  get_filename_component(bundleName ${ARG_OUTPUT} NAME_WE)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${bundleName}.bundle)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${ARG_SOURCE} ${ARG_SOURCE}/*)
  list(SORT sources)
  set(variableArgs)
  foreach(variable ${ARG_VARIABLES})
    list(APPEND variableArgs -D ${variable})
  endforeach()

  set(entries "")
  set(inputs)
  foreach(relative ${sources})
    set(source ${ARG_SOURCE}/${relative})
    if(relative MATCHES "^(.*)\\.sfl\\.xml$")
      set(alias ${CMAKE_MATCH_1}.sfl)
      set(file ${work}/${alias})
      get_filename_component(dir ${source} DIRECTORY)
      get_filename_component(outDir ${file} DIRECTORY)
      file(GLOB flowInputs ${dir}/*.xml ${dir}/*.par)
      add_custom_command(OUTPUT ${file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${outDir}
        COMMAND corvane_flowc ${variableArgs} ${source} ${file}
        DEPENDS corvane_flowc ${flowInputs}
        COMMENT "Converting flow ${relative}"
        VERBATIM)
    elseif(relative MATCHES "^(.*)\\.(sfl|parb)\\.json$")
      set(alias ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
      set(file ${work}/${alias})
      if(CMAKE_MATCH_2 STREQUAL "sfl")
        set(schema ${PROJECT_SOURCE_DIR}/schema/LinearFlow.fbs)
        set(sizePrefix)
      else()
        set(schema ${PROJECT_SOURCE_DIR}/schema/ParameterSet.fbs)
        set(sizePrefix --size-prefixed)
      endif()
      get_filename_component(outDir ${file} DIRECTORY)
      get_filename_component(stem ${source} NAME)
      string(REGEX REPLACE "\\.json$" "" stem ${stem})
      add_custom_command(OUTPUT ${file}
        COMMAND ${FLATC} --binary ${sizePrefix} --no-warnings -o ${outDir} ${schema} ${source}
        COMMAND ${CMAKE_COMMAND} -E rename ${outDir}/${stem}.bin ${file}
        DEPENDS ${source} ${schema}
        COMMENT "Compiling ${relative}"
        VERBATIM)
    elseif(relative MATCHES "\\.(xml|par)$")
      continue()
    else()
      set(alias ${relative})
      set(file ${source})
    endif()
    list(APPEND inputs ${file})
    string(APPEND entries "    <file alias=\"${alias}\">${file}</file>\n")
  endforeach()

  while(ARG_BUILT)
    list(POP_FRONT ARG_BUILT alias file)
    list(APPEND inputs ${file})
    string(APPEND entries "    <file alias=\"${alias}\">${file}</file>\n")
  endwhile()

  set(qrc ${work}.qrc)
  file(WRITE ${qrc}.in "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n")
  configure_file(${qrc}.in ${qrc} COPYONLY)
  if(ARG_COMPRESS)
    set(compression --compress-algo zlib --threshold 0)
  else()
    set(compression --no-compress)
  endif()
  add_custom_command(OUTPUT ${ARG_OUTPUT}
    COMMAND ${QT_RCC} --binary ${compression} -o ${ARG_OUTPUT} ${qrc}
    DEPENDS ${qrc} ${inputs}
    COMMENT "Packing definition bundle ${bundleName}.zev"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${ARG_OUTPUT})
endfunction()
