# One static library per source folder. Includes are written from the folder root:
# "core/Decimal.h", "ui/Toast.h", "sandbox/Sandbox.h".
function(tendra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# Precompiled header sets shared by the folders.
set(TENDRA_PCH_CORE <QObject> <QString> <QByteArray> <QList> <QHash> <functional> <memory> <optional> <string> <vector> <nlohmann/json.hpp>)
set(TENDRA_PCH_WIDGETS ${TENDRA_PCH_CORE} <QWidget> <QLabel> <QPushButton> <QBoxLayout>)
