# Checks libvelum's binary interface. Run as
#   cmake -DNM=nm -DOBJDUMP=objdump -DLIBRARY=libvelum.so -DHEADERS=json/ -P check_interface.cmake

foreach(var NM OBJDUMP LIBRARY HEADERS)
    if(NOT ${var})
        message(FATAL_ERROR "${var} is not set")
    endif()
endforeach()

execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

set(failures "")
set(required
    "JsonObject::JsonObject()"
    "JsonObject::JsonObject(JsonObject const&)"
    "JsonObject::~JsonObject()"
    "JsonObject::operator=(JsonObject const&)"
    "typeinfo for JsonObject"
    "vtable for JsonObject"
    "JsonObject::clear()"
    "JsonObject::empty() const"
    "JsonObject::toQVariantMap() const"
    "JsonObject::setContent(QMap<QString, QVariant> const&)"
    "JsonObject::setContent(QVariant const&)"
    "JsonObject::fromQVariantMap(QMap<QString, QVariant> const&)"
    "JsonObject::fromQVariant(QVariant const&)"
    "JsonObject::getAttributeNames() const"
    "JsonObject::begin()"
    "JsonObject::end() const"
    "JsonObject::hasInt32(QString const&) const"
    "JsonObject::hasNullValue(QString const&) const"
    "JsonObject::getInt32(QString const&, int&) const"
    "JsonObject::getUInt64(QString const&, unsigned long long&) const"
    "JsonObject::getObjectList(QString const&, JsonObjectList&) const"
    "JsonObject::getBoolean(QString const&, bool&) const"
    "JsonObject::setValue(QString const&, char const*)"
    "JsonObject::setValue(QString const&, short const&)"
    "JsonObject::setValue(QString const&, JsonObject const&)"
    "JsonObject::setValue(QString const&, QVariant const&)"
    "JsonObject::loadMemory(QByteArray const&)"
    "JsonObject::loadDevice(QIODevice&, QString*)"
    "JsonObject::loadFile(QString const&)"
    "JsonObject::saveToDevice(QIODevice&, QString*) const"
    "JsonObject::saveToFile(QString const&, QString*) const"
    "JsonObjectList::toQVariantList() const"
    "JsonObjectList::fromQVariantList(QList<QVariant> const&, bool*)"
    "JsonObjectList::fromQVariant(QVariant const&, bool*)"
    "JsonObjectList::findFromField(QString const&, QVariant const&)"
    "JsonObjectList::findFromField(QString const&, QVariant const&) const"
    "JsonLib::getVersion()")
foreach(symbol IN LISTS required)
    string(FIND "${symbols}" " ${symbol}\n" at)
    if(at EQUAL -1)
        list(APPEND failures "not exported: ${symbol}")
    endif()
endforeach()

# Count the has and get families and the setters (16 + 16 + 17).
string(REGEX MATCHALL " JsonObject::has[A-Za-z0-9]+\\(QString const&\\) const\n" has "${symbols}")
string(REGEX MATCHALL " JsonObject::get[A-Z][A-Za-z0-9]*\\(QString const&, [^)]+&\\) const\n" get "${symbols}")
string(REGEX MATCHALL " JsonObject::setValue\\(QString const&, [^)]+\\)\n" set "${symbols}")
list(LENGTH has has_count)
list(LENGTH get get_count)
list(LENGTH set set_count)
if(NOT has_count EQUAL 16 OR NOT get_count EQUAL 16 OR NOT set_count EQUAL 17)
    list(APPEND failures "exported has/get/setValue: ${has_count}/${get_count}/${set_count}, expected 16/16/17")
endif()

string(REGEX MATCHALL "[^\n]*rapidjson[^\n]*" leaked "${symbols}")
if(leaked)
    list(APPEND failures "RapidJSON symbols exported: ${leaked}")
endif()
string(REGEX MATCHALL "[^\n]*(JsonText|VariantRules|ContentBuilder|ContentWriter)::[^\n]*" internal "${symbols}")
if(internal)
    list(APPEND failures "internal symbols exported: ${internal}")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
if(NOT dynamic MATCHES "NEEDED +libQt6Core\\.so")
    list(APPEND failures "does not link Qt6 Core")
endif()
if(dynamic MATCHES "NEEDED +libQt6(Widgets|Gui)\\.so")
    list(APPEND failures "links Qt6 Gui or Widgets")
endif()
if(NOT dynamic MATCHES "SONAME +libvelum\\.so\\.1\n")
    list(APPEND failures "soname is not libvelum.so.1")
endif()

file(GLOB public_headers ${HEADERS}/*.h)
foreach(header IN LISTS public_headers)
    if(header MATCHES "_p\\.h$")
        continue()
    endif()
    file(READ ${header} text)
    if(text MATCHES "rapidjson")
        list(APPEND failures "public header names RapidJSON: ${header}")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n  " report)
    message(FATAL_ERROR "libvelum interface check failed:\n  ${report}")
endif()
message(STATUS "libvelum exports the JSON classes only")
