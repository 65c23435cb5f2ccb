# Writes the resource list of the highlighter: Prism's core, every grammar and components.json of the npm install in
# PRISM_DIR (node_modules/prismjs), and our start-up script BOOT_SCRIPT, all under the prefix "/talvora/prism".
# Run at build time, after `npm ci`, because the grammar files are known only then.
# Usage: cmake -DPRISM_DIR=... -DBOOT_SCRIPT=... -DOUTPUT=.../prism.qrc -P make_qrc.cmake
file(GLOB grammars RELATIVE ${PRISM_DIR} ${PRISM_DIR}/components/prism-*.min.js)
list(SORT grammars)
set(body "<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"/talvora/prism\">\n")
string(APPEND body "  <file alias=\"highlight.js\">${BOOT_SCRIPT}</file>\n")
string(APPEND body "  <file alias=\"components.json\">${PRISM_DIR}/components.json</file>\n")
foreach(grammar IN LISTS grammars)
  string(APPEND body "  <file alias=\"${grammar}\">${PRISM_DIR}/${grammar}</file>\n")
endforeach()
string(APPEND body "</qresource>\n</RCC>\n")
file(WRITE ${OUTPUT} "${body}")
