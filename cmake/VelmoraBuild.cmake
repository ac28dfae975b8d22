# What every target of the project shares: the warnings it is built with, the source root its
# includes start from, and the rules that assemble PIC programs and compress Debian's documents.

# Linked PRIVATE by every target, so that the flags stay off whatever links the project's libraries.
add_library(velmora_warnings INTERFACE)
target_compile_options(velmora_warnings INTERFACE -Wall -Wextra -Werror)

# Includes are written from the top ("programming/HexFile.h"); linked PUBLIC by the libraries,
# whose headers include each other that way.
add_library(velmora_source_root INTERFACE)
target_include_directories(velmora_source_root INTERFACE ${PROJECT_SOURCE_DIR})

find_program(GPASM gpasm REQUIRED)
find_program(GZIP gzip REQUIRED)

# velmora_assemble(HEX SOURCE [WORK_DIR dir] [gpasm options...])
# Makes HEX from SOURCE with gpasm at build time. gpasm writes its listing and symbol file next
# to its output; with WORK_DIR it assembles there and copies only HEX out.
function(velmora_assemble hex source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "WORK_DIR" "")
  file(RELATIVE_PATH shown ${PROJECT_SOURCE_DIR} ${source})
  get_filename_component(hex_name ${hex} NAME)
  if(arg_WORK_DIR)
    get_filename_component(hex_dir ${hex} DIRECTORY)
    set(commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_WORK_DIR} ${hex_dir}
      COMMAND ${GPASM} -q ${arg_UNPARSED_ARGUMENTS} -o ${arg_WORK_DIR}/${hex_name} ${source}
      COMMAND ${CMAKE_COMMAND} -E copy ${arg_WORK_DIR}/${hex_name} ${hex})
  else()
    set(commands COMMAND ${GPASM} -q ${arg_UNPARSED_ARGUMENTS} -o ${hex} ${source})
  endif()
  add_custom_command(
    OUTPUT ${hex}
    ${commands}
    DEPENDS ${source}
    COMMENT "Assembling ${shown} into ${hex_name}"
    VERBATIM)
endfunction()

# velmora_assemble_tree(DIR HEX_FILES)
# Every program of the tree (examples/, bench/, tests/) in gpasm's two formats and with CR LF line
# ends, into DIR as FOLDER-NAME-FORMAT.hex; HEX_FILES is set to them. gpasm works beside DIR, in
# DIR.gpasm, so that DIR holds nothing else (the fuzzer reads every file under it).
function(velmora_assemble_tree dir hex_files)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.asm ${PROJECT_SOURCE_DIR}/bench/*.asm
       ${PROJECT_SOURCE_DIR}/tests/*.asm)
  set(made)
  foreach(source IN LISTS sources)
    get_filename_component(name ${source} NAME_WE)
    get_filename_component(folder ${source} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    foreach(format inhx8m inhx32 inhx32-crlf)
      set(options -a ${format})
      if(format STREQUAL "inhx32-crlf")
        set(options -a inhx32 -n)
      endif()
      set(hex ${dir}/${folder}-${name}-${format}.hex)
      velmora_assemble(${hex} ${source} WORK_DIR ${dir}.gpasm -p p16f84 ${options})
      list(APPEND made ${hex})
    endforeach()
  endforeach()
  set(${hex_files} ${made} PARENT_SCOPE)
endfunction()

# velmora_gzip(GZ SOURCE)
# Makes GZ from SOURCE at build time as Debian keeps documents: gzip -9n, no name or time stamp in
# the header, so the same text always packs the same.
function(velmora_gzip gz source)
  string(REGEX REPLACE "\\.gz$" "" plain ${gz})
  add_custom_command(
    OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND ${GZIP} -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
endfunction()
