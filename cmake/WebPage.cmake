# The page's module, built by web/'s own configure with emscripten's
# toolchain, and the C++ source that holds it and the page's template for
# the exporter: telmora_web_page_source names that source.
include(ExternalProject)
# emscripten's optimizer needs Debian's Node.js modules, which a node found
# elsewhere does not look in.
set(TELMORA_NODE_PATH /usr/share/nodejs CACHE PATH "Where emscripten's optimizer finds its Node.js modules")
set(web_dir ${PROJECT_BINARY_DIR}/web)
set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=${TELMORA_NODE_PATH})
set(web_module ${web_dir}/telmora_page.js)
set(web_wasm ${web_dir}/telmora_page.wasm)
ExternalProject_Add(web_module
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/web
  BINARY_DIR ${web_dir}
  CONFIGURE_COMMAND ${web_env} ${TELMORA_EMCMAKE} ${CMAKE_COMMAND} -S <SOURCE_DIR> -B <BINARY_DIR>
    -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DTELMORA_WERROR=${TELMORA_WERROR}
    -DTELMORA_VERSION=${PROJECT_VERSION}
  BUILD_COMMAND ${web_env} ${CMAKE_COMMAND} --build <BINARY_DIR>
  INSTALL_COMMAND ""
  # The sources are the project's own, which the outer build does not watch.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${web_module} ${web_wasm})
set(telmora_web_page_source ${PROJECT_BINARY_DIR}/web-page/PageParts.cpp)
add_custom_command(OUTPUT ${telmora_web_page_source}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/web-page
  COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${PROJECT_SOURCE_DIR}/web/page.html -DMODULE=${web_module}
    -DWASM=${web_wasm}
    -DOUTPUT=${telmora_web_page_source} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake
  DEPENDS web_module ${web_module} ${web_wasm} ${PROJECT_SOURCE_DIR}/web/page.html
    ${PROJECT_SOURCE_DIR}/cmake/EmbedPage.cmake
  COMMENT "Putting the page's module into the exporter")
