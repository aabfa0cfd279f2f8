# The facts the shell, the pages and the usage server share live in contract.json at the top of
# the tree. This reads it at configure time (a change to it configures again) and writes the
# shell's header, build/<preset>/generated/contract.hpp. The pages import the same file through
# Vite; the server reads it beside its package (scripts/test runs the server's tests before any
# build, and the package installs the file beside server.py).

set(QS_CONTRACT_FILE ${CMAKE_CURRENT_LIST_DIR}/../contract.json)
cmake_path(NORMAL_PATH QS_CONTRACT_FILE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QS_CONTRACT_FILE})
file(READ ${QS_CONTRACT_FILE} QS_CONTRACT)

macro(qs_contract variable)
  string(JSON ${variable} GET "${QS_CONTRACT}" ${ARGN})
endmacro()

qs_contract(QS_PRODUCT_NAME product name)
qs_contract(QS_IDENTIFIER product identifier)
qs_contract(QS_FOLDER product folder)
qs_contract(QS_SERVER_NAME server name)
qs_contract(QS_SERVER_ADDRESS server address)
qs_contract(QS_SERVER_PORT server port)
qs_contract(QS_SCHEME shell scheme)
qs_contract(QS_ORIGIN shell origin)
qs_contract(QS_IPC_HANDLER shell ipc_handler)
qs_contract(QS_ATTENTION_EVENT shell events attention)
qs_contract(QS_TRAY_EVENT shell events tray)
qs_contract(QS_STREAM_KEY_VARIABLE environment stream_key)
qs_contract(QS_CONFIG_DIR_VARIABLE environment config_dir)
qs_contract(QS_STATE_DIR_VARIABLE environment state_dir)
qs_contract(QS_DATA_DIR_VARIABLE environment data_dir)

# The providers: C++ rows, and their names as a sentence ("Claude, Codex and Antigravity") and
# as a list ("Claude;Codex;Antigravity;") for the desktop entry, the AppStream file and the man page.
string(JSON count LENGTH "${QS_CONTRACT}" providers)
math(EXPR last "${count} - 1")
set(QS_PROVIDER_ROWS "")
set(QS_PROVIDER_NAMES "")
set(QS_PROVIDER_KEYWORDS "")
foreach(i RANGE ${last})
  qs_contract(id providers ${i} id)
  qs_contract(name providers ${i} name)
  qs_contract(application providers ${i} application)
  qs_contract(mark providers ${i} mark)
  qs_contract(accounts providers ${i} accounts)
  if(accounts)
    set(accounts true)
  else()
    set(accounts false)
  endif()
  string(APPEND QS_PROVIDER_ROWS "    {\"${id}\", \"${name}\", \"${application}\", \"${mark}\", ${accounts}},\n")
  string(APPEND QS_PROVIDER_KEYWORDS "${name};")
  if(i EQUAL 0)
    set(QS_PROVIDER_NAMES "${name}")
  elseif(i EQUAL last)
    string(APPEND QS_PROVIDER_NAMES " and ${name}")
  else()
    string(APPEND QS_PROVIDER_NAMES ", ${name}")
  endif()
endforeach()

set(QS_CONTRACT_HEADER ${CMAKE_BINARY_DIR}/generated/contract.hpp)
configure_file(${CMAKE_CURRENT_LIST_DIR}/contract.hpp.in ${QS_CONTRACT_HEADER} @ONLY)
