# Writes OUTPUT, a C++ source that holds the page's template (TEMPLATE), its
# module's script (MODULE) and WebAssembly (WASM) as arrays of bytes, for the
# exporter to write pages from:
# cmake -DTEMPLATE=... -DMODULE=... -DWASM=... -DOUTPUT=... -P EmbedPage.cmake
function(bytes_of file name out)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  set(${out} "extern const char ${name}[] = {\n${hex}0};\nextern const std::size_t ${name}Size = ${size};\n" PARENT_SCOPE)
endfunction()
bytes_of(${TEMPLATE} pageTemplate template_text)
bytes_of(${MODULE} pageModule module_text)
bytes_of(${WASM} pageWasm wasm_text)
file(WRITE ${OUTPUT}.new "// Made by cmake/EmbedPage.cmake from the page's template and module.\n#include <cstddef>\n\nnamespace telmora {\n\n${template_text}\n${module_text}\n${wasm_text}\n}  // namespace telmora\n")
file(RENAME ${OUTPUT}.new ${OUTPUT})
