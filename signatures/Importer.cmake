# The build's importer (ImportSigns.cpp and the importer of the command-line front end),
# defined once for the native tree and for the host build of the cross trees (host/).
function(quarnel_signs_importer root)
  add_executable(signs_importer ${root}/signatures/ImportSigns.cpp ${root}/src/cli/PeidImport.cpp
                                ${root}/src/cli/SignsCheck.cpp ${root}/src/core/signatures/Signatures.cpp ${root}/src/core/bytes/HexText.cpp)
  target_include_directories(signs_importer PRIVATE ${root}/src)
  quarnel_warnings(signs_importer)
endfunction()
